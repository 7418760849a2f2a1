#include "support/ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace tavrel::test {

namespace {
constexpr int PollMs = 10;
constexpr int LimitTicks = 15000 / PollMs;
} // namespace

ModalAnswerer::ModalAnswerer() {
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::Poll);
    timer_.start(PollMs);
}

ModalAnswerer::~ModalAnswerer() {
    timer_.stop();
}

ModalAnswerer& ModalAnswerer::Expect(const QString& title, std::function<void(QWidget*)> action) {
    steps_.push_back({title, std::move(action)});
    return *this;
}

ModalAnswerer& ModalAnswerer::ExpectBox(const QString& title, QString* text) {
    return Expect(title, [text](QWidget* box) {
        if (text)
            *text = BoxText(box);
        auto* message = qobject_cast<QMessageBox*>(box);
        if (message && !message->buttons().isEmpty())
            message->buttons().first()->click();
        else
            box->close();
    });
}

std::string ModalAnswerer::Pending() const {
    return Done() ? std::string("nothing") : steps_[next_].title.toStdString();
}

void ModalAnswerer::Poll() {
    if (++ticks_ > LimitTicks) {
        timer_.stop();
        while (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
            if (QApplication::activeModalWidget() == modal)
                break;
        }
        return;
    }
    if (Done())
        return;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal->windowTitle() != steps_[next_].title)
        return;
    // Taken before acting, and acted on from an event of its own: the action
    // may open a nested loop in which this timer must fire again, and Qt does
    // not re-enter a timer whose slot is still running.
    Step step = steps_[next_++];
    QPointer<QWidget> target(modal);
    QTimer::singleShot(0, this, [step, target] {
        if (target)
            step.action(target);
    });
}

void Press(QWidget* dialog, const QString& buttonText) {
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->text() == buttonText && button->isVisible()) {
            // A mouse click moves the focus to the button first.
            button->setFocus(Qt::MouseFocusReason);
            button->click();
            return;
        }
    }
    dialog->close();
}

void Type(QWidget* dialog, const char* editName, const QString& text) {
    if (auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(editName)))
        edit->setText(text);
}

QString BoxText(QWidget* box) {
    auto* message = qobject_cast<QMessageBox*>(box);
    return message ? message->text() : QString();
}

} // namespace tavrel::test

#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tavrel::test {

// Answers the modal windows a test opens, in order: each step waits for an
// active modal window with the given title and acts on it. Steps run from
// nested event loops too, so an action that opens a further modal window
// (an error box under a dialog) lets the next step answer it.
class ModalAnswerer : public QObject {
public:
    ModalAnswerer();
    ~ModalAnswerer() override;

    ModalAnswerer& Expect(const QString& title, std::function<void(QWidget*)> action);
    // The step for a message box: records its text and presses its button.
    ModalAnswerer& ExpectBox(const QString& title, QString* text = nullptr);

    // Whether every step ran. After the time limit the remaining modal windows
    // are closed so that the test cannot hang.
    bool Done() const { return next_ == steps_.size(); }
    // What was waited for when the limit struck, for failure messages.
    std::string Pending() const;

private:
    struct Step {
        QString title;
        std::function<void(QWidget*)> action;
    };
    void Poll();

    std::vector<Step> steps_;
    size_t next_ = 0;
    QTimer timer_;
    int ticks_ = 0;
};

// Presses a dialog's button by its text, as a click would.
void Press(QWidget* dialog, const QString& buttonText);
// Types into the dialog's line edit with the given object name.
void Type(QWidget* dialog, const char* editName, const QString& text);
// The message box text of a QMessageBox.
QString BoxText(QWidget* box);

} // namespace tavrel::test

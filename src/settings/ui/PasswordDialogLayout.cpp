/*
 * Builds the frame shared by the password dialogs and reads their entries. BuildPasswordDialog
 * makes one masked entry per label, adds the buttons and returns pointers to the parts; it
 * connects Cancel itself and leaves OK to the caller. The widgets are children of the dialog,
 * which deletes them, so the returned pointers must not be deleted or used after it is gone.
 */
#include "settings/ui/PasswordDialogLayout.h"

#include "common/StrUtils.h"
#include "common/ui/DialogLayoutUnit.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tavrel {

// Needs at least one label: the tab order and the initial focus at the end use the entries without
// checking for none.
TPasswordDialogParts BuildPasswordDialog(QDialog& dialog, const QString& caption,
                                         const std::vector<QString>& labels) {
    MakeFixedDialog(dialog, caption);

    auto* picture = new QLabel(&dialog);
    picture->setPixmap(dialog.style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    picture->setAlignment(Qt::AlignTop);

    TPasswordDialogParts parts{};
    auto* grid = new QGridLayout;
    for (size_t row = 0; row < labels.size(); ++row) {
        auto* entry = new QLineEdit(&dialog);
        entry->setEchoMode(QLineEdit::Password);
        // Every typed character shows as "*", whatever the style's default.
        entry->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
        entry->setMinimumWidth(180);
        auto* label = new QLabel(labels[row], &dialog);
        label->setBuddy(entry);
        grid->addWidget(label, static_cast<int>(row), 0);
        grid->addWidget(entry, static_cast<int>(row), 1);
        parts.entries.push_back(entry);
    }

    parts.ok = new QPushButton(QStringLiteral("确定"), &dialog);
    parts.cancel = new QPushButton(QStringLiteral("取消"), &dialog);
    parts.ok->setDefault(true);
    parts.ok->setAutoDefault(true);
    // Buttons in a dialog are auto-default unless told otherwise; Cancel would then take over the
    // Enter key while it has the focus.
    parts.cancel->setAutoDefault(false);
    QObject::connect(parts.cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(parts.ok);
    buttons->addWidget(parts.cancel);

    auto* right = new QVBoxLayout;
    right->addLayout(grid);
    right->addStretch();
    right->addLayout(buttons);

    auto* top = new QHBoxLayout(&dialog);
    top->addWidget(picture);
    top->addLayout(right);
    // Holds the dialog at the size its layout asks for, so the user cannot resize it.
    top->setSizeConstraint(QLayout::SetFixedSize);

    QWidget* previous = nullptr;
    // Chains the focus in row order; with two entries Tab goes from the first to the second, then
    // to OK and Cancel.
    for (QLineEdit* entry : parts.entries) {
        if (previous)
            QWidget::setTabOrder(previous, entry);
        previous = entry;
    }
    QWidget::setTabOrder(previous, parts.ok);
    QWidget::setTabOrder(parts.ok, parts.cancel);
    parts.entries.front()->setFocus();
    return parts;
}

std::string TrimmedText(const QLineEdit& entry) {
    // toStdString gives UTF-8, so passwords are hashed and compared as UTF-8 bytes.
    return Trim(entry.text().toStdString());
}

} // namespace tavrel

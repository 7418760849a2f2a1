/*
 * Asks for the administrator password and reports whether the right one was given.
 * AskAdminPassword chooses between the prompt and the first-use dialog, whose success counts as
 * confirmation; the prompt stays open after a wrong entry.
 */
#include "settings/ui/CheckPasswordFormUnit.h"

#include "common/ui/ErrorBoxUnit.h"
#include "settings/SysOptionUnit.h"
#include "settings/ui/ChangePasswordFormUnit.h"
#include "settings/ui/PasswordDialogLayout.h"

#include <QLineEdit>
#include <QPushButton>

namespace tavrel {

TCheckPasswordForm::TCheckPasswordForm(QWidget* owner) : QDialog(owner) {
    TPasswordDialogParts parts =
        BuildPasswordDialog(*this, QStringLiteral("请输入管理员密码"), {QStringLiteral("密码：")});
    edtPswd = parts.entries[0];
    edtPswd->setObjectName(QStringLiteral("edtPswd"));
    btnOK = parts.ok;
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel = parts.cancel;
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
}

void TCheckPasswordForm::btnOKClick() {
    // Trimmed just as when the password was set, so both sides compare the same text.
    if (SysOption->CheckPassword(TrimmedText(*edtPswd))) {
        accept();
        return;
    }
    ShowNote(this, "密码错误 ！", TNoteIcon::Error);
    edtPswd->setFocus();
}

bool AskAdminPassword(QWidget* owner) {
    // With no password set CheckPassword refuses every candidate, so the prompt could only be
    // cancelled.
    if (!SysOption->HasPassword())
        return ChooseFirstAdminPassword(owner);
    TCheckPasswordForm form(owner);
    return form.exec() == QDialog::Accepted;
}

} // namespace tavrel

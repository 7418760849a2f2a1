/*
 * Runs the dialog that takes a new administrator password twice and stores it through SysOption.
 * Both entry points open the same form modally; the first-use one changes the title and turns the
 * outcome into a bool. The form is accepted only after ChangePassword has returned, so an accepted
 * result means that saving did not fail.
 */
#include "settings/ui/ChangePasswordFormUnit.h"

#include "common/ui/ErrorBoxUnit.h"
#include "settings/SysOptionUnit.h"
#include "settings/ui/PasswordDialogLayout.h"

#include <QLineEdit>
#include <QPushButton>

namespace tavrel {

TChangePasswordForm::TChangePasswordForm(QWidget* owner) : QDialog(owner) {
    TPasswordDialogParts parts =
        BuildPasswordDialog(*this, QStringLiteral("更改管理员密码"),
                            {QStringLiteral("新密码："), QStringLiteral("新密码确认：")});
    edtPswd = parts.entries[0];
    edtPswd->setObjectName(QStringLiteral("edtPswd"));
    edtConfirmPswd = parts.entries[1];
    edtConfirmPswd->setObjectName(QStringLiteral("edtConfirmPswd"));
    btnOK = parts.ok;
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel = parts.cancel;
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Only OK needs a handler here; BuildPasswordDialog has already connected Cancel to reject.
    connect(btnOK, &QPushButton::clicked, this, &TChangePasswordForm::btnOKClick);
}

void TChangePasswordForm::btnOKClick() {
    std::string password = TrimmedText(*edtPswd);
    // Both entries are trimmed alike, so a stray blank at either end does not count as a mismatch.
    if (password != TrimmedText(*edtConfirmPswd)) {
        ShowNote(this, "您两次输入的密码不一致，请重新输入！", TNoteIcon::Error);
        return;
    }
    try {
        // Hashing can throw as well as saving; both end in the error box below.
        SysOption->ChangePassword(password);
    } catch (const std::exception& e) {
        // The file could not be written: the dialog stays open.
        ShowErrorBox(this, e.what());
        return;
    }
    ShowNote(this, "管理员密码更改成功！", TNoteIcon::Information);
    accept();
}

void ShowChangePasswordDialog(QWidget* owner) {
    TChangePasswordForm form(owner);
    form.exec();
}

bool ChooseFirstAdminPassword(QWidget* owner) {
    TChangePasswordForm form(owner);
    form.setWindowTitle(QStringLiteral("设置管理员密码（首次使用）"));
    if (form.exec() != QDialog::Accepted)
        return false;
    ShowNote(owner, "管理员密码已设置。今后更改设置、更改密码和关闭程序都需要输入此密码。",
             TNoteIcon::Information);
    return true;
}

} // namespace tavrel

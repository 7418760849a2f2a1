#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace tavrel {

// Sets a new administrator password, typed twice.
class TChangePasswordForm : public QDialog {
    Q_OBJECT
public:
    explicit TChangePasswordForm(QWidget* owner);

    QLineEdit* edtPswd;
    QLineEdit* edtConfirmPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void btnOKClick();
};

void ShowChangePasswordDialog(QWidget* owner);

// First use: the operator chooses the password; true when one was set.
bool ChooseFirstAdminPassword(QWidget* owner);

} // namespace tavrel

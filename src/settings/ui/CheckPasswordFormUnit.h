#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace tavrel {

// The administrator password prompt.
class TCheckPasswordForm : public QDialog {
    Q_OBJECT
public:
    explicit TCheckPasswordForm(QWidget* owner);

    QLineEdit* edtPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void btnOKClick();
};

// True only when the operator confirmed the right administrator password.
// With no password set yet, the operator first chooses one.
bool AskAdminPassword(QWidget* owner);

} // namespace tavrel

#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrel {

// Tries the member-card device by hand. No message is shown: the operator
// judges the outcome from the device and the two edits.
class TMemberTestForm : public QDialog {
    Q_OBJECT
public:
    explicit TMemberTestForm(QWidget* owner);

    QPushButton* OpenPortBtn;
    QPushButton* beepBtn;
    QPushButton* ClosePortBtn;
    QLabel* ChannelLbl;
    QComboBox* ChannelCmb;
    QLabel* CardNoLbl;
    QLineEdit* CardNoEdit;
    QLabel* PasswordLbl;
    QLineEdit* PasswordEdit;
    QPushButton* ReadCardBtn;
    QPushButton* WriteCardBtn;

    // -1 only for "酒店会员卡", 11 for any other text, typed ones too.
    int Channel() const;

private:
    void ReadCardBtnClick();
    void WriteCardBtnClick();
};

void ShowMemberTestForm(QWidget* owner);

} // namespace tavrel

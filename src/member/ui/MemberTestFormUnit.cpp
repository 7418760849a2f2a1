/*
 * Builds a fixed-size dialog whose buttons each run one operation on the global Member device
 * through OnDevice. The constructor places the widgets, sets the tab order and connects the
 * clicks. Reading and writing first turn the card type in the combo box into a channel number; a
 * read then fills the two edits, and a write takes its card number from the first one.
 */
#include "member/ui/MemberTestFormUnit.h"

#include "common/ui/DialogLayoutUnit.h"
#include "common/ui/ErrorBoxUnit.h"
#include "member/BaseMemberUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tavrel {

namespace {

// Serves as the combo box entry and as the text Channel compares with, so the two cannot differ.
const QString HotelMemberCard = QStringLiteral("酒店会员卡");

} // namespace

TMemberTestForm::TMemberTestForm(QWidget* owner) : QDialog(owner) {
    MakeFixedDialog(*this, QStringLiteral("测试"));
    setFixedSize(420, 250);

    OpenPortBtn =
        Place<QPushButton>(this, "OpenPortBtn", {40, 20, 90, 25}, QStringLiteral("打开串口"));
    beepBtn = Place<QPushButton>(this, "beepBtn", {165, 20, 90, 25}, QStringLiteral("Beep"));
    ClosePortBtn =
        Place<QPushButton>(this, "ClosePortBtn", {290, 20, 90, 25}, QStringLiteral("关闭串口"));
    ChannelLbl = Place<QLabel>(this, "ChannelLbl", {60, 72, 60, 21}, QStringLiteral("类型"));
    ChannelCmb = Place<QComboBox>(this, "ChannelCmb", {130, 70, 200, 25});
    // Lets the operator type a card type that is not in the list; Channel maps such text to
    // AllianceChannel.
    ChannelCmb->setEditable(true);
    ChannelCmb->addItem(HotelMemberCard);
    ChannelCmb->addItem(QStringLiteral("Tavrel联盟卡"));
    ChannelCmb->setCurrentIndex(0);
    CardNoLbl = Place<QLabel>(this, "CardNoLbl", {60, 112, 60, 21}, QStringLiteral("卡号"));
    CardNoEdit = Place<QLineEdit>(this, "CardNoEdit", {130, 110, 200, 25});
    PasswordLbl = Place<QLabel>(this, "PasswordLbl", {60, 152, 60, 21}, QStringLiteral("密码:"));
    PasswordEdit = Place<QLineEdit>(this, "PasswordEdit", {130, 150, 200, 25});
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // Qt takes the mask character as a Unicode number; 42 is the asterisk.
    PasswordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    ReadCardBtn =
        Place<QPushButton>(this, "ReadCardBtn", {110, 200, 90, 25}, QStringLiteral("读卡"));
    WriteCardBtn =
        Place<QPushButton>(this, "WriteCardBtn", {220, 200, 90, 25}, QStringLiteral("写卡"));
    // Push buttons in a QDialog are auto-default, so Enter in an edit would otherwise click one
    // and start a device operation. The loop must follow the creation of the buttons, since it
    // finds only those that exist.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);

    // Each call links one pair, so the chain depends on this order. It differs from the creation
    // order: Beep and the card type come last.
    setTabOrder(OpenPortBtn, ClosePortBtn);
    setTabOrder(ClosePortBtn, CardNoEdit);
    setTabOrder(CardNoEdit, PasswordEdit);
    setTabOrder(PasswordEdit, ReadCardBtn);
    setTabOrder(ReadCardBtn, WriteCardBtn);
    setTabOrder(WriteCardBtn, beepBtn);
    setTabOrder(beepBtn, ChannelCmb);

    connect(OpenPortBtn, &QPushButton::clicked, this,
            [this] { OnDevice(this, *Member, [](TBaseMember& d) { d.OpenPort(); }); });
    connect(ClosePortBtn, &QPushButton::clicked, this,
            [this] { OnDevice(this, *Member, [](TBaseMember& d) { d.ClosePort(); }); });
    connect(beepBtn, &QPushButton::clicked, this,
            [this] { OnDevice(this, *Member, [](TBaseMember& d) { d.Beep(); }); });
    connect(ReadCardBtn, &QPushButton::clicked, this, &TMemberTestForm::ReadCardBtnClick);
    connect(WriteCardBtn, &QPushButton::clicked, this, &TMemberTestForm::WriteCardBtnClick);
}

int TMemberTestForm::Channel() const {
    // The comparison is exact, so even a trailing space after the hotel card's name selects
    // AllianceChannel.
    return ChannelCmb->currentText() == HotelMemberCard ? HotelMemberChannel : AllianceChannel;
}

void TMemberTestForm::ReadCardBtnClick() {
    int32_t channel = Channel();
    // These start empty and the result of ReadCard is ignored, so a read that fills nothing clears
    // both edits instead of leaving the previous card on view.
    std::string cardNo, password, expireDate, guestName, score;
    OnDevice(this, *Member, [&](TBaseMember& d) {
        d.ReadCard(false, cardNo, password, expireDate, guestName, score, channel);
    });
    CardNoEdit->setText(QString::fromStdString(cardNo));
    PasswordEdit->setText(QString::fromStdString(password));
}

void TMemberTestForm::WriteCardBtnClick() {
    // The widgets are read before the device call, so the lambda works on plain values.
    int32_t channel = Channel();
    std::string cardNo = CardNoEdit->text().toStdString();
    OnDevice(this, *Member, [&](TBaseMember& d) { d.WriteCard(cardNo, "", "", "", channel); });
}

void ShowMemberTestForm(QWidget* owner) {
    TMemberTestForm form(owner);
    // Blocks until the dialog is closed, so the form on the stack outlives every click handler
    // that captures it.
    form.exec();
}

} // namespace tavrel

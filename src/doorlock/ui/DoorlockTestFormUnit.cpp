/*
 * Lays out a fixed-size dialog and ties its buttons to the door-lock encoder. Opening, beeping,
 * closing, erasing and reading go straight to `Doorlock` through `OnDevice`. Writing instead
 * gathers the fields into an order and hands it to `IssueRoomCard` together with the options, the
 * log and the record manager. The constructor only builds and connects, so the encoder is first
 * used when a button is clicked.
 */
#include "doorlock/ui/DoorlockTestFormUnit.h"

#include "common/DateTime.h"
#include "common/ui/DialogLayoutUnit.h"
#include "common/ui/ErrorBoxUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tavrel {

TDoorlockTestForm::TDoorlockTestForm(QWidget* owner, const TDateTime& now) : QDialog(owner) {
    MakeFixedDialog(*this, QStringLiteral("测试"));
    UseFormFont(*this);
    setFixedSize(599, 394);

    OpenPortBtn =
        Place<QPushButton>(this, "OpenPortBtn", {144, 24, 75, 25}, QStringLiteral("打开串口"));
    beepBtn = Place<QPushButton>(this, "beepBtn", {280, 24, 75, 25}, QStringLiteral("Beep"));
    ClosePortBtn =
        Place<QPushButton>(this, "ClosePortBtn", {424, 24, 75, 25}, QStringLiteral("关闭串口"));
    Label2 = Place<QLabel>(this, "Label2", {104, 152, 27, 13}, QStringLiteral("楼号:"));
    // The three code boxes are read back as text, not numbers, so leading zeros as in "00" and
    // "01" reach the order unchanged.
    RoomBuildingCodeTxt =
        Place<QLineEdit>(this, "RoomBuildingCodeTxt", {160, 152, 71, 21}, QStringLiteral("00"));
    Label3 = Place<QLabel>(this, "Label3", {248, 152, 27, 13}, QStringLiteral("楼层:"));
    RoomFloorCodeTxt =
        Place<QLineEdit>(this, "RoomFloorCodeTxt", {280, 152, 71, 21}, QStringLiteral("01"));
    Label4 = Place<QLabel>(this, "Label4", {392, 152, 27, 13}, QStringLiteral("房号:"));
    RoomNoTxt = Place<QLineEdit>(this, "RoomNoTxt", {424, 152, 71, 21}, QStringLiteral("01"));
    Label7 = Place<QLabel>(this, "Label7", {96, 200, 60, 13}, QStringLiteral("起始时间："));
    CheckInDateTimeTxt = Place<QLineEdit>(this, "CheckInDateTimeTxt", {160, 200, 121, 21});
    Label8 = Place<QLabel>(this, "Label8", {304, 200, 12, 13}, QStringLiteral("到"));
    CheckOutDateTimeTxt = Place<QLineEdit>(this, "CheckOutDateTimeTxt", {336, 200, 121, 21});
    WriteCardBtn =
        Place<QPushButton>(this, "WriteCardBtn", {424, 248, 75, 25}, QStringLiteral("写卡"));
    IsCopyCheckBox =
        Place<QCheckBox>(this, "IsCopyCheckBox", {320, 256, 57, 17}, QStringLiteral("复制"));
    Label1 = Place<QLabel>(this, "Label1", {104, 312, 24, 13}, QStringLiteral("卡号"));
    CardNoTxt = Place<QLineEdit>(this, "CardNoTxt", {160, 304, 121, 21});
    ReadCardBtn =
        Place<QPushButton>(this, "ReadCardBtn", {320, 304, 75, 25}, QStringLiteral("读卡"));
    EraseCardBtn =
        Place<QPushButton>(this, "EraseCardBtn", {424, 304, 75, 25}, QStringLiteral("销卡"));
    // Qt makes push buttons in a dialog auto-default, so Enter in a text field could otherwise
    // click one of them and act on the device. The loop must follow the last button placed, since
    // `findChildren` finds only those that already exist.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);

    // An hour ago to two days on, from one reading of the clock.
    CheckInDateTimeTxt->setText(QString::fromStdString(now.AddMinutes(-60).Format()));
    // 2 * 24 * 60 is 2880 minutes: opened at 12:00 on the 10th, the form offers 11:00 that day to
    // 12:00 on the 12th.
    CheckOutDateTimeTxt->setText(QString::fromStdString(now.AddMinutes(2 * 24 * 60).Format()));

    // These lambdas capture only `this`; `Doorlock` is looked up at each click, not when the form
    // is built.
    connect(OpenPortBtn, &QPushButton::clicked, this,
            [this] { OnDevice(this, *Doorlock, [](TBaseDoorlock& d) { d.OpenPort(); }); });
    connect(beepBtn, &QPushButton::clicked, this,
            [this] { OnDevice(this, *Doorlock, [](TBaseDoorlock& d) { d.Beep(); }); });
    connect(ClosePortBtn, &QPushButton::clicked, this,
            [this] { OnDevice(this, *Doorlock, [](TBaseDoorlock& d) { d.ClosePort(); }); });
    connect(EraseCardBtn, &QPushButton::clicked, this,
            [this] { OnDevice(this, *Doorlock, [](TBaseDoorlock& d) { d.EraseCard(); }); });
    connect(ReadCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::ReadCardBtnClick);
    connect(WriteCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::WriteCardBtnClick);
}

void TDoorlockTestForm::ReadCardBtnClick() {
    int64_t cardNo = 0;
    // `cardNo` is filled by reference, so the box is set only after `OnDevice` returns. It shows 0
    // when the call leaves the number untouched.
    OnDevice(this, *Doorlock, [&](TBaseDoorlock& d) { d.ReadCard(cardNo); });
    CardNoTxt->setText(QString::number(cardNo));
}

void TDoorlockTestForm::WriteCardBtnClick() {
    // Exceptions must not leave a Qt slot, so parsing the times and issuing the card both run
    // inside the guard.
    GuardedByErrorBox(this, [this] {
        TIssueCardOrder order;
        order.RoomBuildingCode = RoomBuildingCodeTxt->text().toStdString();
        order.RoomFloorCode = RoomFloorCodeTxt->text().toStdString();
        order.RoomNo = RoomNoTxt->text().toStdString();
        // A time that does not convert stops the write before anything is done.
        order.CheckInTime = TDateTime::Parse(CheckInDateTimeTxt->text().toStdString());
        order.CheckOutTime = TDateTime::Parse(CheckOutDateTimeTxt->text().toStdString());
        order.IsCopy = IsCopyCheckBox->isChecked();
        order.GuestName = "Test";
        // `IssueRoomCard` needs somewhere to put the number, but the form does not display it;
        // `CardNoTxt` changes only on a read.
        int64_t cardNo = 0;
        IssueRoomCard(TDoorlockContext{.option = *SysOption,
                                       .log = WriteLog,
                                       .encoder = Doorlock,
                                       .records = DoorlockRecordManager},
                      order, cardNo);
    });
}

// `exec` blocks until the dialog closes, so the form can live on the stack. The clock is read once
// per opening, and the default times do not advance while it stays open.
void ShowDoorlockTestForm(QWidget* owner) {
    TDoorlockTestForm form(owner, TDateTime::Now());
    form.exec();
}

} // namespace tavrel

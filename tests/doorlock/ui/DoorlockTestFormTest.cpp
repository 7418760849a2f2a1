/*
 * Drives the door lock test form through its own widgets and checks what comes out at the other
 * end. Each test builds a DoorlockFixture from option text, then a form with a fixed opening time,
 * and clicks buttons or edits fields. Results are read from the fixture's recording device, its
 * database tables, the form's own fields or the message box that appears. The fixture is declared
 * before the form, so it is destroyed after it.
 */
#include "doorlock/ui/DoorlockTestFormUnit.h"

#include "app/ui/MainFormUnit.h"
#include "doorlock/DoorlockFixture.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "support/ModalAnswerer.h"
#include "support/ui/LayoutCheck.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Passed to each form as its opening time, which makes the default stay predictable: check-in one
// hour earlier at 13:00, check-out two days later at 14:00.
const TDateTime Opened = TDateTime::Parse("2008-05-01 14:00:00");

} // namespace

TEST(DoorlockTestForm, OpensWithItsControlsAndDefaultTimes) {
    DoorlockFixture f("");
    TDoorlockTestForm form(nullptr, Opened);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("测试"));
    EXPECT_EQ(form.CheckInDateTimeTxt->text(), QStringLiteral("2008-05-01 13:00:00"));
    EXPECT_EQ(form.CheckOutDateTimeTxt->text(), QStringLiteral("2008-05-03 14:00:00"));
    EXPECT_EQ(form.RoomBuildingCodeTxt->text(), QStringLiteral("00"));
    EXPECT_EQ(form.RoomFloorCodeTxt->text(), QStringLiteral("01"));
    EXPECT_EQ(form.RoomNoTxt->text(), QStringLiteral("01"));
    EXPECT_TRUE(form.CardNoTxt->text().isEmpty());
    EXPECT_FALSE(form.IsCopyCheckBox->isChecked());
    struct Control {
        QWidget* widget;
        // Compared for buttons, the check box and labels only. The line edits match neither cast
        // below, so their empty entry here does not contradict defaults such as "00".
        QString text;
    } controls[] = {
        {form.OpenPortBtn, "打开串口"},
        {form.beepBtn, "Beep"},
        {form.ClosePortBtn, "关闭串口"},
        {form.Label2, "楼号:"},
        {form.Label3, "楼层:"},
        {form.Label4, "房号:"},
        {form.Label7, "起始时间："},
        {form.Label8, "到"},
        {form.WriteCardBtn, "写卡"},
        {form.IsCopyCheckBox, "复制"},
        {form.Label1, "卡号"},
        {form.ReadCardBtn, "读卡"},
        {form.EraseCardBtn, "销卡"},
        {form.RoomBuildingCodeTxt, ""},
        {form.RoomFloorCodeTxt, ""},
        {form.RoomNoTxt, ""},
        {form.CheckInDateTimeTxt, ""},
        {form.CheckOutDateTimeTxt, ""},
        {form.CardNoTxt, ""},
    };
    std::vector<QWidget*> shown;
    for (const Control& c : controls) {
        shown.push_back(c.widget);
        if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) {
            EXPECT_EQ(button->text(), c.text);
        }
        if (auto* label = qobject_cast<QLabel*>(c.widget)) {
            EXPECT_EQ(label->text(), c.text);
        }
    }
    ExpectLaidOut(form, shown);
}

TEST(DoorlockTestForm, ButtonsReachTheDevice) {
    DoorlockFixture f("");
    TDoorlockTestForm form(nullptr, Opened);
    form.OpenPortBtn->click();
    form.beepBtn->click();
    form.ClosePortBtn->click();
    form.EraseCardBtn->click();
    // Four clicks must add up to four device calls; a button wired to nothing leaves the sum
    // short.
    EXPECT_EQ(f.device.opens + f.device.beeps + f.device.closes + f.device.erases, 4);

    f.device.result = false; // a failed read that left no number shows 0
    form.ReadCardBtn->click();
    EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("0"));
    // The result is still false here, so 77 must appear although the read failed.
    f.device.cardNo = 77;
    form.ReadCardBtn->click();
    EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("77")) << "shown whatever the result";
}

TEST(DoorlockTestForm, WritesWithTheTypedTimesAndKeepsTheJournal) {
    // Both delays are set so that a form applying either of them would write times other than the
    // typed ones.
    DoorlockFixture f("DelayMinutes=10\r\nDelayMinutes2=30\r\nSaveDoorlockRecord=1\r\n");
    TDoorlockTestForm form(nullptr, Opened);
    f.device.cardNo = 5;
    form.WriteCardBtn->click();
    ASSERT_EQ(f.device.writes.size(), 1u);
    const RecordingDoorlock::Write& w = f.device.writes[0];
    EXPECT_EQ(w.RegisterId, "");
    // Building "00", floor "01" and room "01", joined in that order.
    EXPECT_EQ(w.RoomBuildingCode + w.RoomFloorCode + w.RoomNo, "000101");
    EXPECT_EQ(w.GuestName, "Test");
    EXPECT_EQ(w.StartTime.Format(), "2008-05-01 13:00:00") << "not moved by DelayMinutes";
    EXPECT_EQ(w.EndTime.Format(), "2008-05-03 14:00:00");
    EXPECT_EQ(w.StartTime2, w.StartTime);
    EXPECT_EQ(w.EndTime2, w.EndTime);
    EXPECT_TRUE(form.CardNoTxt->text().isEmpty()) << "a write shows nothing";
    // The row's leading bar is the empty RegisterId; 5 is the number the device gave for the card.
    EXPECT_EQ(f.Rows("select RegisterId, CardNo, RoomNo, CheckInTime, CheckOutTime, GuestName"
                     " from T_IssueCardRecord"),
              std::vector<std::string>{"|5|000101|2008-05-01 13:00:00.000|"
                                       "2008-05-03 14:00:00.000|Test"});
}

TEST(DoorlockTestForm, ANewCardMovesTheRoomsStampToNow) {
    DoorlockFixture f("DelayMinutes=10\r\nUseNativeDoorlockDb=1\r\n");
    TDoorlockTestForm form(nullptr, Opened);
    // Taken before the click, so the stamp must fall between this moment and the one computed
    // after it, both less the 10 minutes of DelayMinutes. The typed check-in of 2008 would fail
    // the lower bound.
    TDateTime before = TDateTime::Now().AddMinutes(-10);
    form.WriteCardBtn->click();
    std::optional<TDateTime> stamp = DoorlockRecordManager->FindLastCheckInTime("000101");
    ASSERT_TRUE(stamp);
    EXPECT_LE(before, *stamp);
    EXPECT_LE(*stamp, TDateTime::Now().AddMinutes(-10));
}

TEST(DoorlockTestForm, ATimeThatIsNoDateTimeStopsTheWrite) {
    // Journal and room database are both switched on, so that empty tables show the write was
    // stopped, not that recording was off.
    DoorlockFixture f("SaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n");
    TDoorlockTestForm form(nullptr, Opened);
    form.CheckOutDateTimeTxt->setText(QStringLiteral("abc"));
    QString error;
    ModalAnswerer answer;
    // Registered before the click, because the box opens while the click is still being handled.
    answer.Expect(QApplication::applicationName(), [&](QWidget* box) {
        error = BoxText(box);
        Press(box, QStringLiteral("OK"));
    });
    form.WriteCardBtn->click();
    EXPECT_TRUE(answer.Done()) << answer.Pending();
    EXPECT_TRUE(error.contains(QStringLiteral("abc"))) << error.toStdString();
    EXPECT_TRUE(f.device.writes.empty());
    EXPECT_EQ(f.Rows("select count(*) from T_IssueCardRecord"), std::vector<std::string>{"0"});
    EXPECT_EQ(f.Rows("select count(*) from T_Room"), std::vector<std::string>{"0"});
}

/*
 * Clicks through the member-card test form against a recording device. The form finds its device
 * through the global Member, so each test reaches it just by pressing buttons, then checks what
 * the device recorded or what the edits show. The form passes values on raw, without the cleaning
 * that the request handler does.
 */
#include "member/ui/MemberTestFormUnit.h"

#include "member/RecordingMember.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Member must point at the device before a button is clicked, and is cleared again because the
// device is destroyed with the fixture.
class MemberTestFormTest : public ::testing::Test {
protected:
    void SetUp() override { Member = &device; }
    void TearDown() override { Member = nullptr; }
    RecordingMember device;
};

} // namespace

TEST_F(MemberTestFormTest, OpensEmptyOnTheHotelCardWithItsTabOrder) {
    TMemberTestForm form(nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("测试"));
    EXPECT_EQ(form.ChannelCmb->currentText(), QStringLiteral("酒店会员卡"));
    EXPECT_EQ(form.ChannelCmb->count(), 2);
    EXPECT_EQ(form.ChannelCmb->itemText(1), QStringLiteral("Tavrel联盟卡"));
    EXPECT_TRUE(form.ChannelCmb->isEditable());
    EXPECT_TRUE(form.CardNoEdit->text().isEmpty());
    EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Password);
    QList<QWidget*> order{form.OpenPortBtn, form.ClosePortBtn, form.CardNoEdit, form.PasswordEdit,
                          form.ReadCardBtn, form.WriteCardBtn, form.beepBtn,    form.ChannelCmb};
    for (int i = 0; i + 1 < order.size(); ++i) {
        // What Tab reaches next: labels take no focus, and the editable combo
        // box takes it through its own line edit.
        QWidget* next = order[i]->nextInFocusChain();
        // The focus chain is a ring. The second condition ends the walk after one full round if no
        // other widget takes Tab.
        while (!(next->focusPolicy() & Qt::TabFocus) && next != order[i])
            next = next->nextInFocusChain();
        EXPECT_TRUE(next == order[i + 1] || order[i + 1]->isAncestorOf(next))
            << i << ": " << next->objectName().toStdString();
    }
}

// The choice goes by the exact text, not by the selected item: one trailing blank after the hotel
// card's name already gives 11, and so does free text.
TEST_F(MemberTestFormTest, TheChannelIsMinusOneOnlyForTheHotelCard) {
    TMemberTestForm form(nullptr);
    struct Case {
        QString text;
        int channel;
    } cases[] = {{QStringLiteral("酒店会员卡"), -1},
                 {QStringLiteral("Tavrel联盟卡"), 11},
                 {QStringLiteral("酒店会员卡 "), 11},
                 {QStringLiteral("typed"), 11}};
    for (const Case& c : cases) {
        form.ChannelCmb->setEditText(c.text);
        form.ReadCardBtn->click();
        ASSERT_FALSE(device.reads.empty());
        EXPECT_EQ(device.reads.back().Channel, c.channel) << c.text.toStdString();
        EXPECT_FALSE(device.reads.back().ReadFlag);
    }
}

// The handler drops card data when a read fails, but the form shows whatever the device filled in.
TEST_F(MemberTestFormTest, ReadShowsNumberAndPasswordWhateverTheResult) {
    TMemberTestForm form(nullptr);
    device.result = false;
    device.cardNo = "12-34";
    device.password = "secret";
    form.ReadCardBtn->click();
    EXPECT_EQ(form.CardNoEdit->text(), QStringLiteral("12-34")) << "shown uncleaned";
    EXPECT_EQ(form.PasswordEdit->text(), QStringLiteral("secret"));
}

// The first click writes with an empty number, which the form doesn't refuse. The second shows
// that the password edit is not sent: its text is set, yet Data2 stays empty.
TEST_F(MemberTestFormTest, WriteSendsTheEditsNumberAndThreeEmptyTexts) {
    TMemberTestForm form(nullptr);
    form.ChannelCmb->setCurrentIndex(1);
    form.WriteCardBtn->click();
    form.CardNoEdit->setText(QStringLiteral("M-9"));
    form.PasswordEdit->setText(QStringLiteral("unused"));
    form.WriteCardBtn->click();
    ASSERT_EQ(device.writes.size(), 2u);
    EXPECT_EQ(device.writes[0].CardNo, "");
    const RecordingMember::Write& w = device.writes[1];
    EXPECT_EQ(w.CardNo + "|" + w.Data2 + "|" + w.Data3 + "|" + w.Data4, "M-9|||");
    EXPECT_EQ(w.Channel, 11);
    form.OpenPortBtn->click();
    form.beepBtn->click();
    form.ClosePortBtn->click();
    EXPECT_EQ(device.opens + device.beeps + device.closes, 3);
}

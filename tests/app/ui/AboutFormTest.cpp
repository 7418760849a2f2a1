/*
 * Builds the About box once for each of the three interface kinds and checks its title, version
 * and fixed widgets. The form is not told the kind through its constructor but takes it from the
 * global InterfaceKind, so the test sets that before building each form.
 */
#include "app/ui/AboutFormUnit.h"

#include "app/InterfaceUnit.h"
#include "common/Version.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tavrel;

TEST(AboutForm, ShowsTheKindsTitleAndTheVersion) {
    struct Case {
        int kind;
        QString title;
    } cases[] = {{1, QStringLiteral("Tavrel门锁接口")},
                 {2, QStringLiteral("Tavrel公安接口")},
                 {3, QStringLiteral("Tavrel会员卡接口")}};
    for (const Case& c : cases) {
        InterfaceKind = c.kind;
        TAboutForm form(nullptr);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("关于 ") + c.title);
        EXPECT_EQ(form.lblAppTitle->text(), c.title);
        // The project's version, in the form the box has always shown.
        EXPECT_EQ(form.lblVersion->text(),
                  QStringLiteral("版本 ") + QString::fromLatin1(ProgramVersion));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^版本 \\d+\\.\\d+\\.\\d+\\.\\d+$"))
                        .match(form.lblVersion->text())
                        .hasMatch())
            << form.lblVersion->text().toStdString();
        EXPECT_FALSE(form.lblCopyright->text().isEmpty());
        EXPECT_FALSE(form.lblCompany->text().isEmpty());
        EXPECT_FALSE(form.Memo->isEnabled());
        EXPECT_TRUE(form.Memo->toPlainText().isEmpty());
        EXPECT_EQ(form.Memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(form.btnOK->text(), QStringLiteral("确定(&O)"));
    }
    // The global outlives the test, so it is put back to zero and a later test does not start with
    // kind 3.
    InterfaceKind = 0;
}

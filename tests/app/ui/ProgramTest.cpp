#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

// The program's windows are Chinese; Qt's standard buttons must be too,
// whatever the desk's locale (the test main loads the translations as the
// programs do, and the test runs under the C locale).
TEST(QtTranslation, StandardButtonsReadChinese) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("标题"), QStringLiteral("文字"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().left(1), QStringLiteral("是"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().left(1), QStringLiteral("否"));

    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
}

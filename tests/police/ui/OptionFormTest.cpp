#include "police/ui/OptionFormUnit.h"

#include "common/IniFile.h"
#include "police/OptionUnit.h"
#include "support/ui/LayoutCheck.h"
#include "support/ui/WindowFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const QString Caption = QStringLiteral("华视CVR100-U扫描仪接口配置");

class OptionFormTest : public WindowFixture {
protected:
    void Stored(const std::string& policeOption) {
        WriteFile(dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=" + std::to_string(port) +
                                              "\r\n[PoliceOption]\r\n" + policeOption);
        OpenWindow();
    }
};

} // namespace

TEST_F(OptionFormTest, HasItsFixedLayoutAndTabOrder) {
    Stored("");
    TOptionForm form(MainForm);
    EXPECT_EQ(form.windowTitle(), Caption);
    EXPECT_EQ(form.Label2->text(), QStringLiteral("端    口："));
    ExpectLaidOut(form, {form.Label2, form.PortNameCmb, form.OKBtn, form.CancelBtn,
                         form.IsSavePhotoChk, form.PhotoSavePathEdit, form.Button1});
    EXPECT_EQ(form.IsSavePhotoChk->text(), QStringLiteral("将照片存储到以下位置"));
    EXPECT_EQ(form.Button1->text(), QStringLiteral("选择..."));
    EXPECT_TRUE(form.OKBtn->isDefault());
    EXPECT_FALSE(form.PortNameCmb->isEditable());
    QStringList items;
    for (int i = 0; i < form.PortNameCmb->count(); ++i)
        items << form.PortNameCmb->itemText(i);
    EXPECT_EQ(items, (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "USB1", "USB2",
                                  "USB3", "USB4", "USB5", "USB6", "Auto"}));
    QList<QWidget*> order{form.PortNameCmb,       form.OKBtn,  form.CancelBtn, form.IsSavePhotoChk,
                          form.PhotoSavePathEdit, form.Button1};
    for (int i = 0; i + 1 < order.size(); ++i)
        EXPECT_EQ(order[i]->nextInFocusChain(), order[i + 1]) << i;
    EXPECT_EQ(form.PhotoSavePathEdit->text(), QStringLiteral("/"));
}

TEST_F(OptionFormTest, OkStoresWhatTheDialogShowsAndItAppliesAtOnce) {
    Stored("PortName=com1\r\nIsSavePhoto=yes\r\nPhotoSavePath=/srv\r\n");
    QString note;
    ModalAnswerer answer;
    answer
        .Expect(Caption,
                [](QWidget* dialog) {
                    auto* form = static_cast<TOptionForm*>(dialog);
                    EXPECT_EQ(form->PortNameCmb->currentText(), QStringLiteral("COM1"))
                        << "selected without regard to case";
                    EXPECT_FALSE(form->IsSavePhotoChk->isChecked());
                    form->PortNameCmb->setCurrentText(QStringLiteral("USB2"));
                    form->IsSavePhotoChk->setChecked(true);
                    form->PhotoSavePathEdit->setText(QStringLiteral(" /photos "));
                    Press(dialog, QStringLiteral("确定"));
                })
        .ExpectBox(QStringLiteral("提示"), &note);
    ShowReaderOptionDialog(nullptr);
    EXPECT_TRUE(answer.Done()) << answer.Pending();
    EXPECT_EQ(note, QStringLiteral("请重新启动程序,以启用设置的参数！"));
    TOption::TValues values = PoliceOption->Snapshot();
    EXPECT_EQ(values.PortName, "USB2");
    EXPECT_TRUE(values.IsSavePhoto);
    EXPECT_EQ(values.PhotoSavePath, " /photos ") << "exactly as typed";
    TIniFile ini(dir.File("Option.ini"));
    EXPECT_EQ(ini.ReadString("PoliceOption", "IsSavePhoto", ""), "1");
    EXPECT_EQ(ini.ReadString("PoliceOption", "PortName", ""), "USB2");
}

TEST_F(OptionFormTest, AnUnknownPortShowsNoSelectionAndStoresAnEmptyName) {
    Stored("PortName=COM7\r\nIsSavePhoto=1\r\n");
    ModalAnswerer answer;
    answer
        .Expect(Caption,
                [](QWidget* dialog) {
                    auto* form = static_cast<TOptionForm*>(dialog);
                    EXPECT_EQ(form->PortNameCmb->currentIndex(), -1);
                    EXPECT_TRUE(form->IsSavePhotoChk->isChecked());
                    form->IsSavePhotoChk->setChecked(false);
                    Press(dialog, QStringLiteral("确定"));
                })
        .ExpectBox(QStringLiteral("提示"));
    ShowReaderOptionDialog(nullptr);
    EXPECT_TRUE(answer.Done()) << answer.Pending();
    TIniFile ini(dir.File("Option.ini"));
    EXPECT_EQ(ini.ReadString("PoliceOption", "PortName", "x"), "");
    EXPECT_EQ(ini.ReadString("PoliceOption", "IsSavePhoto", ""), "0");
}

TEST_F(OptionFormTest, CancelAndTheFolderBrowserChangeNothing) {
    Stored("PortName=USB1\r\n");
    std::string before = ReadFile(dir.File("Option.ini"));
    TempDir photos;
    ModalAnswerer answer;
    answer
        .Expect(Caption,
                [](QWidget* dialog) {
                    auto* form = static_cast<TOptionForm*>(dialog);
                    form->PhotoSavePathEdit->setText(QStringLiteral("/kept"));
                    form->Button1->click();
                })
        .Expect(QStringLiteral("选择照片文件保存的路径"),
                [](QWidget* browser) {
                    auto* files = qobject_cast<QFileDialog*>(browser);
                    ASSERT_NE(files, nullptr);
                    EXPECT_TRUE(files->testOption(QFileDialog::ShowDirsOnly));
                    EXPECT_TRUE(files->testOption(QFileDialog::ReadOnly))
                        << "no button that makes folders";
                    files->reject();
                })
        .Expect(Caption,
                [&](QWidget* dialog) {
                    auto* form = static_cast<TOptionForm*>(dialog);
                    EXPECT_EQ(form->PhotoSavePathEdit->text(), QStringLiteral("/kept"));
                    form->Button1->click();
                })
        .Expect(QStringLiteral("选择照片文件保存的路径"),
                [&](QWidget* browser) {
                    auto* files = static_cast<QFileDialog*>(browser);
                    files->selectFile(QString::fromStdString(photos.Path()));
                    static_cast<QDialog*>(files)->accept();
                })
        .Expect(Caption, [&](QWidget* dialog) {
            auto* form = static_cast<TOptionForm*>(dialog);
            EXPECT_TRUE(form->PhotoSavePathEdit->text().startsWith(
                QString::fromStdString(photos.Path()).chopped(1)))
                << form->PhotoSavePathEdit->text().toStdString();
            Press(dialog, QStringLiteral("取消"));
        });
    ShowReaderOptionDialog(nullptr);
    EXPECT_TRUE(answer.Done()) << answer.Pending();
    EXPECT_EQ(ReadFile(dir.File("Option.ini")), before);
    EXPECT_EQ(PoliceOption->Snapshot().PortName, "USB1");
}

TEST_F(OptionFormTest, AFailedSaveShowsTheErrorKeepsTheFileAndAppliesInMemory) {
    Stored("PortName=COM2\r\n");
    std::string before = ReadFile(dir.File("Option.ini"));
    Immutable guard(dir.Path());
    if (!guard.Active())
        GTEST_SKIP() << "chattr +i is not available here";
    QString error;
    ModalAnswerer answer;
    answer
        .Expect(Caption,
                [](QWidget* dialog) {
                    static_cast<TOptionForm*>(dialog)->PortNameCmb->setCurrentText(
                        QStringLiteral("USB6"));
                    Press(dialog, QStringLiteral("确定"));
                })
        .ExpectBox(QStringLiteral("Tavrel公安接口"), &error);
    ShowReaderOptionDialog(nullptr);
    EXPECT_TRUE(answer.Done()) << answer.Pending();
    EXPECT_TRUE(error.contains(QStringLiteral("Option.ini"))) << error.toStdString();
    EXPECT_EQ(ReadFile(dir.File("Option.ini")), before);
    EXPECT_EQ(PoliceOption->Snapshot().PortName, "USB6");
}

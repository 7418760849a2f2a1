/*
 * Runs the settings dialog against the example driver library loaded by a driver host. One
 * Option.ini in a temporary folder feeds both the module and the dialog. After OK the file is read
 * back, and a second operation through the same host shows in fakelock.txt which values the module
 * was opened with.
 */
#include "driver/ui/DriverOptionFormUnit.h"

#include "driver/DriverHostUnit.h"
#include "support/DriverModules.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tavrel;
using namespace tavrel::test;

// The module's declared settings with their labels, the desk's values over
// the defaults; OK saves only the module's own keys and the module is
// started afresh with them at its next operation.
TEST(DriverOptionForm, EditsTheModulesSettingsAndRestartsItWithThem) {
    TempDir dir;
    // Building is given and Port is not, so one field shows a desk value and the other a default.
    WriteFile(dir.File("Option.ini"),
              "; the desk's own notes\r\n[SysOption]\r\nDoorlockPortNo=9001\r\n"
              "[DoorlockDriver]\r\nBuilding=7\r\n");
    TDriverHost host(
        ModuleOptions(TAVREL_TEST_LIB_DIR "/libtavrel-example-driver.so", dir, DriverEncoderKind),
        {});
    // Opened before the dialog exists, so that a module with the old values is already running
    // when OK is clicked.
    ASSERT_TRUE(host.Call(driver_op::OpenPort, {}).Ok);
    std::optional<TDriverInfo> info = host.Usable();
    ASSERT_TRUE(info);

    TDriverOptionForm form(nullptr, host, *info);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("驱动模块设置"));
    ASSERT_EQ(form.Edits.size(), 2u);
    EXPECT_EQ(form.Edits[0]->objectName(), QStringLiteral("Port"));
    EXPECT_EQ(form.Edits[0]->text(), QStringLiteral("/dev/ttyUSB0")) << "the default";
    EXPECT_EQ(form.Edits[1]->text(), QStringLiteral("7")) << "the desk's value";
    EXPECT_NE(form.findChild<QLabel*>(QStringLiteral("ModuleLbl"))->text().indexOf("FakeLock"), -1);

    form.Edits[0]->setText(QStringLiteral("/dev/ttyS9"));
    form.OKBtn->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    std::string saved = ReadFile(dir.File("Option.ini"));
    EXPECT_NE(saved.find("; the desk's own notes"), std::string::npos) << saved;
    EXPECT_NE(saved.find("DoorlockPortNo=9001"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Port=/dev/ttyS9"), std::string::npos) << saved;

    ASSERT_TRUE(host.Call(driver_op::OpenPort, {}).Ok);
    // Building 7 is logged as 07. Comparing the whole text also rules out a further open made by
    // the save itself.
    EXPECT_EQ(ReadFile(dir.File("fakelock.txt")),
              "open /dev/ttyUSB0 building 07\nopen /dev/ttyS9 building 07\n");
}

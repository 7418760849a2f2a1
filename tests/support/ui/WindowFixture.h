/*
 * Gives each window test a folder, a free port and the program's main window, built and taken down
 * in a fixed order. SetUp only prepares the folder; a test calls OpenWindow once its files are
 * ready, which fills the globals Police, InterfaceKind and MainForm. TearDown clears them again,
 * so that no pointer to one test's objects is left for the next.
 */
#pragma once

#include "app/InterfaceUnit.h"
#include "app/RunningInterfaceUnit.h"
#include "app/StartUpUnit.h"
#include "app/ui/MainFormUnit.h"
#include "police/CVR100PoliceUnit.h"
#include "police/OptionUnit.h"
#include "police/ui/OptionFormUnit.h"
#include "settings/LogFileUnit.h"
#include "support/ModalAnswerer.h"
#include "support/ProgramProcess.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace tavrel::test {

// The police kind's main window on a program folder of its own, with the
// simulated reader and an administrator password "Secret pw".
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        port = FreePort();
        std::filesystem::create_symlink(TAVREL_BIN_DIR "/libtermb-sim.so", dir.File("libtermb.so"));
        WriteFile(dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=" + std::to_string(port) +
                                              "\r\n" + PasswordLine() + "[PoliceOption]\r\n");
    }
    void TearDown() override {
        CloseWindow();
        Police = nullptr;
        InterfaceKind = 0;
        startUp.reset();
    }
    // SetUp calls this, so a derived fixture can put another line into the settings, or none.
    virtual std::string PasswordLine() const { return "Password=Secret pw\r\n"; }

    // `reader` in the slot instead of the fixture's own CVR100 reader.
    void OpenWindow(int kind = 2, TBasePolice* reader = nullptr) {
        startUp = std::make_unique<TStartUp>(dir.Path());
        // The lambda reads MainForm when it is called, not here, where the new form does not exist
        // yet.
        police = std::make_unique<TCVR100Police>(dir.Path(), *PoliceOption, WriteLog,
                                                 [] { ShowReaderOptionDialog(MainForm); });
        InterfaceKind = kind;
        Police = reader ? reader : police.get();
        running = std::make_unique<TRunningInterface>(*CurrentInterfaceKind());
        form = std::make_unique<TMainForm>(*running);
        MainForm = form.get();
        form->show();
    }
    void CloseWindow() {
        // The form was built on *running, so it has to go first.
        form.reset();
        MainForm = nullptr;
        running.reset();
    }
    void Card() {
        WriteFile(dir.File("termb-sim.ini"), "[Card]\nName=张三\nSex=男\nIDCode=110101\n");
    }

    // Declared first and so destroyed last: the folder outlasts the objects that were opened on
    // it.
    TempDir dir;
    uint16_t port = 0;
    std::unique_ptr<TStartUp> startUp;
    std::unique_ptr<TCVR100Police> police;
    std::unique_ptr<TRunningInterface> running;
    std::unique_ptr<TMainForm> form;
};

// The password prompt's step: types `password` and presses OK.
inline std::function<void(QWidget*)> EnterPassword(const QString& password) {
    // Holds its own copy of the password, as the step runs after this function has returned.
    return [password](QWidget* prompt) {
        Type(prompt, "edtPswd", password);
        Press(prompt, QStringLiteral("确定"));
    };
}

} // namespace tavrel::test

/*
 * Drives the main window through its actions against a running request server and checks the
 * resulting dialogs, status text, stored password and server state. Commands block in modal
 * dialogs, so a test first queues its answers in a ModalAnswerer, then triggers the action, then
 * checks that the queue was used up. The fixture supplies the window, the port, the settings
 * folder and the start-up objects, while device drivers sit in global slots that some tests fill
 * or empty. Tests that open several windows close one and reset startUp before the next. The last
 * test checks the kind tables without a window.
 */
#include "app/ui/MainFormUnit.h"

#include "app/InterfaceKindTableUnit.h"
#include "app/ui/InterfaceKindsUnit.h"
#include "doorlock/DoorlockFixture.h"
#include "member/RecordingMember.h"
#include "police/HeldReader.h"
#include "police/OptionUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/TestClient.h"
#include "support/ui/WindowFixture.h"
#include "transport/RequestServerUnit.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QToolBar>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const QString Prompt = QStringLiteral("请输入管理员密码");
const QString Note = QStringLiteral("提示");
// The length is given because the string would otherwise stop at the NUL: 16 characters of opening
// tag, 17 of closing tag and the NUL make 34. Answers arrive with that NUL at the end, so the
// comparison needs it.
const std::string EmptyAnswer("<PoliceResponse></PoliceResponse>\0", 34);

// A separator has no caption worth comparing and becomes a bar, so one list comparison covers the
// captions, their order and their grouping.
QStringList Texts(const QList<QAction*>& actions) {
    QStringList texts;
    for (QAction* action : actions)
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return texts;
}

class MainFormTest : public WindowFixture {};

} // namespace

TEST_F(MainFormTest, HasTheTitleMenusToolBarAndStartLine) {
    OpenWindow();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tavrel公安接口"));
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("Tavrel公安接口"));
    EXPECT_EQ(form->InfoMemo->toPlainText(), QStringLiteral("公安接口监听服务器已经启动..."));

    QList<QAction*> menus = form->MainMenu->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(Texts(menus), (QStringList{"文件(&F)", "工具(&T)", "帮助(&H)"}));
    EXPECT_EQ(Texts(menus[0]->menu()->actions()), QStringList{"退出(&X)"});
    EXPECT_EQ(Texts(menus[1]->menu()->actions()),
              (QStringList{"选项(&O)...", "测试(&T)", "|", "更改管理员密码(&C)"}));
    EXPECT_EQ(Texts(menus[2]->menu()->actions()), QStringList{"关于(&A)..."});
    // The separators have no named member to compare with, so positions 2 and 4 are compared with
    // themselves and the two checks below establish what they are. The list still fixes the total
    // at six and the places of the four named actions.
    EXPECT_EQ(form->ToolBar->actions(),
              (QList<QAction*>{form->OptionAction, form->ChangePasswordAction,
                               form->ToolBar->actions()[2], form->AboutAction,
                               form->ToolBar->actions()[4], form->ExitAction}));
    EXPECT_TRUE(form->ToolBar->actions()[2]->isSeparator());
    EXPECT_TRUE(form->ToolBar->actions()[4]->isSeparator());
    EXPECT_EQ(form->ToolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    for (QAction* action : form->ToolBar->actions()) {
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
            // Qt can draw an action's icon beside its menu entry as well; here the icons are meant
            // for the tool bar only.
            EXPECT_FALSE(action->isIconVisibleInMenu());
        }
    }
    // No card has been put on the reader, so a listening server gives the empty answer.
    EXPECT_EQ(Exchange(port, "x"), EmptyAnswer);
}

TEST_F(MainFormTest, CancellingTheCloseKeepsTheWindowAndTheServer) {
    OpenWindow();
    std::string answeredMeanwhile;
    ModalAnswerer answer;
    answer.Expect(Prompt, [&](QWidget* prompt) {
        // The request is made from inside the prompt's handler, so it is answered while the modal
        // prompt is still up.
        answeredMeanwhile = Exchange(port, "while the prompt is open");
        Press(prompt, QStringLiteral("取消"));
    });
    form->ExitAction->trigger();
    EXPECT_TRUE(answer.Done()) << answer.Pending();
    EXPECT_EQ(answeredMeanwhile, EmptyAnswer);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Exchange(port, "x"), EmptyAnswer);
}

TEST_F(MainFormTest, ClosingNeedsTheExactPasswordBlanksAside) {
    OpenWindow();
    QString wrongCase, wrong;
    ModalAnswerer answer;
    // Three attempts in one close: "secret pw" fails on case, "Secret" fails as only a part, and
    // the last passes because the blanks and the tab around "Secret pw" are trimmed. Each failure
    // shows a box and then the prompt again.
    answer.Expect(Prompt, EnterPassword(QStringLiteral("secret pw")))
        .ExpectBox(Note, &wrongCase)
        .Expect(Prompt,
                [](QWidget* prompt) {
                    EXPECT_EQ(prompt->focusWidget(),
                              prompt->findChild<QWidget*>(QStringLiteral("edtPswd")))
                        << "the focus is back in the entry";
                    EnterPassword(QStringLiteral("Secret"))(prompt);
                })
        .ExpectBox(Note, &wrong)
        .Expect(Prompt, EnterPassword(QStringLiteral("  Secret pw\t")));
    form->close();
    EXPECT_TRUE(answer.Done()) << answer.Pending();
    EXPECT_EQ(wrongCase, QStringLiteral("密码错误 ！"));
    EXPECT_EQ(wrong, QStringLiteral("密码错误 ！"));
    EXPECT_FALSE(form->isVisible());

    CloseWindow(); // destruction stops the server
    // The braces matter: written as a statement, TestClient(port) would declare a new variable
    // named port and connect to nothing. With the listener gone, the constructor throws.
    EXPECT_THROW(TestClient{port}, std::runtime_error);
}

TEST_F(MainFormTest, TestShowsTheGuestWithoutAPassword) {
    OpenWindow();
    Card();
    QString shown, nothing;
    ModalAnswerer answer;
    // Only the result box is queued. A password prompt would not match it, so the test also shows
    // that this command is unguarded.
    answer.ExpectBox(QStringLiteral("Tavrel公安接口"), &shown);
    form->TestAction->trigger();
    EXPECT_TRUE(answer.Done()) << answer.Pending();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("<Guest><RoomNo></RoomNo>")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("<Name>张三</Name>")));

    // Removing the simulation file takes the card away, so the second run has to report that no
    // card was read and not repeat the earlier guest.
    std::filesystem::remove(dir.File("termb-sim.ini"));
    ModalAnswerer again;
    again.ExpectBox(QStringLiteral("Tavrel公安接口"), &nothing);
    form->TestAction->trigger();
    EXPECT_TRUE(again.Done()) << again.Pending();
    EXPECT_TRUE(nothing.startsWith(QStringLiteral("未读到身份证"))) << nothing.toStdString();
}

TEST_F(MainFormTest, OptionsOpensTheReaderDialogAfterThePassword) {
    OpenWindow();
    ModalAnswerer answer;
    answer.Expect(Prompt, EnterPassword(QStringLiteral("Secret pw")))
        .Expect(QStringLiteral("华视CVR100-U扫描仪接口配置"),
                [](QWidget* dialog) { Press(dialog, QStringLiteral("取消")); });
    form->OptionAction->trigger();
    EXPECT_TRUE(answer.Done()) << answer.Pending();

    // With the slot empty nothing follows the password.
    Police = nullptr;
    bool opened = false;
    ModalAnswerer empty;
    // The second expectation is meant to stay unmet, which is why Done() is not checked here. If
    // the dialog did open, its handler would record that and close it, so the test would fail
    // without hanging.
    empty.Expect(Prompt, EnterPassword(QStringLiteral("Secret pw")))
        .Expect(QStringLiteral("华视CVR100-U扫描仪接口配置"), [&](QWidget* dialog) {
            opened = true;
            dialog->close();
        });
    form->OptionAction->trigger();
    EXPECT_FALSE(opened);
}

TEST_F(MainFormTest, ChangingThePasswordTakesTwoEqualTrimmedEntries) {
    OpenWindow();
    QString mismatch, success;
    ModalAnswerer answer;
    answer.Expect(Prompt, EnterPassword(QStringLiteral("Secret pw")))
        .Expect(QStringLiteral("更改管理员密码"),
                [](QWidget* dialog) {
                    // The entries differ only in case, so they count as unequal; the dialog is
                    // then expected a second time.
                    Type(dialog, "edtPswd", QStringLiteral("new"));
                    Type(dialog, "edtConfirmPswd", QStringLiteral("New"));
                    Press(dialog, QStringLiteral("确定"));
                })
        .ExpectBox(Note, &mismatch)
        .Expect(QStringLiteral("更改管理员密码"),
                [](QWidget* dialog) {
                    // A blank and a tab both trim to nothing, so the entries are equal and the
                    // empty password is accepted and stored.
                    Type(dialog, "edtPswd", QStringLiteral(" "));
                    Type(dialog, "edtConfirmPswd", QStringLiteral("\t"));
                    Press(dialog, QStringLiteral("确定"));
                })
        .ExpectBox(Note, &success);
    form->ChangePasswordAction->trigger();
    EXPECT_TRUE(answer.Done()) << answer.Pending();
    EXPECT_EQ(mismatch, QStringLiteral("您两次输入的密码不一致，请重新输入！"));
    EXPECT_EQ(success, QStringLiteral("管理员密码更改成功！"));
    EXPECT_TRUE(SysOption->CheckPassword(""));
    // The settings file receives an Argon2id hash string, and it is written by the time the
    // command returns.
    EXPECT_NE(ReadFile(dir.File("Option.ini")).find("Password=$argon2id$"), std::string::npos);

    // The empty password now opens the prompt.
    ModalAnswerer close;
    close.Expect(Prompt, EnterPassword(QString()));
    form->close();
    EXPECT_TRUE(close.Done()) << close.Pending();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(MainFormTest, AFailedPasswordSaveKeepsTheDialogOpen) {
    OpenWindow();
    Immutable guard(dir.Path());
    // Without the immutable folder the save would succeed and the queued error box would never
    // come, so the test is skipped where the attribute cannot be set.
    if (!guard.Active())
        GTEST_SKIP() << "chattr +i is not available here";
    // Kept to compare byte for byte at the end: a failed save must leave the old settings as they
    // were.
    std::string before = ReadFile(dir.File("Option.ini"));
    QString error;
    bool stayedOpen = false;
    ModalAnswerer answer;
    answer.Expect(Prompt, EnterPassword(QStringLiteral("Secret pw")))
        .Expect(QStringLiteral("更改管理员密码"),
                [](QWidget* dialog) {
                    Type(dialog, "edtPswd", QStringLiteral("other"));
                    Type(dialog, "edtConfirmPswd", QStringLiteral("other"));
                    Press(dialog, QStringLiteral("确定"));
                })
        .ExpectBox(QStringLiteral("Tavrel公安接口"), &error)
        .Expect(QStringLiteral("更改管理员密码"), [&](QWidget* dialog) {
            // Reaching this handler means the dialog is up again after the error box. Cancelling
            // it lets the blocked trigger() return.
            stayedOpen = true;
            Press(dialog, QStringLiteral("取消"));
        });
    form->ChangePasswordAction->trigger();
    EXPECT_TRUE(answer.Done()) << answer.Pending();
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(error.contains(QString::fromStdString(dir.File("Option.ini"))))
        << error.toStdString();
    EXPECT_EQ(ReadFile(dir.File("Option.ini")), before);
}

TEST_F(MainFormTest, APortInUseShowsTheErrorAndTheWindowOpensAllTheSame) {
    // The blocker only has to hold the port, so a factory that yields no handler is enough. It
    // must be active before the window opens, or the window's own server would take the port
    // first.
    TRequestServer blocker([] { return std::unique_ptr<TMessageHandler>(); });
    blocker.Activate(port);
    QString error;
    ModalAnswerer answer;
    answer.ExpectBox(QStringLiteral("Tavrel公安接口"), &error);
    OpenWindow();
    // The error box may come only after OpenWindow has returned, so events are pumped until the
    // answerer has dealt with it.
    EXPECT_TRUE(WaitFor([&] {
        QApplication::processEvents();
        return answer.Done();
    })) << answer.Pending();
    EXPECT_TRUE(error.contains(QString::number(port))) << error.toStdString();
    EXPECT_TRUE(form->isVisible());
    // The start line is shown even though listening failed; the error box alone tells of the
    // failure.
    EXPECT_EQ(form->InfoMemo->toPlainText(), QStringLiteral("公安接口监听服务器已经启动..."));
    blocker.Deactivate();
}

TEST_F(MainFormTest, AStopThatTimesOutIsReportedAndTheWindowClosesAllTheSame) {
    HeldReader reader;
    OpenWindow(2, &reader);
    TestClient client(port);
    // The length 2 keeps the NUL after the x, which a plain literal would lose. WaitInside then
    // makes sure the request is held in the reader before the close begins.
    client.Send(std::string("x\0", 2));
    ASSERT_TRUE(reader.WaitInside());
    QString error;
    ModalAnswerer answer;
    answer.Expect(Prompt, EnterPassword(QStringLiteral("Secret pw")))
        .ExpectBox(QStringLiteral("Tavrel公安接口"), &error);
    form->close();
    form.reset(); // waits five seconds for the held request, then reports
    // The form was destroyed directly and not through CloseWindow, so the global is cleared here
    // and does not point at a dead window.
    MainForm = nullptr;
    EXPECT_TRUE(answer.Done()) << answer.Pending();
    EXPECT_FALSE(error.isEmpty());
    // The server object is still reachable after the form is gone, so it can be asked whether its
    // stop ran out of time.
    EXPECT_TRUE(running->StopTimedOut());
    // The held request has to be let go before the test ends, because the reader is a local
    // object. The client gets no answer from it, only the end of the connection.
    reader.Release();
    EXPECT_EQ(client.ReadAll(), "");
    // The request the window gave up on still uses the reader and the log.
    EXPECT_TRUE(WaitFor([&] { return !client.ServerEndOpen(); }));
}

TEST_F(MainFormTest, TheStatusBarShowsTheRequestsAndTheDeviceAsTheyGo) {
    // Waits for the label to contain the text, pumping events because the label changes only as
    // the window handles them. The form is looked up at each try, so the same lambda serves the
    // second window too.
    auto shows = [&](const QString& part) {
        bool seen = WaitFor([&] {
            QApplication::processEvents();
            return form->StatusLabel->text().contains(part);
        });
        EXPECT_TRUE(seen) << form->StatusLabel->text().toStdString();
        return seen;
    };
    OpenWindow();
    shows(QStringLiteral("今日已应答 0 个请求　设备就绪"));
    Card();
    EXPECT_NE(Exchange(port, "x"), EmptyAnswer);
    shows(QStringLiteral("今日已应答 1 个请求　最近: "));
    shows(QStringLiteral(" 读卡成功　设备正常"));
    // Leaves the simulation file in place but without a card. The failed read still counts as an
    // answered request, so the total goes from 1 to 2.
    WriteFile(dir.File("termb-sim.ini"), "[Reader]\n");
    EXPECT_EQ(Exchange(port, "x"), EmptyAnswer);
    shows(QStringLiteral("今日已应答 2 个请求"));
    shows(QStringLiteral("设备上次操作失败: 未读到卡"));
    CloseWindow();
    // Drops the start-up objects after the window that uses them. The count begins again with the
    // next window, which is why the last check expects 1 and not 3.
    startUp.reset();

    HeldReader stalled;
    OpenWindow(2, &stalled);
    TestClient client(port);
    client.Send(std::string("x\0", 2));
    // Matches only the fixed text up to the word for "since", so the check does not depend on when
    // the read began.
    shows(QStringLiteral("设备忙: 读身份证（自 "));
    stalled.Release();
    EXPECT_EQ(client.ReadAll(), EmptyAnswer);
    shows(QStringLiteral("今日已应答 1 个请求"));
}

TEST_F(MainFormTest, ASignalClosesTheWindowWhicheverDialogsAreOpen) {
    // The signal arrives while the last dialog of each chain is up; nobody
    // answers anything after that.
    struct Case {
        const char* what;
        // Each dialog's title and the password typed into it; the last one is
        // up when the signal comes.
        std::vector<std::pair<QString, QString>> chain;
        std::function<void(TMainForm&)> open;
    };
    const std::vector<Case> cases{
        {"close prompt", {{Prompt, ""}}, [](TMainForm& f) { f.close(); }},
        {"wrong-password box over the prompt",
         {{Prompt, "wrong"}, {Note, ""}},
         [](TMainForm& f) { f.close(); }},
        {"reader options",
         {{Prompt, "Secret pw"}, {QStringLiteral("华视CVR100-U扫描仪接口配置"), ""}},
         [](TMainForm& f) { f.OptionAction->trigger(); }},
        {"About",
         {{QStringLiteral("关于 Tavrel公安接口"), ""}},
         [](TMainForm& f) { f.AboutAction->trigger(); }},
        {"test box",
         {{QStringLiteral("Tavrel公安接口"), ""}},
         [](TMainForm& f) { f.TestAction->trigger(); }},
    };
    for (const Case& c : cases) {
        OpenWindow();
        Card();
        int closed = 0;
        QObject::connect(form.get(), &TMainForm::Closed, [&] { ++closed; });
        ModalAnswerer answer;
        // All but the last dialog get their password typed; the last one triggers ForceClose
        // instead. For the wrong-password case, step 0 enters "wrong" in the prompt and step 1
        // forces the close while the box lies over that prompt. The last entry's password is never
        // used.
        for (size_t i = 0; i < c.chain.size(); ++i) {
            const auto& [title, password] = c.chain[i];
            if (i + 1 < c.chain.size())
                answer.Expect(title, EnterPassword(password));
            else
                answer.Expect(title, [&](QWidget*) { form->ForceClose(); });
        }
        c.open(*form);
        EXPECT_TRUE(answer.Done()) << c.what << ": " << answer.Pending();
        // Closed may be emitted only after the command has returned, so events are pumped for up
        // to 500 rounds of 10 ms, about five seconds. The check that follows wants exactly one
        // emission, so closing twice fails as well.
        for (int i = 0; i < 500 && closed == 0; ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(closed, 1) << c.what;
        EXPECT_FALSE(form->isVisible()) << c.what;
        // A dialog left modal would keep blocking input after its window has gone, so none may
        // remain.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.what;
        CloseWindow();
        startUp.reset();
    }
}

namespace {

// Runs the window with settings that hold no administrator password: the override supplies an
// empty password line, which puts the program in its first-use state.
class FirstUseTest : public WindowFixture {
protected:
    std::string PasswordLine() const override { return ""; }
};

} // namespace

TEST_F(FirstUseTest, TheFirstGuardedCommandAsksForANewPasswordAndGoesOn) {
    OpenWindow();
    QString changed, told;
    bool optionsOpened = false;
    ModalAnswerer answer;
    // The queue fixes the order: choose a password, see it confirmed, read the notice about where
    // it will be needed, then land in the reader options. The ordinary prompt is absent, so the
    // new password is not asked for again within the same command.
    answer
        .Expect(QStringLiteral("设置管理员密码（首次使用）"),
                [](QWidget* dialog) {
                    Type(dialog, "edtPswd", QStringLiteral("chosen"));
                    Type(dialog, "edtConfirmPswd", QStringLiteral("chosen"));
                    Press(dialog, QStringLiteral("确定"));
                })
        .ExpectBox(Note, &changed)
        .ExpectBox(Note, &told)
        .Expect(QStringLiteral("华视CVR100-U扫描仪接口配置"), [&](QWidget* dialog) {
            optionsOpened = true;
            Press(dialog, QStringLiteral("取消"));
        });
    form->OptionAction->trigger();
    EXPECT_TRUE(answer.Done()) << answer.Pending();
    EXPECT_EQ(changed, QStringLiteral("管理员密码更改成功！"));
    EXPECT_TRUE(told.contains(QStringLiteral("关闭程序")));
    EXPECT_TRUE(optionsOpened);
    EXPECT_TRUE(SysOption->CheckPassword("chosen"));

    // Cancelling the first choice keeps the window open.
    ModalAnswerer close;
    // A password exists now, so closing brings up the ordinary prompt instead of the first-use
    // dialog, and the chosen password closes the window.
    close.Expect(Prompt, EnterPassword(QStringLiteral("chosen")));
    form->close();
    EXPECT_TRUE(close.Done());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(FirstUseTest, CancellingTheFirstChoiceRefusesTheCommand) {
    OpenWindow();
    ModalAnswerer answer;
    answer.Expect(QStringLiteral("设置管理员密码（首次使用）"),
                  [](QWidget* dialog) { Press(dialog, QStringLiteral("取消")); });
    form->close();
    EXPECT_TRUE(answer.Done()) << answer.Pending();
    EXPECT_TRUE(form->isVisible());
    // Cancelling must store nothing; otherwise the next guarded command would ask for a password
    // that nobody chose.
    EXPECT_FALSE(SysOption->HasPassword());
}

TEST_F(MainFormTest, TheDoorlockAndMemberKindsUseTheirOwnDevices) {
    RecordingDoorlock doorlock;
    RecordingMember member;
    // The global slots borrow these local recorders, so they are emptied at the end of the test,
    // before the recorders go out of scope.
    Doorlock = &doorlock;
    Member = &member;
    struct Case {
        int kind;
        QString title;
        // Points at the recorder's counter, so the value is read after the command has run and not
        // when this table is built.
        const int* options;
    } cases[] = {{1, QStringLiteral("Tavrel门锁接口"), &doorlock.options},
                 {3, QStringLiteral("Tavrel会员卡接口"), &member.options}};
    for (const Case& c : cases) {
        OpenWindow(c.kind);
        EXPECT_EQ(form->windowTitle(), c.title);
        bool testOpened = false;
        ModalAnswerer answer;
        // Test opens its dialog with no password prompt queued, whereas the options command below
        // has to pass the prompt first.
        answer.Expect(QStringLiteral("测试"), [&](QWidget* dialog) {
            testOpened = true;
            dialog->close();
        });
        form->TestAction->trigger();
        EXPECT_TRUE(testOpened) << c.kind;

        ModalAnswerer options;
        options.Expect(Prompt, EnterPassword(QStringLiteral("Secret pw")));
        form->OptionAction->trigger();
        EXPECT_TRUE(options.Done());
        EXPECT_EQ(*c.options, 1) << "the driver's own settings dialog, after the password";
        CloseWindow();
        startUp.reset();
    }
    Doorlock = nullptr;
    Member = nullptr;
}

TEST(InterfaceKinds, TheTableHoldsEveryKindsTitlePortAndStartLine) {
    // No port is configured here, so the values read through it are the defaults.
    TSysOption option("unused");
    struct Case {
        int32_t kind;
        std::string title;
        int32_t port;
        std::string startLine;
    };
    const std::vector<Case> cases{
        {1, "Tavrel门锁接口", 8886, "门锁接口监听服务器已经启动..."},
        {2, "Tavrel公安接口", 8885, "公安接口监听服务器已经启动..."},
        {3, "Tavrel会员卡接口", 8883, "会员卡接口监听服务器已经启动..."},
    };
    // Equal sizes together with a successful lookup of each listed kind leave no room for an extra
    // row in the table.
    ASSERT_EQ(InterfaceKinds().size(), cases.size());
    for (const Case& c : cases) {
        const TInterfaceKindRow* row = FindInterfaceKind(c.kind);
        ASSERT_NE(row, nullptr) << c.kind;
        EXPECT_EQ(KindTitle(c.kind), c.title);
        // PortNo is a pointer to member: a row names the settings field that holds its port, and
        // the number comes from the option object it is applied to. Kind 3, for instance, reads
        // 8883 here.
        EXPECT_EQ(option.*(row->PortNo), c.port) << c.kind;
        EXPECT_EQ(std::string(row->StartLine), c.startLine);
        const TKindWindows* windows = FindKindWindows(c.kind);
        // Each of these slots must be filled for a kind to work. The windows pointer is tested
        // before it is followed, so a missing row fails the check and does not crash.
        EXPECT_TRUE(row->MakeHandlers && row->DeviceOperation && row->HasDevice &&
                    row->ShowOptionDialog && windows && windows->ShowTestDialog)
            << c.kind;
    }
    EXPECT_EQ(KindWindows().size(), cases.size());
    // Kind 0, the value InterfaceKind has when none is chosen, and kind 4, just past the last,
    // have no row: a lookup gives null and the title is empty, so callers must check the pointer.
    EXPECT_EQ(FindInterfaceKind(0), nullptr);
    EXPECT_EQ(FindKindWindows(0), nullptr);
    EXPECT_EQ(KindTitle(4), "");
}

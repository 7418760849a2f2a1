#pragma once

#include "transport/request/MessageHandlerUnit.h"

#include <QMainWindow>
#include <cstdint>

class QAction;
class QMenuBar;
class QPlainTextEdit;
class QStatusBar;
class QToolBar;
class QLabel;
class QTimer;

namespace tavrel {

class TBasePolice;
class TBaseDoorlock;
class TBaseMember;
class TRequestServer;
class TRunningInterface;

// The one main window: the log view with the server's start and stop lines,
// the five commands, and the status line. It is a view of the running
// interface, which owns the request server: the window starts it when it is
// created and stops it when it is destroyed.
class TMainForm : public QMainWindow, public TLogView {
    Q_OBJECT
public:
    explicit TMainForm(TRunningInterface& running, QWidget* parent = nullptr);
    ~TMainForm() override;

    void AddLine(const std::string& line) override;

    // Closes the window without asking for the password: the system (a
    // signal), not an operator, is ending the program. Every dialog and box
    // that is open, or that the code behind it opens on its way out, is
    // rejected until the window is closed. A stop that then fails is logged,
    // never shown: nobody may be there to answer a box.
    void ForceClose();
    bool ClosedBySignal() const { return forceClose_; }
    // The request server of the interface the window shows.
    TRequestServer& TCPServer() const;

    QToolBar* ToolBar;
    QPlainTextEdit* InfoMemo;
    QStatusBar* StatusBar;
    // What the server and the device are doing, renewed once a second.
    QLabel* StatusLabel;
    QMenuBar* MainMenu;
    QAction* OptionAction;
    QAction* ChangePasswordAction;
    QAction* TestAction;
    QAction* AboutAction;
    QAction* ExitAction;

signals:
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    // The running interface's start and stop, with the window as the log
    // view and the error box as the place a failure shows.
    void StartServer();
    void StopServer();
    void OptionActionExecute();
    void ChangePasswordActionExecute();
    void TestActionExecute();
    void ShowStatus();

    TRunningInterface& running_;
    // The error raised while starting the server, if any (shown in the
    // standard error box once the window is up).
    std::string startError_;
    bool startErrorShown_ = false;

    bool forceClose_ = false;
    QTimer* closer_ = nullptr;
    QTimer* statusTimer_ = nullptr;
};

// The main window while it exists.
extern TMainForm* MainForm;

// Ends the process at once, tearing nothing down: for an end while a request
// may still be inside a device call or waiting for the record database,
// whose objects must not be freed under it. What the record database has not
// stored yet goes to the spool first (the log names the cards written for
// clients that were never answered), and buffered output is written out.
[[noreturn]] void EndAtOnce(int exitCode);

// The start routine of any kind: what the kind's row prepares, then the
// running interface and its window, shown until it is closed. When the
// window's end could not stop the server, the process ends at once (with 1
// when a signal closed the window) instead of returning, so that the device
// is never freed under a request. The kind's slot is left as it is.
void RunKindInterface(int32_t kind);
// The start routine of the police interface: the window shown until it is
// closed. `police` may be empty; it is not owned.
void RunPoliceInterface(TBasePolice* police);
// The start routine of the door-lock interface, the same for kind 1.
void RunDoorlockInterface(TBaseDoorlock* doorlock);
// The start routine of the member-card interface, the same for kind 3.
void RunMemberInterface(TBaseMember* member);

} // namespace tavrel

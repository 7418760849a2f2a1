#pragma once

#include "transport/request/MessageHandlerUnit.h"

#include <QMainWindow>
#include <cstdint>
#include <memory>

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

// The one main window: the log view with the server's start and stop lines,
// the five commands, and the request server, which runs from the window's
// creation to its destruction.
class TMainForm : public QMainWindow, public TLogView {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    void AddLine(const std::string& line) override;

    // Closes the window without asking for the password: the system (a
    // signal), not an operator, is ending the program. Every dialog and box
    // that is open, or that the code behind it opens on its way out, is
    // rejected until the window is closed. A stop that then fails is logged,
    // never shown: nobody may be there to answer a box.
    void ForceClose();
    bool ClosedBySignal() const { return forceClose_; }
    // Stops the request server as closing the window does, once, logging a
    // stop that runs out of time: for an end that cannot go through the
    // window (the display went away).
    void StopServing();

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
    void OptionActionExecute();
    void ChangePasswordActionExecute();
    void TestActionExecute();
    void ShowStatus();

    std::unique_ptr<TRequestServer> TCPServer;
    // The error raised while starting the server, if any (shown in the
    // standard error box once the window is up).
    std::string startError_;
    bool startErrorShown_ = false;
    void Stop(TLogView& view, bool boxOnError);

    bool stopped_ = false;
    bool forceClose_ = false;
    QTimer* closer_ = nullptr;
    QTimer* statusTimer_ = nullptr;
};

// The main window while it exists.
extern TMainForm* MainForm;

// Set when closing the window could not stop the server because a request
// was still inside a device call. The start routines then end the process
// at once instead of returning, so that the device is never freed under it.
extern bool ServerStopTimedOut;

// The start routine of any kind: what the kind's row prepares, then the
// window, shown until it is closed. The kind's slot is left as it is.
void RunKindInterface(int32_t kind);
// The start routine of the police interface: the window shown until it is
// closed. `police` may be empty; it is not owned.
void RunPoliceInterface(TBasePolice* police);
// The start routine of the door-lock interface, the same for kind 1.
void RunDoorlockInterface(TBaseDoorlock* doorlock);
// The start routine of the member-card interface, the same for kind 3.
void RunMemberInterface(TBaseMember* member);

} // namespace tavrel

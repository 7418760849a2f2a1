#include "app/ui/MainFormUnit.h"

#include "app/InterfaceUnit.h"
#include "app/RunningInterfaceUnit.h"
#include "app/StartUpUnit.h"
#include "app/ui/AboutFormUnit.h"
#include "app/ui/InterfaceKindsUnit.h"
#include "common/ui/ErrorBoxUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "member/BaseMemberUnit.h"
#include "police/BasePoliceUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/ui/ChangePasswordFormUnit.h"
#include "settings/ui/CheckPasswordFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace tavrel {

TMainForm* MainForm = nullptr;

namespace {

QAction* MakeAction(QObject* owner, const char* name, const QString& caption, const QIcon& icon) {
    auto* action = new QAction(icon, caption, owner);
    action->setObjectName(QString::fromLatin1(name));
    // Icons show on the tool bar only.
    action->setIconVisibleInMenu(false);
    return action;
}

} // namespace

TMainForm::TMainForm(TRunningInterface& running, QWidget* parent)
    : QMainWindow(parent), running_(running) {
    QStyle* s = style();
    OptionAction = MakeAction(this, "OptionAction", QStringLiteral("选项(&O)..."),
                              s->standardIcon(QStyle::SP_FileDialogDetailedView));
    ChangePasswordAction =
        MakeAction(this, "ChangePasswordAction", QStringLiteral("更改管理员密码(&C)"),
                   s->standardIcon(QStyle::SP_DialogResetButton));
    TestAction = MakeAction(this, "TestAction", QStringLiteral("测试(&T)"), QIcon());
    AboutAction = MakeAction(this, "AboutAction", QStringLiteral("关于(&A)..."),
                             s->standardIcon(QStyle::SP_MessageBoxInformation));
    ExitAction = MakeAction(this, "ExitAction", QStringLiteral("退出(&X)"),
                            s->standardIcon(QStyle::SP_DialogCloseButton));
    connect(OptionAction, &QAction::triggered, this, &TMainForm::OptionActionExecute);
    connect(ChangePasswordAction, &QAction::triggered, this,
            &TMainForm::ChangePasswordActionExecute);
    connect(TestAction, &QAction::triggered, this, &TMainForm::TestActionExecute);
    connect(AboutAction, &QAction::triggered, this, [this] { ShowAboutForm(this); });
    connect(ExitAction, &QAction::triggered, this, &QWidget::close);

    MainMenu = menuBar();
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    QMenu* file = MainMenu->addMenu(QStringLiteral("文件(&F)"));
    file->addAction(ExitAction);
    QMenu* tools = MainMenu->addMenu(QStringLiteral("工具(&T)"));
    tools->addAction(OptionAction);
    tools->addAction(TestAction);
    tools->addSeparator();
    tools->addAction(ChangePasswordAction);
    QMenu* help = MainMenu->addMenu(QStringLiteral("帮助(&H)"));
    help->addAction(AboutAction);

    ToolBar = addToolBar(QStringLiteral("ToolBar"));
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar->addAction(OptionAction);
    ToolBar->addAction(ChangePasswordAction);
    ToolBar->addSeparator();
    ToolBar->addAction(AboutAction);
    ToolBar->addSeparator();
    ToolBar->addAction(ExitAction);

    InfoMemo = new QPlainTextEdit(this);
    InfoMemo->setObjectName(QStringLiteral("InfoMemo"));
    InfoMemo->setReadOnly(true);
    setCentralWidget(InfoMemo);

    StatusBar = statusBar();
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusLabel = new QLabel(StatusBar);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusBar->addWidget(StatusLabel, 1);

    setWindowIcon(s->standardIcon(QStyle::SP_ComputerIcon));
    resize(873, 500);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
}

void TMainForm::FormCreate() {
    // Dates and times are formatted and parsed by TDateTime with
    // the fixed "yyyy-MM-dd" and "hh:mm:ss" whatever the regional settings,
    // so there is no process-wide format to pin here.
    const QString title = QString::fromUtf8(running_.Kind().Title);
    QApplication::setApplicationName(title);
    setWindowTitle(title);
    StartServer();
    // Once a second at most: the line is read by a person, and taking the
    // figures costs the server a lock.
    statusTimer_ = new QTimer(this);
    statusTimer_->setInterval(1000);
    connect(statusTimer_, &QTimer::timeout, this, [this] { ShowStatus(); });
    statusTimer_->start();
    ShowStatus();
}

void TMainForm::StartServer() {
    try {
        running_.Start(*this);
    } catch (const std::exception& e) {
        startError_ = e.what();
    }
}

void TMainForm::ShowStatus() {
    if (!running_.Stopped())
        StatusLabel->setText(QString::fromStdString(running_.StatusLine()));
}

TMainForm::~TMainForm() {
    FormDestroy();
}

void TMainForm::FormDestroy() {
    StopServer();
}

void TMainForm::StopServer() {
    // Nobody is there to read a box when a signal closed the window.
    if (forceClose_) {
        running_.StopLogged(*this);
        return;
    }
    try {
        running_.Stop(*this);
    } catch (const std::exception& e) {
        ShowErrorBox(nullptr, e.what());
    }
}

TRequestServer& TMainForm::TCPServer() const {
    return running_.Server();
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The window opens all the same when the server cannot listen; the error
    // box follows as soon as it is up.
    if (!startError_.empty() && !startErrorShown_) {
        startErrorShown_ = true;
        QTimer::singleShot(0, this, [this] { ShowErrorBox(this, startError_); });
    }
}

void TMainForm::AddLine(const std::string& line) {
    InfoMemo->appendPlainText(QString::fromStdString(line));
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A signal may come while the password prompt is up: it closes the
    // window all the same.
    if (forceClose_ || AskAdminPassword(this) || forceClose_) {
        event->accept();
        emit Closed();
    } else {
        event->ignore();
    }
}

void TMainForm::ForceClose() {
    forceClose_ = true;
    if (closer_)
        return;
    // Each dialog runs a nested event loop: rejecting them all lets those
    // loops unwind, and the code behind a dialog may open another one (a
    // "wrong password" box, say), which the next round rejects. Once none is
    // left, the window closes.
    closer_ = new QTimer(this);
    closer_->setInterval(10);
    connect(closer_, &QTimer::timeout, this, [this] {
        bool open = false;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog->isVisible()) {
                dialog->done(QDialog::Rejected);
                open = true;
            }
        }
        if (!open && isVisible())
            close();
    });
    closer_->start();
    close();
}

void TMainForm::OptionActionExecute() {
    if (!AskAdminPassword(this))
        return;
    const TInterfaceKindRow* kind = CurrentInterfaceKind();
    if (kind && kind->HasDevice())
        GuardedByErrorBox(this, kind->ShowOptionDialog);
}

void TMainForm::ChangePasswordActionExecute() {
    if (AskAdminPassword(this))
        ShowChangePasswordDialog(this);
}

void TMainForm::TestActionExecute() {
    const TInterfaceKindRow* kind = CurrentInterfaceKind();
    const TKindWindows* windows = kind ? FindKindWindows(kind->Kind) : nullptr;
    if (windows && kind->HasDevice())
        GuardedByErrorBox(this, [this, windows] { windows->ShowTestDialog(this); });
}

// The main window of `kind`, shown until it is closed and then destroyed.
void RunKindInterface(int32_t kind) {
    const TInterfaceKindRow* row = FindInterfaceKind(kind);
    if (!row)
        throw std::logic_error("no interface kind " + std::to_string(kind));
    if (row->Prepare)
        row->Prepare();
    InterfaceKind = kind;
    TRunningInterface running(*row);
    auto form = std::make_unique<TMainForm>(running);
    MainForm = form.get();
    QEventLoop loop;
    QObject::connect(form.get(), &TMainForm::Closed, &loop, &QEventLoop::quit);
    form->show();
    loop.exec();
    bool bySignal = form->ClosedBySignal();
    form.reset();
    MainForm = nullptr;
    // Stopped by a signal, the failure shows in the exit status too.
    if (running.StopTimedOut())
        EndAtOnce(bySignal ? 1 : 0);
}

void EndAtOnce(int exitCode) {
    if (DoorlockRecordManager)
        DoorlockRecordManager->Abandon();
    std::fflush(nullptr);
    ::_exit(exitCode);
}

// A start routine fills its kind's slot only with a device, so an empty
// argument leaves it as it was.
void RunPoliceInterface(TBasePolice* police) {
    if (police)
        Police = police;
    RunKindInterface(PoliceKind);
}

void RunDoorlockInterface(TBaseDoorlock* doorlock) {
    if (doorlock)
        Doorlock = doorlock;
    RunKindInterface(DoorlockKind);
}

void RunMemberInterface(TBaseMember* member) {
    if (member)
        Member = member;
    RunKindInterface(MemberKind);
}

} // namespace tavrel

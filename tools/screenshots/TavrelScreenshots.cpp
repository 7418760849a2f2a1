// Renders the main window, the reader settings dialog and a message box of the
// police interface into PNG files, for the README:
//   tavrel-screenshots OUTPUT_FOLDER
// It runs the real windows on a throw-away program folder, offscreen.
#include "app/InterfaceUnit.h"
#include "app/RunningInterfaceUnit.h"
#include "app/StartUpUnit.h"
#include "app/ui/MainFormUnit.h"
#include "app/ui/ProgramUnit.h"
#include "common/FileDescriptor.h"
#include "common/IoUtils.h"
#include "common/ProgramFolder.h"
#include "police/CVR100PoliceUnit.h"
#include "police/OptionUnit.h"
#include "police/ui/OptionFormUnit.h"
#include "settings/LogFileUnit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

using namespace tavrel;

namespace {

// A port free at this moment, for the window's server to listen on.
uint16_t FreePort() {
    TFileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!probe || ::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// One request as a PMS sends it, so that the status bar has something to
// show; the answer is read and dropped.
void ServeOneRequest(uint16_t port) {
    TFileDescriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (!client ||
        ::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !SendAll(client.Get(), std::string("<PoliceRequest/>\0", 17)))
        return;
    std::string answer;
    ReadBy(client.Get(), answer, 65536,
           std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrel-screenshots OUTPUT_FOLDER\n");
        return 64;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    InstallQtTranslations(application);
    std::string output = std::filesystem::absolute(argv[1]).string() + "/";

    char pattern[] = "/tmp/tavrel-shots-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    std::string folder = std::string(pattern) + "/";
    // The simulated reader with a made-up guest's card on it.
    uint16_t port = FreePort();
    std::ofstream(folder + "Option.ini") << "[SysOption]\r\nPolicePortNo=" << port << "\r\n";
    std::filesystem::create_symlink(ProgramFolder() + "libtermb-sim.so", folder + "libtermb.so");
    std::ofstream(folder + "termb-sim.ini")
        << "[Card]\nName=林晓梅\nSex=女\nNation=汉\nBirthday=19880315\n"
           "Address=浙江省杭州市西湖区文三路100号\nIDCode=330106198803150028\n";
    int rc = 0;
    {
        TStartUp startUp(folder);
        TCVR100Police police(folder, *PoliceOption, WriteLog,
                             [] { ShowReaderOptionDialog(MainForm); });
        InterfaceKind = 2;
        Police = &police;
        TRunningInterface running(*CurrentInterfaceKind());
        TMainForm form(running);
        MainForm = &form;
        form.show();
        std::thread pms(ServeOneRequest, port);
        // The status bar is renewed once a second.
        QElapsedTimer shown;
        shown.start();
        while (shown.elapsed() < 1500)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        pms.join();
        QApplication::processEvents();
        if (!form.grab().save(QString::fromStdString(output + "main-window.png")))
            rc = 1;
        TOptionForm options(&form);
        options.show();
        QApplication::processEvents();
        if (!options.grab().save(QString::fromStdString(output + "reader-options.png")))
            rc = 1;
        // What the Test command shows: the standard button is Qt's own.
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tavrel公安接口"),
                        QStringLiteral("<Guest><IdCardNo>330106198803150028</IdCardNo>"
                                       "<Name>林晓梅</Name>…</Guest>"),
                        QMessageBox::Ok, &form);
        box.show();
        QApplication::processEvents();
        if (!box.grab().save(QString::fromStdString(output + "message-box.png")))
            rc = 1;
        MainForm = nullptr;
    }
    std::filesystem::remove_all(folder);
    return rc;
}

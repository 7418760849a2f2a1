// Renders the main window, the reader settings dialog and a message box of the
// police interface into PNG files, for the README:
//   tavrel-screenshots OUTPUT_FOLDER
// It runs the real windows on a throw-away program folder, offscreen.
#include "app/StartUpUnit.h"
#include "app/ui/InterfaceKindsUnit.h"
#include "app/ui/MainFormUnit.h"
#include "app/ui/ProgramUnit.h"
#include "police/CVR100PoliceUnit.h"
#include "police/OptionUnit.h"
#include "police/ui/OptionFormUnit.h"
#include "settings/LogFileUnit.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace tavrel;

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
    // Any free port: the picture shows the window, not the port.
    std::ofstream(folder + "Option.ini") << "[SysOption]\r\nPolicePortNo=0\r\n";
    int rc = 0;
    {
        TStartUp startUp(folder);
        TCVR100Police police(folder, *PoliceOption, WriteLog,
                             [] { ShowReaderOptionDialog(MainForm); });
        InterfaceKind = 2;
        Police = &police;
        TMainForm form;
        MainForm = &form;
        form.show();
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

// Renders the main window and the reader settings dialog of the police
// interface into PNG files, for the README:
//   tavrel-screenshots OUTPUT_FOLDER
// It runs the real windows on a throw-away program folder, offscreen.
#include "app/StartUpUnit.h"
#include "app/ui/InterfaceKindsUnit.h"
#include "app/ui/MainFormUnit.h"
#include "police/CVR100PoliceUnit.h"
#include "police/ui/OptionFormUnit.h"

#include <QApplication>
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
        TCVR100Police police(folder, [] { ShowReaderOptionDialog(MainForm); });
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
        MainForm = nullptr;
    }
    std::filesystem::remove_all(folder);
    return rc;
}

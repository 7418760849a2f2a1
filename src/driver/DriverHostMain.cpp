// tavrel-driver-host: runs an encoder's or a member-card device's driver
// module on behalf of the interface, which starts it; a hang or a crash in
// the module then costs this process, never the server. It speaks on its
// standard input, which the server connects to a socket pair.
#include "common/HelperProcessUnit.h"
#include "driver/DriverModuleUnit.h"

int main(int argc, char** argv) {
    return tavrel::RunHelperMain(
        argc, argv, "tavrel-driver-host",
        "usage: tavrel-driver-host LIBRARY\n"
        "       tavrel-driver-host --help | --version\n"
        "  Runs the driver module LIBRARY for tavrel-interface or tavrel-admin,\n"
        "  which start it beside themselves; not meant to be run by hand.\n",
        tavrel::RunDriverHost);
}

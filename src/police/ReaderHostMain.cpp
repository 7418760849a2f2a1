// tavrel-reader-host: runs the reader vendor's library on behalf of the
// police interface, which starts it; a hang or a crash in the library then
// costs this process, never the server. It speaks on its standard input,
// which the server connects to a socket pair.
#include "common/HelperProcessUnit.h"
#include "police/ReaderHostUnit.h"

int main(int argc, char** argv) {
    return tavrel::RunHelperMain(
        argc, argv, "tavrel-reader-host",
        "usage: tavrel-reader-host LIBRARY\n"
        "       tavrel-reader-host --help | --version\n"
        "  Runs the ID-card reader library LIBRARY for tavrel-interface, which\n"
        "  starts it beside itself; not meant to be run by hand.\n",
        tavrel::RunReaderHost);
}

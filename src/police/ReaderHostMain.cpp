// tavrel-reader-host: runs the reader vendor's library on behalf of the
// police interface, which starts it; a hang or a crash in the library then
// costs this process, never the server. It speaks on its standard input and
// output, which the server connects to a socket pair.
#include "police/ReaderHostUnit.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: tavrel-reader-host LIBRARY\n"
                             "  Started by tavrel-interface; not meant to be run by hand.\n");
        return 64;
    }
    std::signal(SIGPIPE, SIG_IGN);
    return tavrel::RunReaderHost(argv[1], STDIN_FILENO);
}

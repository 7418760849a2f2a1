// The reader library driven alone, the way the police driver drives it: one
// whole card read after another (open, authenticate, read, six texts, close)
// from one thread, for a given time, through the reader helper process as
// the driver does (or in this process without --host). No police server
// answers more often, since the reader serves one read at a time; where the
// clients share the machine's cores with it, every server answers less
// (tavrel-baseline-reader shows how much less).
//
//   tavrel-readerbench --library FOLDER/libtermb.so [--host FOLDER/tavrel-reader-host]
//                      [--seconds 3]
#include "police/ReaderHostUnit.h"
#include "police/Termb.h"

#include <memory>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    std::string library;
    std::string host;
    double seconds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--library") == 0)
            library = argv[i + 1];
        else if (std::strcmp(argv[i], "--host") == 0)
            host = argv[i + 1];
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
    }
    if (library.empty() || seconds <= 0) {
        std::fprintf(stderr, "usage: tavrel-readerbench --library PATH [--seconds S]\n");
        return 64;
    }
    try {
        std::unique_ptr<tavrel::TReaderCalls> reader;
        tavrel::TReaderHost* helper = nullptr;
        if (host.empty()) {
            reader = std::make_unique<tavrel::TTermb>(library);
        } else {
            auto owned = std::make_unique<tavrel::TReaderHost>(host, library);
            helper = owned.get();
            reader = std::move(owned);
        }
        auto start = std::chrono::steady_clock::now();
        auto end = start + std::chrono::duration<double>(seconds);
        long reads = 0, cards = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (helper)
                helper->BeginRead(std::chrono::seconds(15));
            cards += reader->Read(1001).ReadContent == 1;
            ++reads;
        }
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("rps=%.1f reads=%ld cards=%ld\n", reads / elapsed, reads, cards);
        return cards == reads ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

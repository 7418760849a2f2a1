/*
 * Pins down how web origins are normalised and matched, and which Host values count as this
 * machine. One test feeds single entries to NormalOrigin, one runs a comma-separated list through
 * TOriginList::FromList and questions the result, and one puts host texts with and without a port
 * to NamesThisMachine. The tests share no state.
 */
#include "transport/web/WebOriginUnit.h"

#include <gtest/gtest.h>

using namespace tavrel;

TEST(WebOrigin, EntriesAreExactOriginsInTheFormBrowsersSend) {
    struct Case {
        const char* entry;
        const char* normal; // empty: refused
    } cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {" HTTPS://PMS.Example.com ", "https://pms.example.com"},
        {"http://localhost:80", "http://localhost"},
        {"https://pms.example:443", "https://pms.example"},
        {"http://[::1]:3000", "http://[::1]:3000"},
        {"*", ""},
        {"http://*.example.com", ""},
        {"null", ""},
        {"file://", ""},
        {"http://pms.example/", ""},
        {"http://pms.example/desk", ""},
        {"http://", ""},
        {"http://pms.example:0", ""},
        {"http://pms.example:65536", ""},
        {"http://user@pms.example", ""},
        {"ftp://pms.example", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormalOrigin(c.entry), c.normal) << c.entry;
}

TEST(WebOrigin, AListAllowsItsEntriesOnlyAndNamesWhatItLeftOut) {
    std::vector<std::string> rejected;
    // The empty item between the two commas is skipped without a mention in `rejected`. The https
    // entry loses its default port 443, so the short form matches below.
    TOriginList list =
        TOriginList::FromList("http://127.0.0.1:8080, *, https://PMS.example:443,,null", rejected);
    EXPECT_EQ(rejected, (std::vector<std::string>{"*", "null"}));
    EXPECT_TRUE(list.Allows("http://127.0.0.1:8080"));
    EXPECT_TRUE(list.Allows("https://pms.example"));
    // Another port, no port, another scheme or a longer host each miss: the whole origin must
    // match, not its beginning.
    for (const char* other : {"http://127.0.0.1:8081", "http://127.0.0.1", "https://127.0.0.1:8080",
                              "https://pms.example.evil", "null", "", "*"})
        EXPECT_FALSE(list.Allows(other)) << other;
    EXPECT_FALSE(TOriginList().Allows("http://127.0.0.1:8080")) << "empty: no page";
}

TEST(WebOrigin, OnlyNamesOfThisMachineAreAcceptedAsHost) {
    for (const char* host : {"127.0.0.1", "127.0.0.1:8890", "localhost", "LOCALHOST:8890", "[::1]",
                             "[::1]:8890", "127.1.2.3:80"})
        EXPECT_TRUE(NamesThisMachine(host)) << host;
    // A name that merely begins with localhost and a port that is no number are refused too.
    for (const char* host : {"", "pms.example", "evil.example:8890", "localhost.evil.example",
                             "8.8.8.8", "[2001:db8::1]:8890", "127.0.0.1:port"})
        EXPECT_FALSE(NamesThisMachine(host)) << host;
}

/*
 * Checks how a textual list of addresses and blocks becomes a filter, and which clients that
 * filter then admits. Each list goes through FromList, which hands back unusable entries in a
 * separate vector while the rest still take effect; Allows is then asked about single parsed
 * addresses. A filter built without a list is checked last.
 */
#include "transport/ClientFilterUnit.h"

#include <asio/ip/address.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tavrel;

TEST(ClientFilter, AllowsListedAddressesAndBlocks) {
    std::vector<std::string> rejected;
    TClientFilter filter = TClientFilter::FromList(
        " 192.168.1.20, 10.0.0.0/24 ,fe80::/10, ::1, 172.16.0.0/33, bogus, 1.2.3.4/x,,", rejected);
    EXPECT_EQ(rejected, (std::vector<std::string>{"172.16.0.0/33", "bogus", "1.2.3.4/x"}));
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {{"192.168.1.20", true}, {"192.168.1.21", false}, {"10.0.0.255", true},
                 {"10.0.1.0", false},    {"fe80::1", true},       {"fec0::1", false},
                 {"::1", true},          {"127.0.0.1", false},    {"::ffff:10.0.0.7", true}};
    for (const Case& c : cases)
        EXPECT_EQ(filter.Allows(asio::ip::make_address(c.address)), c.allowed) << c.address;

    // Each entry matches its own family only: the doors listen on IPv4, so an
    // IPv6 entry, the IPv4-mapped block included, lets no one in.
    struct Listed {
        const char* list;
        const char* address;
        bool allowed;
    } families[] = {
        {"127.0.0.1, ::/0", "127.0.0.2", false},   {"127.0.0.1, ::/0", "::ffff:127.0.0.2", false},
        {"127.0.0.1, ::/0", "127.0.0.1", true},    {"::ffff:0:0/96", "10.0.0.7", false},
        {"::ffff:10.0.0.7", "10.0.0.7", false},    {"::/0", "2001:db8::1", true},
        {"0.0.0.0/0", "2001:db8::1", false},       {"0.0.0.0/0", "203.0.113.9", true},
        {"10.0.0.7/32", "10.0.0.7", true},         {"10.0.0.7/32", "::ffff:10.0.0.7", true},
        {"10.0.0.7/32", "10.0.0.6", false},        {"2001:db8::1/128", "2001:db8::1", true},
        {"2001:db8::1/128", "2001:db8::2", false},
    };
    for (const Listed& c : families) {
        rejected.clear();
        TClientFilter listed = TClientFilter::FromList(c.list, rejected);
        // An entry that can match no IPv4 client is still well formed, so it must not be reported
        // as rejected.
        EXPECT_TRUE(rejected.empty()) << c.list;
        EXPECT_EQ(listed.Allows(asio::ip::make_address(c.address)), c.allowed)
            << c.list << " / " << c.address;
    }

    TClientFilter itself;
    EXPECT_TRUE(itself.Allows(asio::ip::make_address("127.0.0.1")));
    EXPECT_TRUE(itself.Allows(asio::ip::make_address("127.1.2.3")));
    EXPECT_TRUE(itself.Allows(asio::ip::make_address("::1")));
    EXPECT_FALSE(itself.Allows(asio::ip::make_address("203.0.113.9")));
}

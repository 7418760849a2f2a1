/*
 * Checks which addresses a client filter lets through, both built from a comma-separated list and
 * built with no list at all.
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
    // Blanks around entries and the empty entries at the end are no faults; a /33 is, as an IPv4
    // prefix ends at 32.
    EXPECT_EQ(rejected, (std::vector<std::string>{"172.16.0.0/33", "bogus", "1.2.3.4/x"}));
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {{"192.168.1.20", true}, {"192.168.1.21", false}, {"10.0.0.255", true},
                 {"10.0.1.0", false},    {"fe80::1", true},       {"fec0::1", false},
                 {"::1", true},          {"127.0.0.1", false},    {"::ffff:10.0.0.7", true}};
    for (const Case& c : cases)
        EXPECT_EQ(filter.Allows(asio::ip::make_address(c.address)), c.allowed) << c.address;

    TClientFilter itself;
    EXPECT_TRUE(itself.Allows(asio::ip::make_address("127.0.0.1")));
    EXPECT_TRUE(itself.Allows(asio::ip::make_address("127.1.2.3")));
    EXPECT_TRUE(itself.Allows(asio::ip::make_address("::1")));
    EXPECT_FALSE(itself.Allows(asio::ip::make_address("203.0.113.9")));
}

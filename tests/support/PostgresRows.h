#pragma once

#include <string>
#include <vector>

namespace tavrel::test {

// The rows of a query on the database at `uri`, shown as DoorlockFixture and
// the end-to-end tests show SQLite's: columns joined by "|", NULL as
// "<null>", date-times as "yyyy-MM-dd hh:mm:ss.zzz", Booleans as 1 and 0.
// Throws when the query fails.
std::vector<std::string> PostgresRows(const std::string& uri, const std::string& sql);

} // namespace tavrel::test

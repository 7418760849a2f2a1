/*
 * Runs one query on a connection of its own and returns each row as a line of text with the
 * columns joined by a bar, so tests can compare rows with plain strings. Nulls, booleans and
 * timestamps get a fixed form.
 */
#include "support/PostgresRows.h"

#include <libpq-fe.h>
#include <memory>
#include <stdexcept>

namespace tavrel::test {
namespace {

// PostgreSQL's fixed type numbers for boolean and for timestamp without time zone.
constexpr Oid BoolOid = 16;
constexpr Oid TimestampOid = 1114;

// PostgreSQL leaves out a zero fraction and trailing zeros of one.
std::string WithMilliseconds(std::string text) {
    size_t dot = text.find('.');
    if (dot == std::string::npos)
        return text + ".000";
    // Keeps the dot and three digits, padding or cutting: .5 becomes .500 and .123456 becomes
    // .123.
    text.resize(dot + 4, '0');
    return text;
}

} // namespace

std::vector<std::string> PostgresRows(const std::string& uri, const std::string& sql) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(
        PQconnectdb((uri + (uri.find('?') == std::string::npos ? "?" : "&") + "connect_timeout=10")
                        .c_str()),
        PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error(PQerrorMessage(connection.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()),
                                                         PQclear);
    // A statement that returns no result set, such as a plain update, throws as well; a select
    // without matches gives an empty list.
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error(PQerrorMessage(connection.get()));
    std::vector<std::string> rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        std::string row;
        for (int c = 0; c < PQnfields(result.get()); ++c) {
            if (c)
                row += "|";
            if (PQgetisnull(result.get(), r, c)) {
                row += "<null>";
                continue;
            }
            const char* value = PQgetvalue(result.get(), r, c);
            if (PQftype(result.get(), c) == BoolOid)
                row += value[0] == 't' ? '1' : '0';
            else if (PQftype(result.get(), c) == TimestampOid)
                row += WithMilliseconds(value);
            else
                row += value;
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace tavrel::test

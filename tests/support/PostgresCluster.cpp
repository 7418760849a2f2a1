#include "support/PostgresCluster.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <glob.h>
#include <libpq-fe.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace tavrel::test {
namespace {

// Gives an empty string for a missing file; for a port file, std::stoi then throws.
std::string ReadLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string NewFolder() {
    std::string pattern = "/tmp/tavrel-pg.XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern becomes the real path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder for the test cluster");
    return pattern;
}

} // namespace

PostgresCluster::PostgresCluster() : PostgresCluster(NewFolder(), true, "init") {}

PostgresCluster::PostgresCluster(std::string folder, bool owned, const char* make,
                                 const std::string& argument)
    : folder_(std::move(folder)), owned_(owned) {
    if (make) {
        try {
            Script(make, argument);
        } catch (...) {
            Script("remove");
            throw;
        }
    }
    port_ = static_cast<uint16_t>(std::stoi(ReadLine(folder_ + "/port")));
}

PostgresCluster::~PostgresCluster() {
    if (owned_) {
        try {
            Script("remove");
        } catch (...) {
        }
    }
}

PostgresCluster& PostgresCluster::Shared() {
    static std::unique_ptr<PostgresCluster> shared = [] {
        const char* file = std::getenv("TAVREL_PG_CLUSTER");
        std::string folder = file ? ReadLine(file) : std::string();
        // The borrowing constructor is private, out of reach of std::make_unique, hence the plain
        // new.
        if (!folder.empty())
            return std::unique_ptr<PostgresCluster>(new PostgresCluster(folder, false));
        return std::make_unique<PostgresCluster>();
    }();
    return *shared;
}

void PostgresCluster::Script(const std::string& command, const std::string& argument) const {
    std::string line = TAVREL_PG_CLUSTER_SCRIPT " " + command + " '" + folder_ + "'" +
                       (argument.empty() ? "" : " '" + argument + "'");
    if (std::system(line.c_str()) != 0)
        throw std::runtime_error("pg-cluster " + command + " failed");
}

std::string PostgresCluster::Uri(const std::string& name) const {
    return "postgresql://tavrel@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

std::string PostgresCluster::Unhurried(const std::string& uri) {
    return uri + "?options=-c%20statement_timeout%3D60s%20-c%20lock_timeout%3D60s"
                 "%20-c%20idle_in_transaction_session_timeout%3D60s";
}

std::string PostgresCluster::NewDatabase() {
    static std::atomic<int> next{0};
    // The process number keeps apart programs that share a cluster, the counter the calls within
    // one: t4242_0, then t4242_1.
    std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(next++);
    PGconn* admin = PQconnectdb(
        ("postgresql://tavrel@127.0.0.1:" + std::to_string(port_) + "/postgres?connect_timeout=10")
            .c_str());
    // Owned before the status is checked, because a failed connection must be released with
    // PQfinish too.
    std::unique_ptr<PGconn, decltype(&PQfinish)> owner(admin, PQfinish);
    if (PQstatus(admin) != CONNECTION_OK)
        throw std::runtime_error(std::string("test cluster: ") + PQerrorMessage(admin));
    std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexec(admin, ("create database " + name).c_str()), PQclear);
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        throw std::runtime_error(std::string("test cluster: ") + PQerrorMessage(admin));
    return Uri(name);
}

bool PostgresCluster::CanMakeStandby() {
    glob_t found{};
    bool any = ::glob("/usr/lib/postgresql/*/bin/pg_basebackup", 0, nullptr, &found) == 0;
    ::globfree(&found);
    return any;
}

std::unique_ptr<PostgresCluster> PostgresCluster::StandbyOf(const PostgresCluster& primary) {
    return std::unique_ptr<PostgresCluster>(
        new PostgresCluster(NewFolder(), true, "standby", primary.folder_));
}

void PostgresCluster::Promote() {
    Script("promote");
}

void PostgresCluster::Crash() {
    Script("crash");
}

void PostgresCluster::Stop() {
    Script("stop");
}

void PostgresCluster::Start() {
    Script("start");
}

} // namespace tavrel::test

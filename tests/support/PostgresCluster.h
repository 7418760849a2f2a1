#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tavrel::test {

// A real PostgreSQL server for the tests, made by tests/support/pg-cluster:
// trust authentication, 127.0.0.1 only, removed at the end.
class PostgresCluster {
public:
    // A cluster of this object's own, for a test that stops its server.
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // The cluster that ctest's fixture started (its folder named in the file
    // that TAVREL_PG_CLUSTER names), or else one of this process's own.
    static PostgresCluster& Shared();

    // A new, empty database; its connection URI, without tables.
    std::string NewDatabase();
    // The URI of the database `name`.
    std::string Uri(const std::string& name) const;
    // `uri` (without options of its own) with the server's bounds raised
    // through the connection text's options, as a site may raise them: for
    // a test that does not test them, so that a machine busy with a build
    // beside the tests does not make a statement, a lock wait or an idle
    // transaction run out.
    static std::string Unhurried(const std::string& uri);
    void Stop();
    void Start();
    uint16_t Port() const { return port_; }

    // Whether the server's programs can make a standby (pg_basebackup).
    static bool CanMakeStandby();
    // A streaming standby of `primary`, started, from a base backup of it.
    static std::unique_ptr<PostgresCluster> StandbyOf(const PostgresCluster& primary);
    // The standby becomes the primary.
    void Promote();
    // Stopped at once, as a power cut would stop it.
    void Crash();

private:
    // Made by the script's command `make` (with `argument`), unless none.
    PostgresCluster(std::string folder, bool owned, const char* make = nullptr,
                    const std::string& argument = {});
    void Script(const std::string& command, const std::string& argument = {}) const;

    std::string folder_;
    bool owned_ = true;
    uint16_t port_ = 0;
};

} // namespace tavrel::test

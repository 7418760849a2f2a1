#pragma once

#include "support/LoopbackListener.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::test {

// A stranger's PostgreSQL server on 127.0.0.1: it asks every client for its
// password in clear text and keeps what comes, then refuses the login. It
// shows whether a program sends a password where it should not.
class PasswordCatcher {
public:
    PasswordCatcher();
    PasswordCatcher(const PasswordCatcher&) = delete;
    PasswordCatcher& operator=(const PasswordCatcher&) = delete;

    uint16_t Port() const { return listener_.Port(); }
    // Connections accepted so far.
    int Connections() const { return connections_; }
    // The passwords received, in order.
    std::vector<std::string> Passwords() const;

private:
    void Serve(int client);

    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    std::vector<std::string> passwords_;
    // Last: it hands connections over from its start on.
    LoopbackListener listener_;
};

// An environment variable set (or, with nullopt, unset) for the object's
// lifetime, for libpq's own variables such as PGPASSFILE; the value before is
// restored at the end.
class EnvironmentValue {
public:
    EnvironmentValue(std::string name, const std::optional<std::string>& value);
    ~EnvironmentValue();
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

} // namespace tavrel::test

#include "support/PasswordCatcher.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrel::test {

namespace {

// Protocol 3.0's startup codes, and the requests that may come before it.
constexpr uint32_t StartupCode = 196608;
constexpr uint32_t SslRequestCode = 80877103;
constexpr uint32_t GssRequestCode = 80877104;
constexpr uint32_t CleartextPassword = 3;

bool ReadAll(int fd, void* data, size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, at, size, 0);
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ReadUint32(int fd, uint32_t& value) {
    if (!ReadAll(fd, &value, sizeof value))
        return false;
    value = ntohl(value);
    return true;
}

std::string Uint32(uint32_t value) {
    value = htonl(value);
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The body of a message whose length (its own four bytes included) was read.
bool ReadBody(int fd, uint32_t length, std::string& body) {
    if (length < 4 || length > 65536)
        return false;
    body.resize(length - 4);
    return ReadAll(fd, body.data(), body.size());
}

} // namespace

PasswordCatcher::PasswordCatcher()
    : listener_("password catcher", [this](int client) {
          ++connections_;
          // A client that stops talking does not hold the test.
          timeval bound{5, 0};
          ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
          Serve(client);
          ::close(client);
      }) {}

std::vector<std::string> PasswordCatcher::Passwords() const {
    std::lock_guard<std::mutex> guard(lock_);
    return passwords_;
}

// One client at a time: libpq connects, is asked for its password and
// refused, before it tries anything else.
void PasswordCatcher::Serve(int client) {
    std::string body;
    for (;;) {
        uint32_t length = 0;
        if (!ReadUint32(client, length) || !ReadBody(client, length, body) || body.size() < 4)
            return;
        uint32_t code = 0;
        std::memcpy(&code, body.data(), sizeof code);
        code = ntohl(code);
        if (code == StartupCode)
            break;
        // No TLS and no GSSAPI here: the client may go on in clear or leave.
        if ((code != SslRequestCode && code != GssRequestCode) || !SendAll(client, "N"))
            return;
    }
    if (!SendAll(client, "R" + Uint32(8) + Uint32(CleartextPassword)))
        return;
    char type = 0;
    uint32_t length = 0;
    if (!ReadAll(client, &type, 1) || type != 'p' || !ReadUint32(client, length) ||
        !ReadBody(client, length, body))
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        passwords_.push_back(body.substr(0, body.find('\0')));
    }
    std::string error = std::string("SFATAL") + '\0' + "C28P01" + '\0' +
                        "Mpassword authentication failed" + '\0' + '\0';
    SendAll(client, "E" + Uint32(static_cast<uint32_t>(4 + error.size())) + error);
}

EnvironmentValue::EnvironmentValue(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    if (const char* before = std::getenv(name_.c_str()))
        saved_ = before;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

EnvironmentValue::~EnvironmentValue() {
    if (saved_)
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

} // namespace tavrel::test

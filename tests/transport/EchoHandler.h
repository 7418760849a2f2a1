#pragma once

// The handler the request server's tests (raw port and web door) run behind:
// it shows what reached it and can hold a request, fail or answer big.
#include "common/LogSink.h"
#include "transport/request/MessageHandlerUnit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::test {

// Answers "[" + request + "]"; "throw" in it makes it fail; "wait" holds it until
// the test lets it go; "big" answers more than the socket buffers of both
// ends hold.
struct EchoState {
    std::atomic<int> calls{0};
    // Answers that did not reach their client, as the handler was told.
    std::atomic<int> undelivered{0};
    // Counted as the handler's last touch of this state, so that a test can
    // wait for a handler the server no longer waits for.
    std::atomic<int> finished{0};
    std::mutex lock;
    std::condition_variable changed;
    int waiting = 0;
    bool release = false;
    // Connections a "keep" request left for the test to answer.
    std::vector<std::shared_ptr<TConnection>> kept;

    void Release() {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
    }
    bool WaitForWaiting(int n) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return waiting >= n; });
    }
};

// Larger than the most a loopback connection buffers on both ends together
// when the client keeps a small receive buffer.
inline std::string BigAnswer() {
    return std::string(8 << 20, 'x');
}

class EchoHandler : public tavrel::TMessageHandler {
public:
    explicit EchoHandler(EchoState& state) : state_(state) {}
    void HandleRequest(TConnection& connection, const TRequest& read) override {
        const std::string& request = read.Text();
        ++state_.calls;
        if (request.find("throw") != std::string::npos)
            throw std::runtime_error("handler failed");
        if (request == "keep" || request == "dev-keep") {
            std::lock_guard<std::mutex> guard(state_.lock);
            state_.kept.push_back(connection.Keep());
            state_.changed.notify_all();
            return;
        }
        if (request.find("wait") != std::string::npos) {
            std::unique_lock<std::mutex> guard(state_.lock);
            ++state_.waiting;
            state_.changed.notify_all();
            state_.changed.wait(guard, [&] { return state_.release; });
        }
        if (request.find("big") != std::string::npos) {
            SendText(connection, BigAnswer(), [&state = state_] { ++state.undelivered; });
            ++state_.finished;
            return;
        }
        // "fail" in a request: the device did not do what was asked.
        connection.Report({request.find("fail") == std::string::npos, "done: " + request});
        SendText(connection, "[" + request + "]");
        ++state_.finished;
    }

private:
    EchoState& state_;
};

inline std::string Answer(const std::string& text) {
    return "[" + text + "]" + std::string(1, '\0');
}

// The lines a server logged, for a test to look through.
struct EchoLog {
    std::mutex lock;
    std::vector<std::string> lines;

    tavrel::TLogSink Sink() {
        return [this](std::string_view line) {
            std::lock_guard<std::mutex> guard(lock);
            lines.emplace_back(line);
        };
    }
    size_t LinesWith(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
};

} // namespace tavrel::test

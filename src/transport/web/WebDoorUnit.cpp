/*
 * Runs the web door's state on a thread of its own and stops it in stages. Activate binds the port
 * on the caller's thread, so a failure is thrown there, and only then starts the thread; from then
 * on a stop reaches the state as work posted to its I/O context.
 */
#include "transport/web/WebDoorUnit.h"

#include "transport/web/WebDoorStateUnit.h"

#include <boost/asio/post.hpp>
#include <stdexcept>

namespace tavrel {

namespace net = boost::asio;
using std::chrono::steady_clock;

TWebDoor::TWebDoor(TServe serve, std::shared_ptr<TLogLimiter> log, TWebDoorSetup setup)
    : state_(std::make_shared<TWebDoorState>(std::move(serve), std::move(log), std::move(setup))) {}

TWebDoor::~TWebDoor() {
    Deactivate(steady_clock::now());
}

void TWebDoor::Activate(uint16_t port) {
    try {
        port_ = state_->Listen(port);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("无法在端口 " + std::to_string(port) +
                                 " 上监听: " + e.code().message());
    }
    // Keeps io.run() from returning when nothing is pending; Deactivate lets it go.
    state_->keepRunning.emplace(state_->io.get_executor());
    state_->Accept();
    thread_ = std::thread([state = state_] { state->io.run(); });
}

std::size_t TWebDoor::RequestsDue() const {
    return state_->RequestsDue();
}

void TWebDoor::StopTaking() {
    if (thread_.joinable())
        net::post(state_->io, [state = state_] { state->StopTaking(); });
}

void TWebDoor::Deactivate(steady_clock::time_point deadline) {
    // Makes a second call harmless, such as the destructor's after an explicit stop. Must not run
    // on the door's own thread, which could not join itself.
    if (!thread_.joinable())
        return;
    StopTaking();
    state_->WaitNoneDue(deadline);
    net::post(state_->io, [state = state_] {
        state->CloseAll();
        state->io.stop();
    });
    state_->keepRunning.reset();
    thread_.join();
}

} // namespace tavrel

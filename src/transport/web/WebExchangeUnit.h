#pragma once

// Internal to the web door: included by transport's own units only.

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrel {

// One request on its way through the raw port's path: the door's end of the
// socket pair. It writes the request with its NUL and reads until the
// server ends the pair; an answer is whatever came, without its NUL, and
// nothing (or a cut-off answer) means closed unanswered.
class TExchange : public std::enable_shared_from_this<TExchange> {
public:
    using TDone = std::function<void(std::optional<std::string> answer)>;

    explicit TExchange(boost::asio::io_context& io) : socket_(io) {}

    // The server's end. Throws std::system_error when no pair can be made.
    int Open();
    void Start(std::string request, TDone done);
    // The page is gone: its end closes, so that a request still waiting
    // for the device is a gone client's, and nobody is told of the answer.
    void Abandon();

private:
    void Finish(boost::system::error_code ec);

    boost::asio::local::stream_protocol::socket socket_;
    std::string request_;
    std::string answer_;
    TDone done_;
};

} // namespace tavrel

/*
 * Carries one request over a local socket pair and reports its answer at most once. Open must come
 * before Start, which writes the request and then reads until the other end closes. Each pending
 * operation holds a share of the exchange.
 */
#include "transport/web/WebExchangeUnit.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <sys/socket.h>
#include <system_error>

namespace tavrel {

namespace net = boost::asio;
using boost::system::error_code;

int TExchange::Open() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    socket_.assign(net::local::stream_protocol(), fds[0]);
    return fds[1];
}

void TExchange::Start(std::string request, TDone done) {
    request_ = std::move(request);
    request_.push_back('\0');
    done_ = std::move(done);
    net::async_write(socket_, net::buffer(request_),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                         self->request_ = {};
                         if (ec)
                             return self->Finish(ec);
                         net::async_read(self->socket_, net::dynamic_buffer(self->answer_),
                                         [self](error_code ec, std::size_t) { self->Finish(ec); });
                     });
}

void TExchange::Abandon() {
    done_ = nullptr;
    error_code ignored;
    socket_.close(ignored);
}

void TExchange::Finish(error_code ec) {
    // After Abandon the cancelled operation still ends here, and finds nobody to tell.
    if (!done_)
        return;
    TDone done = std::exchange(done_, nullptr);
    error_code ignored;
    socket_.close(ignored);
    std::optional<std::string> answer;
    // End of stream is the good ending, as this read has no other stop. "ok" with its NUL gives
    // "ok", a lone NUL an empty answer, and "ok" without a NUL none.
    if (ec == net::error::eof && !answer_.empty() && answer_.back() == '\0') {
        answer_.pop_back();
        answer = std::move(answer_);
    }
    done(std::move(answer));
}

} // namespace tavrel

#pragma once

// Internal to the web door: included by transport's own units only.

#include <boost/asio/async_result.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <functional>
#include <memory>
#include <utility>

namespace tavrel {

// What lies beneath a WebSocket stream of the web door: the connection's
// socket, owned by its session, which keeps it while no stream exists.
// It tells the session what it needs to know to let the stream go between
// messages: whether the read the stream waits on would fill its read buffer
// from the start (so that the buffer holds nothing), and whether a write is
// on its way. It can also pretend to send, so that a stream made afresh for
// a connection whose handshake is long done can be brought to the open
// state by the library's own handshake.
class TWebSocketLayer {
public:
    using TSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                                     boost::asio::io_context::executor_type>;
    using executor_type = TSocket::executor_type;

    // Shared with the operations on the socket, which may end after the
    // stream that started them.
    struct TState {
        // The start and size of the stream's read buffer: where its first
        // read, made while the buffer was new and empty, put the bytes, and
        // how many it could take. The buffer is a ring, so a read that
        // starts there may still follow bytes held at its end; only one
        // that may fill it whole finds it empty.
        const void* bufferStart = nullptr;
        std::size_t bufferSize = 0;
        bool reading = false;
        bool readAtStart = false;
        int writing = 0;
        bool pretendWrites = false;
        // Runs each time the stream starts a read.
        std::function<void()> readStarted;
    };

    TWebSocketLayer(TSocket& socket, std::shared_ptr<TState> state)
        : socket_(&socket), state_(std::move(state)) {}

    executor_type get_executor() noexcept { return socket_->get_executor(); }

    // Whether the stream waits on a read into its empty read buffer.
    bool ReadingIntoEmptyBuffer() const { return state_->reading && state_->readAtStart; }
    bool Writing() const { return state_->writing != 0; }
    // While on, writes are reported done and nothing is sent.
    void PretendWrites(bool on) { state_->pretendWrites = on; }

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::system::error_code, std::size_t)>(
            [this](auto done, const MutableBuffers& buffers) {
                const void* at = (*boost::asio::buffer_sequence_begin(buffers)).data();
                std::size_t size = boost::asio::buffer_size(buffers);
                if (!state_->bufferStart) {
                    state_->bufferStart = at;
                    state_->bufferSize = size;
                }
                state_->reading = true;
                state_->readAtStart = at == state_->bufferStart && size == state_->bufferSize;
                socket_->async_read_some(
                    buffers, [state = state_, done = std::move(done)](boost::system::error_code ec,
                                                                      std::size_t n) mutable {
                        state->reading = false;
                        done(ec, n);
                    });
                if (state_->readStarted)
                    state_->readStarted();
            },
            handler, buffers);
    }

    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::system::error_code, std::size_t)>(
            [this](auto done, const ConstBuffers& buffers) {
                if (state_->pretendWrites) {
                    boost::asio::post(
                        get_executor(),
                        [done = std::move(done), n = boost::asio::buffer_size(buffers)]() mutable {
                            done(boost::system::error_code(), n);
                        });
                    return;
                }
                ++state_->writing;
                socket_->async_write_some(
                    buffers, [state = state_, done = std::move(done)](boost::system::error_code ec,
                                                                      std::size_t n) mutable {
                        --state->writing;
                        done(ec, n);
                    });
            },
            handler, buffers);
    }

    // The library closes the socket when its peer timed out.
    friend void beast_close_socket(TWebSocketLayer& layer) {
        boost::system::error_code ignored;
        layer.socket_->close(ignored);
    }

    // The closing handshake ends as on a plain socket.
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, TWebSocketLayer& layer,
                               Handler&& handler) {
        boost::beast::websocket::async_teardown(role, *layer.socket_,
                                                std::forward<Handler>(handler));
    }

private:
    TSocket* socket_;
    std::shared_ptr<TState> state_;
};

} // namespace tavrel

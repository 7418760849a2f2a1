#include "transport/web/WebSocketSessionUnit.h"

#include "transport/request/FramingUnit.h"
#include "transport/web/ExactAllocatorUnit.h"
#include "transport/web/WebExchangeUnit.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket.hpp>

namespace tavrel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view WebSocketDoor = "WebSocket";
// Requests of one WebSocket on their way at once; beyond them the session
// reads no further message until an answer went out.
constexpr std::size_t InFlightLimit = 8;
// Answers go out in frames of this size.
constexpr std::size_t WriteBufferBytes = 512;

// A stream that is in use: a page that is still there answers the pings;
// one that vanished without a close does not, and its connection ends.
websocket::stream_base::timeout InUse(const TWebDoorSetup& setup) {
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = setup.requestRead;
    timeout.idle_timeout = setup.requestRead;
    timeout.keep_alive_pings = true;
    return timeout;
}

// The upgrade request a page sends, for a stream made afresh.
const http::request<http::empty_body>& MadeUpUpgrade() {
    static const http::request<http::empty_body> request = [] {
        http::request<http::empty_body> r(http::verb::get, "/", 11);
        r.set(http::field::host, "localhost");
        r.set(http::field::upgrade, "websocket");
        r.set(http::field::connection, "Upgrade");
        r.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        r.set(http::field::sec_websocket_version, "13");
        return r;
    }();
    return request;
}

} // namespace

TWebSocketSession::TWebSocketSession(TWebDoorState& door, TWebSocket socket, TConnectionSlot slot)
    : door_(door), socket_(std::move(socket)), slot_(std::move(slot)) {}

void TWebSocketSession::NewStream() {
    auto layer = std::make_shared<TWebSocketLayer::TState>();
    layer->readStarted = [weak = weak_from_this(), &io = door_.io] {
        net::post(io, [weak] {
            if (auto self = weak.lock())
                self->TryPark();
        });
    };
    ws_ = std::make_unique<TStream>(socket_, std::move(layer));
    ws_->set_option(InUse(door_.setup));
    ws_->read_message_max(MaxRequestLength);
    ws_->write_buffer_bytes(WriteBufferBytes);
}

void TWebSocketSession::Accept(const TWebDoorState::TRequestMessage& request) {
    NewStream();
    opening_ = true;
    ws_->async_accept(request, [self = shared_from_this()](error_code ec) {
        self->Opened(ec, [session = self.get()] { session->Read(); });
    });
}

void TWebSocketSession::Opened(error_code ec, std::function<void()> then) {
    opening_ = false;
    ws_->next_layer().PretendWrites(false);
    if (ec)
        return Close();
    if (stopping_ && pending_.empty())
        return CloseWith(websocket::close_code::going_away);
    if (then)
        then();
}

void TWebSocketSession::StopTaking() {
    stopping_ = true;
    // A handshake or a parking on its way sees to it when it ends.
    if (opening_ || parking_)
        return;
    if (parked_) {
        Unpark();
        return Resume(nullptr);
    }
    if (pending_.empty())
        CloseWith(websocket::close_code::going_away);
}

void TWebSocketSession::Close() {
    AbandonAll();
    parked_ = false;
    error_code ignored;
    socket_.close(ignored);
}

void TWebSocketSession::Read() {
    if (pending_.size() >= InFlightLimit || closing_)
        return;
    reading_ = true;
    ws_->async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
        self->reading_ = false;
        self->OnMessage(ec);
    });
}

void TWebSocketSession::OnMessage(error_code ec) {
    if (parking_) {
        parking_ = false;
        if (ec == net::error::operation_aborted && !closing_)
            return Park();
        // Bytes came first: the stream stays.
        ws_->set_option(InUse(door_.setup));
    }
    if (ec) {
        // A close, a reset, a silent peer, a message too large or no UTF-8:
        // the library has ended the WebSocket, and whatever still waits is
        // a gone client's.
        AbandonAll();
        return;
    }
    if (!ws_->got_text()) {
        buffer_.clear();
        CloseWith(websocket::close_code::unknown_data);
        return;
    }
    if (stopping_) {
        CloseWith(websocket::close_code::going_away);
        return;
    }
    std::string request = beast::buffers_to_string(buffer_.data());
    buffer_ = beast::flat_buffer();
    auto pending = std::make_shared<TPending>();
    pending->exchange = door_.NewExchange(WebSocketDoor);
    if (!pending->exchange) {
        CloseWith(websocket::close_code::try_again_later);
        return;
    }
    pending->due = door_.Due();
    pending_.push_back(pending);
    pending->exchange->Start(std::move(request), [self = shared_from_this(),
                                                  pending](std::optional<std::string> answer) {
        pending->result = std::move(answer);
        self->SendReady();
    });
    Read();
}

void TWebSocketSession::SendReady() {
    if (writing_ || closing_ || pending_.empty() || !pending_.front()->result)
        return;
    std::shared_ptr<TPending> front = pending_.front();
    if (!*front->result) {
        // What the raw port closes without an answer ends the WebSocket:
        // nothing is made up in its place.
        CloseWith(websocket::close_code::internal_error);
        return;
    }
    writing_ = true;
    ws_->text(true);
    ws_->async_write(net::buffer(**front->result),
                     [self = shared_from_this(), front](error_code ec, std::size_t) {
                         self->writing_ = false;
                         self->pending_.erase(self->pending_.begin());
                         if (ec)
                             return self->AbandonAll();
                         if (self->closing_)
                             return self->SendClose();
                         if (self->stopping_ && self->pending_.empty())
                             return self->CloseWith(websocket::close_code::going_away);
                         self->SendReady();
                         if (!self->reading_)
                             self->Read();
                         self->TryPark();
                     });
}

void TWebSocketSession::CloseWith(websocket::close_code code) {
    if (closing_)
        return;
    closing_ = true;
    closeCode_ = code;
    AbandonAll();
    if (!writing_)
        SendClose(); // else once the write is done
}

void TWebSocketSession::SendClose() {
    ws_->async_close(closeCode_, [self = shared_from_this()](error_code) {
        error_code ignored;
        self->socket_.close(ignored);
    });
}

void TWebSocketSession::AbandonAll() {
    for (const std::shared_ptr<TPending>& pending : pending_)
        pending->exchange->Abandon();
    // The answer being written stays until its write is done.
    pending_.erase(pending_.begin() + (writing_ && !pending_.empty() ? 1 : 0), pending_.end());
}

// Parks when the page has nothing on its way and the stream holds none of
// its bytes: the read the stream waits on is the one for the next frame's
// header, into its empty buffer. That read is cancelled; whatever came
// before the cancel is read as usual, and the session tries again.
void TWebSocketSession::TryPark() {
    if (!ws_ || !reading_ || parking_ || opening_ || writing_ || closing_ || stopping_ ||
        !pending_.empty())
        return;
    const TWebSocketLayer& layer = ws_->next_layer();
    if (!layer.ReadingIntoEmptyBuffer() || layer.Writing() || !ws_->is_message_done())
        return;
    parking_ = true;
    // Nor may the library start a ping of its own meanwhile.
    ws_->set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                    websocket::stream_base::none(), false});
    error_code ignored;
    socket_.cancel(ignored);
}

// The stream is let go; the session waits for the page's next bytes, and
// pings it, as the stream would, once it was silent half the read bound.
void TWebSocketSession::Park() {
    if (stopping_) {
        ws_.reset();
        return Resume(nullptr);
    }
    parked_ = true;
    // What the parked session keeps is allocated before the stream is
    // freed, so that it does not cut up the stream's block, which the next
    // stream can then take whole.
    door_.WatchIdle(weak_from_this(), ++parkings_);
    socket_.async_wait(
        TWebSocket::wait_read,
        ExactlyAllocated([self = shared_from_this()](error_code ec) { self->OnReadable(ec); }));
    ws_.reset();
    buffer_ = beast::flat_buffer();
}

void TWebSocketSession::Unpark() {
    parked_ = false;
    error_code ignored;
    socket_.cancel(ignored);
}

void TWebSocketSession::Resume(std::function<void()> then) {
    NewStream();
    opening_ = true;
    ws_->next_layer().PretendWrites(true);
    ws_->async_accept(MadeUpUpgrade(),
                      [self = shared_from_this(), then = std::move(then)](error_code ec) mutable {
                          self->Opened(ec, std::move(then));
                      });
}

void TWebSocketSession::OnReadable(error_code ec) {
    if (!parked_)
        return;
    if (ec)
        return Close();
    parked_ = false;
    pinged_ = false;
    Resume([this] { Read(); });
}

void TWebSocketSession::Idle(std::uint32_t ticket) {
    if (!parked_ || ticket != parkings_)
        return;
    // Silent since its ping: gone without a close.
    if (pinged_)
        return Close();
    Unpark();
    pinged_ = true;
    Resume([this] {
        ws_->async_ping({}, [self = shared_from_this()](error_code ec) {
            if (ec)
                return self->AbandonAll();
            // A stop meanwhile closes the stream itself.
            if (!self->closing_)
                self->Park();
        });
    });
}

} // namespace tavrel

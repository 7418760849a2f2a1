#pragma once

// Internal to the web door: included by transport's own units only.

#include "transport/ConnectionSlotUnit.h"
#include "transport/web/WebDoorStateUnit.h"
#include "transport/web/WebSessionUnit.h"
#include "transport/web/WebSocketLayerUnit.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrel {

class TExchange;

// A WebSocket: each text message one request, the answers sent in the order
// of the requests.
//
// A page that is idle between messages costs its socket and this record
// only, as a raw client that sent nothing does: with no request on its way,
// nothing being written and no byte of the page held by the library, the
// library's stream (kilobytes, its read buffer inline) is let go and the
// session waits for the socket to become readable. When bytes come, or the
// page is due a ping, a new stream is made and brought to the open state by
// the library's own handshake on a made-up upgrade request whose answer is
// not sent; the real one went out when the page connected. Compression is
// never offered, so no stream holds state of the page's earlier messages.
class TWebSocketSession final : public TWebSession,
                                public std::enable_shared_from_this<TWebSocketSession> {
public:
    TWebSocketSession(TWebDoorState& door, TWebSocket socket, TConnectionSlot slot);

    // Shakes hands on the upgrade request its HTTP session read.
    void Accept(const TWebDoorState::TRequestMessage& request);
    void StopTaking() override;
    void Close() override;
    void Idle(std::uint32_t ticket) override;
    std::shared_ptr<TWebSession> Share() override { return shared_from_this(); }

private:
    using TStream = boost::beast::websocket::stream<TWebSocketLayer, false>;
    struct TPending {
        std::shared_ptr<TExchange> exchange;
        std::optional<std::optional<std::string>> result;
        std::shared_ptr<void> due;
    };

    void NewStream();
    void Opened(boost::system::error_code ec, std::function<void()> then);
    void Read();
    void OnMessage(boost::system::error_code ec);
    void SendReady();
    void CloseWith(boost::beast::websocket::close_code code);
    void SendClose();
    void AbandonAll();

    void TryPark();
    void Park();
    void Unpark();
    void Resume(std::function<void()> then);
    void OnReadable(boost::system::error_code ec);

    TWebDoorState& door_;
    TWebSocket socket_;
    TConnectionSlot slot_;
    // Declared after the socket, so that it goes first.
    std::unique_ptr<TStream> ws_;
    boost::beast::flat_buffer buffer_;
    std::vector<std::shared_ptr<TPending>> pending_;
    bool opening_ = false;
    bool reading_ = false;
    bool writing_ = false;
    bool stopping_ = false;
    bool closing_ = false;
    bool parking_ = false;
    bool parked_ = false;
    // Pinged while parked and silent since.
    bool pinged_ = false;
    // Which parking an idle watch was set for.
    std::uint32_t parkings_ = 0;
    boost::beast::websocket::close_code closeCode_ = boost::beast::websocket::close_code::normal;
};

} // namespace tavrel

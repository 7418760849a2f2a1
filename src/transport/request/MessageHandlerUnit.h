#pragma once

#include "transport/request/RequestXmlUnit.h"
#include "transport/request/ServerStatusUnit.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavrel {

// The main window's log view, as the core sees it: only the server's start
// and stop lines go there.
class TLogView {
public:
    virtual ~TLogView() = default;
    virtual void AddLine(const std::string& line) = 0;
};

// One accepted connection, as a handler sees it.
class TConnection {
public:
    virtual ~TConnection() = default;
    // Hands every byte on to be sent as the client reads, or throws when
    // the client is gone. Never waits for the client.
    virtual void Write(std::string_view bytes) = 0;
    // `report` runs once, on whatever thread finds it out, when bytes
    // written do not reach the client after all: it did not take them in
    // time, or left. Where nothing is ever kept back it never runs.
    virtual void WhenUndelivered(std::function<void()> report) { (void)report; }
    // Keeps the connection past HandleMessage, for an answer that can only
    // be given later (once the rows it reports are committed, say): the
    // connection ends when the last copy of the handle is dropped, and a
    // server stopping waits for it as for a running request. Null where the
    // connection cannot be kept; the answer is then given at once.
    virtual std::shared_ptr<TConnection> Keep() { return nullptr; }
    // What the handler made of the request, for the server's status: called
    // once the answer is decided, before it is sent.
    virtual void Report(TRequestOutcome outcome) { (void)outcome; }
    // The door the request came through, for the log: empty for the raw
    // port, else the web door's name for it.
    virtual std::string_view Door() const { return {}; }
};

// What a log line about a request adds to say which door it came through:
// nothing for the raw port.
inline std::string ThroughDoor(std::string_view door) {
    return door.empty() ? std::string() : "（" + std::string(door) + "）";
}

// What every interface kind's request handler offers the request server. One
// handler is made for each connection and freed when the request is done.
class TMessageHandler {
public:
    TMessageHandler() = default;
    virtual ~TMessageHandler() = default;
    TMessageHandler(const TMessageHandler&) = delete;
    TMessageHandler& operator=(const TMessageHandler&) = delete;

    // Handles the request completely, the response included; a failure leaves
    // by an exception, and the connection is then closed without a response.
    // The server reads the XML once, to route the request, and hands it over
    // read.
    virtual void HandleRequest(TConnection& connection, const TRequest& request) = 0;
    // The same for a request text not read yet.
    void HandleMessage(TConnection& connection, const std::string& request) {
        HandleRequest(connection, TRequest(request));
    }

protected:
    // The head of the log line of the request as received: "收到消息: " for
    // the raw port, with the door named for a web door's.
    static std::string ReceivedLine(const TConnection& connection);
    // Encodes the response, ends it with one NUL and writes it in one block.
    // A failed write is dropped (the peer may have gone, and nothing
    // retries). `undelivered`, for a caller who must log what the client
    // never learnt, runs once if the answer does not reach the client: at
    // once when the write fails, or later, on another thread, when the
    // client does not take it in time.
    static void SendText(TConnection& connection, std::string_view response,
                         std::function<void()> undelivered = {});
};

} // namespace tavrel

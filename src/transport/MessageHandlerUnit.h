#pragma once

#include "transport/RequestXmlUnit.h"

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
    // Sends every byte or throws.
    virtual void Write(std::string_view bytes) = 0;
    // Keeps the connection past HandleMessage, for an answer that can only
    // be given later (once the rows it reports are committed, say): the
    // connection ends when the last copy of the handle is dropped, and a
    // server stopping waits for it as for a running request. Null where the
    // connection cannot be kept; the answer is then given at once.
    virtual std::shared_ptr<TConnection> Keep() { return nullptr; }
};

// What every interface kind's request handler offers the request server. One
// handler is made for each connection and freed when the request is done.
class TMessageHandler {
public:
    // Handlers keep the log view but write nothing to it.
    explicit TMessageHandler(TLogView* logView) : LogView(logView) {}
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
    // Encodes the response, ends it with one NUL and writes it in one block.
    // A failed write is dropped (the peer may have gone, and nothing
    // retries); false tells the caller, who may have to log what the client
    // never learnt.
    static bool SendText(TConnection& connection, std::string_view response);

    TLogView* LogView;
};

} // namespace tavrel

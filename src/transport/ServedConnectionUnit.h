#pragma once

#include "transport/MessageHandlerUnit.h"
#include "transport/OpenConnectionUnit.h"

#include <functional>
#include <memory>
#include <string_view>

namespace tavrel {

class TWorkerQueue;

// A connection from the moment a worker takes its request until its answer
// is handed on to be sent and closed: one shared handle. The worker holds
// one copy while the handler runs; TConnection::Keep gives the handler
// more. Whichever copy is dropped last finishes the connection (its answer
// goes to the I/O thread, the connection on to its close), and until then
// it counts as a running request of its queue, so that a stop waits for it.
class TServedConnection final : public TConnection,
                                public std::enable_shared_from_this<TServedConnection> {
public:
    TServedConnection(TOpenConnection connection, std::shared_ptr<TWorkerQueue> queue);
    ~TServedConnection() override;
    TServedConnection(const TServedConnection&) = delete;
    TServedConnection& operator=(const TServedConnection&) = delete;

    TSocket& Socket() { return *connection_.socket; }

    void Write(std::string_view bytes) override { connection_.socket->Write(bytes); }
    void WhenUndelivered(std::function<void()> report) override {
        connection_.socket->WhenUndelivered(std::move(report));
    }
    std::shared_ptr<TConnection> Keep() override;

private:
    // Counts the connection busy once it is kept, past its worker's task;
    // declared first, so released last: the request runs until its
    // connection is finished.
    std::shared_ptr<void> keptBusy_;
    std::shared_ptr<TWorkerQueue> queue_;
    TOpenConnection connection_;
};

} // namespace tavrel

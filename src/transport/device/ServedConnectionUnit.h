#pragma once

#include "transport/raw/OpenConnectionUnit.h"
#include "transport/request/MessageHandlerUnit.h"

#include <functional>
#include <memory>
#include <optional>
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
    void Report(TRequestOutcome outcome) override;
    std::string_view Door() const override { return connection_.door; }
    // `reported` gets what the handler reports, when it reports it: for an
    // answer given once the connection was kept, after the handler returned.
    void WhenReported(std::function<void(const TRequestOutcome&)> reported) {
        reported_ = std::move(reported);
    }
    // Whether the handler kept the connection to answer later: it may then
    // report from another thread, and only `reported` may learn of it.
    bool Kept() const { return kept_; }
    // Whether the handler reported what it made of the request; for a
    // connection not kept, once the handler returned.
    bool Reported() const { return outcomeGiven_; }

private:
    // Counts the connection busy once it is kept, past its worker's task;
    // declared first, so released last: the request runs until its
    // connection is finished.
    std::shared_ptr<void> keptBusy_;
    std::shared_ptr<TWorkerQueue> queue_;
    TOpenConnection connection_;
    std::function<void(const TRequestOutcome&)> reported_;
    bool outcomeGiven_ = false;
    bool kept_ = false;
};

} // namespace tavrel

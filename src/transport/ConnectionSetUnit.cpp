#include "transport/ConnectionSetUnit.h"

namespace tavrel {

std::shared_ptr<TReadingConnection> TConnectionSet::Add(asio::ip::tcp::socket socket,
                                                        TConnectionSlot slot) {
    auto connection = std::make_shared<TReadingConnection>(std::move(socket), std::move(slot));
    connections_.insert(connection);
    return connection;
}

void TConnectionSet::Remove(const std::shared_ptr<TReadingConnection>& connection) {
    // Closed now, not when the last handler holding it lets go: a wait still
    // pending on it ends at once.
    std::error_code ignored;
    connection->socket.close(ignored);
    connections_.erase(connection);
}

void TConnectionSet::CloseAll() {
    std::error_code ignored;
    for (const auto& connection : connections_)
        connection->socket.close(ignored);
    connections_.clear();
}

} // namespace tavrel

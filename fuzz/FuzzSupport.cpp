/*
 * Feeds one fuzz input to a message handler over an in-memory connection and aborts the process
 * when the reply breaks a rule, which the fuzzer reports as a crash. A handler may throw as long
 * as it has written nothing. A separate one-time step builds the start-up objects and keeps them
 * in a static for later inputs.
 */
#include "FuzzSupport.h"

#include "app/StartUpUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "settings/LogFileUnit.h"
#include "transport/request/FramingUnit.h"
#include "transport/request/RequestXmlUnit.h"

#include <cstdlib>
#include <fstream>
#include <memory>

namespace tavrel::fuzz {

std::string RunHandler(TMessageHandler& handler, const uint8_t* data, size_t size) {
    std::string request = DecodeRequest(std::string_view(
        reinterpret_cast<const char*>(data), size > MaxRequestLength ? MaxRequestLength : size));
    TMemoryConnection connection;
    try {
        handler.HandleMessage(connection, request);
    } catch (const std::exception&) {
        if (!connection.written.empty())
            std::abort(); // a failed request sends nothing
    }
    // The first NUL must be the last byte: "<a/>" plus its NUL is 5 bytes and find gives 4.
    // Without a NUL, find gives npos, which fails too.
    if (!connection.written.empty() &&
        connection.written.find('\0') != connection.written.size() - 1)
        std::abort();
    if (!connection.written.empty()) {
        // Whatever the request's values hold, the PMS gets a response its
        // XML reader accepts.
        TRequest response(connection.written.substr(0, connection.written.size() - 1));
        try {
            response.RequireWellFormed();
        } catch (const std::exception&) {
            std::abort();
        }
    }
    return connection.written;
}

void StartUpOnce(const std::string& doorlockOption) {
    static std::unique_ptr<TStartUp> startUp;
    if (startUp)
        return;
    char pattern[] = "/tmp/tavrel-fuzz-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    std::string folder = std::string(pattern) + "/";
    TDoorlockRecordManager::CreateDatabase(folder + "Client.mdb");
    // The temporary stream closes at the end of this statement, so Option.ini is complete before
    // TStartUp gets the folder.
    std::ofstream(folder + "Option.ini") << "[DoorlockOption]\r\n" << doorlockOption;
    startUp = std::make_unique<TStartUp>(folder);
    LogFile = nullptr;
}

} // namespace tavrel::fuzz

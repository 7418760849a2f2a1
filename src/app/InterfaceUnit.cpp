/*
 * Turns the system settings and a kind's row into a request server, and starts and stops it with
 * lines for the log view, the day's log and a terminal. CreateRequestServer only builds the
 * server; StartServer then opens the main port and, when one is set, the web port, both under the
 * same client filter. The functions that take no settings argument read the global SysOption,
 * which must be set before a server is created or started.
 */
#include "app/InterfaceUnit.h"

#include "common/StrUtils.h"
#include "settings/LogFileUnit.h"
#include "settings/SettingKeyUnit.h"
#include "settings/SysOptionUnit.h"
#include "transport/ClientFilterUnit.h"
#include "transport/RequestServerUnit.h"
#include "transport/request/MessageHandlerUnit.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace tavrel {

int32_t InterfaceKind = 0;

std::shared_ptr<const TClientFilter> ClientFilterFromSettings(const TSysOption& option) {
    // A list of blanks counts as unset. A list whose entries are all rejected does not: it goes
    // through FromList below.
    if (Trim(option.AllowedClients).empty())
        return std::make_shared<TClientFilter>();
    std::vector<std::string> rejected;
    auto filter =
        std::make_shared<TClientFilter>(TClientFilter::FromList(option.AllowedClients, rejected));
    for (const std::string& entry : rejected)
        WriteLog(std::string(KeyOf(TSysOption::Keys(), &TSysOption::AllowedClients).key) +
                 " 中的无效条目已忽略: " + entry);
    return filter;
}

std::unique_ptr<TRequestServer> CreateRequestServer(const TInterfaceKindRow& kind) {
    TServerOptions options;
    options.deviceOperation = kind.DeviceOperation;
    options.deviceWait = std::chrono::seconds(SysOption->DeviceWaitSeconds);
    options.deviceQueueLimit = static_cast<size_t>(SysOption->DeviceQueueLimit);
    options.requestRead = std::chrono::seconds(SysOption->RequestReadSeconds);
    options.sendTimeout = std::chrono::seconds(SysOption->SendTimeoutSeconds);
    // The kind's name is the row's own, the one --kind takes.
    options.kindStatus = [status = kind.Status, name = kind.Name] {
        // The function pointer and the name are captured by value, so the callback does not depend
        // on the reference to the row.
        TKindStatus s = status ? status() : TKindStatus{};
        s.kind = name;
        return s;
    };
    // MakeHandlers runs here, so the kind's device must already be in its slot.
    return std::make_unique<TRequestServer>(
        kind.MakeHandlers(), [](std::string_view line) { WriteLog(line); }, std::move(options));
}

void Announce(const std::string& line) {
    WriteLog(line);
    // Run from a terminal (or by a service manager that keeps standard
    // error), the start and stop show there too.
    if (::isatty(STDERR_FILENO))
        std::fprintf(stderr, "%s\n", line.c_str());
}

namespace {

uint16_t CheckedPort(int32_t port) {
    // Checked before the cast, which would wrap silently: 65536 would become port 0 and -1 would
    // become 65535.
    if (port < 0 || port > 65535)
        throw std::runtime_error("无法在端口 " + std::to_string(port) + " 上监听: 端口号无效");
    return static_cast<uint16_t>(port);
}

TWebDoorSetup WebDoorFromSettings(const TSysOption& option,
                                  std::shared_ptr<const TClientFilter> filter) {
    TWebDoorSetup setup;
    std::vector<std::string> rejected;
    setup.origins = TOriginList::FromList(option.AllowedOrigins, rejected);
    for (const std::string& entry : rejected)
        WriteLog(std::string(KeyOf(TSysOption::Keys(), &TSysOption::AllowedOrigins).key) +
                 " 中的无效条目已忽略: " + entry);
    // The very filter the main port uses, shared so that both doors admit the same clients.
    setup.filter = std::move(filter);
    setup.requestRead = std::chrono::seconds(option.RequestReadSeconds);
    setup.sendTimeout = std::chrono::seconds(option.SendTimeoutSeconds);
    return setup;
}

} // namespace

void StartServer(const TInterfaceKindRow& kind, TRequestServer& server, TLogView& logView) {
    int32_t port = (*SysOption).*(kind.PortNo);
    int32_t webPort = (*SysOption).*(kind.WebPortNo);
    logView.AddLine(kind.StartLine);
    try {
        auto filter = ClientFilterFromSettings(*SysOption);
        server.Activate(CheckedPort(port), filter);
        if (webPort != 0)
            server.ActivateWeb(CheckedPort(webPort), WebDoorFromSettings(*SysOption, filter));
    } catch (const std::exception& e) {
        // Recorded here as well as rethrown, so the reason reaches the log whatever the caller
        // does with the exception.
        Announce(e.what());
        throw;
    }
    // The port is asked of the server rather than repeated from the settings.
    Announce(std::string(kind.StartLine) + " 端口 " + std::to_string(server.Port()));
    if (server.WebPort() != 0)
        Announce("网页接口 (WebSocket/HTTP) 已经启动... 端口 " + std::to_string(server.WebPort()));
}

void StopServer(TRequestServer& server, TLogView& logView) {
    // Read before Deactivate, so that a server that was not listening gets the view's stop line
    // but no announcement. If Deactivate throws, neither line is written.
    bool listening = server.Active();
    server.Deactivate();
    logView.AddLine("接口监听服务器已经停止。");
    if (listening)
        Announce("接口监听服务器已经停止。");
}

} // namespace tavrel

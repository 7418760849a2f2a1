#include "app/InterfaceUnit.h"

#include "common/StrUtils.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"
#include "transport/ClientFilterUnit.h"
#include "transport/MessageHandlerUnit.h"
#include "transport/RequestServerUnit.h"

#include <stdexcept>

namespace tavrel {

int32_t InterfaceKind = 0;

std::shared_ptr<const TClientFilter> ClientFilterFromSettings(const TSysOption& option) {
    if (Trim(option.AllowedClients).empty())
        return std::make_shared<TClientFilter>();
    std::vector<std::string> rejected;
    auto filter =
        std::make_shared<TClientFilter>(TClientFilter::FromList(option.AllowedClients, rejected));
    for (const std::string& entry : rejected)
        WriteLog("AllowedClients 中的无效条目已忽略: " + entry);
    return filter;
}

std::unique_ptr<TRequestServer> CreateRequestServer(const TInterfaceKindRow& kind,
                                                    TLogView& logView) {
    TServerOptions options;
    options.deviceOperation = kind.DeviceOperation;
    options.deviceWait = std::chrono::seconds(SysOption->DeviceWaitSeconds);
    options.deviceQueueLimit = static_cast<size_t>(SysOption->DeviceQueueLimit);
    return std::make_unique<TRequestServer>(
        [create = kind.CreateHandler, &logView] { return create(logView); },
        [](std::string_view line) { WriteLog(line); }, std::move(options));
}

void StartServer(const TInterfaceKindRow& kind, TRequestServer& server, TLogView& logView) {
    int32_t port = (*SysOption).*(kind.PortNo);
    logView.AddLine(kind.StartLine);
    if (port < 0 || port > 65535)
        throw std::runtime_error("无法在端口 " + std::to_string(port) + " 上监听: 端口号无效");
    server.Activate(static_cast<uint16_t>(port), ClientFilterFromSettings(*SysOption));
}

void StopServer(TRequestServer& server, TLogView& logView) {
    server.Deactivate();
    logView.AddLine("接口监听服务器已经停止。");
}

} // namespace tavrel

/*
 * Turns the interface kind of this run into its title, start line, port and request handler, and
 * starts and stops the request server. InterfaceKind has to be set before StartServer, which looks
 * up the port and the start line by it, and before a handler is created. The three device slots
 * start out null.
 */
#include "server/InterfaceUnit.h"

#include "common/StrUtils.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "member/MemberMessageHandlerUnit.h"
#include "police/PoliceMessageHandlerUnit.h"
#include "server/ClientFilterUnit.h"
#include "server/MessageHandlerUnit.h"
#include "server/RequestServerUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

#include <stdexcept>

namespace tavrel {

int32_t InterfaceKind = 0;
TBasePolice* Police = nullptr;
TBaseDoorlock* Doorlock = nullptr;
TBaseMember* Member = nullptr;

std::string KindTitle(int32_t kind) {
    switch (kind) {
    case 1:
        return "Tavrel门锁接口";
    case 2:
        return "Tavrel公安接口";
    case 3:
        return "Tavrel会员卡接口";
    default:
        return {};
    }
}

std::string KindStartLine(int32_t kind) {
    switch (kind) {
    case 1:
        return "门锁接口监听服务器已经启动...";
    case 2:
        return "公安接口监听服务器已经启动...";
    case 3:
        return "会员卡接口监听服务器已经启动...";
    default:
        return {};
    }
}

int32_t KindPort(int32_t kind, const TSysOption& option) {
    switch (kind) {
    case 1:
        return option.DoorlockPortNo;
    case 2:
        return option.PolicePortNo;
    case 3:
        return option.MemberPortNo;
    default:
        return 0;
    }
}

std::unique_ptr<TMessageHandler> CreateMessageHandler(TLogView& logView) {
    if (InterfaceKind == 1)
        return std::make_unique<TDoorlockMessageHandler>(&logView);
    if (InterfaceKind == 2)
        return std::make_unique<TPoliceMessageHandler>(&logView);
    if (InterfaceKind == 3)
        return std::make_unique<TMemberMessageHandler>(&logView);
    // Unlike the lookups above, which return an empty or zero value for an unknown kind, this one
    // throws, as there is no handler to hand back.
    throw std::logic_error("no request handler for interface kind " +
                           std::to_string(InterfaceKind));
}

std::shared_ptr<const TClientFilter> ClientFilterFromSettings(const TSysOption& option) {
    // A setting of blanks alone counts as not set.
    if (Trim(option.AllowedClients).empty())
        return std::make_shared<TClientFilter>();
    std::vector<std::string> rejected;
    auto filter =
        std::make_shared<TClientFilter>(TClientFilter::FromList(option.AllowedClients, rejected));
    // A rejected entry costs only a log line, so one mistyped address does not by itself keep the
    // server from starting.
    for (const std::string& entry : rejected)
        WriteLog("AllowedClients 中的无效条目已忽略: " + entry);
    return filter;
}

void StartServer(TRequestServer& server, TLogView& logView) {
    int32_t port = KindPort(InterfaceKind, *SysOption);
    logView.AddLine(KindStartLine(InterfaceKind));
    // Checked before the cast to 16 bits below, which would wrap without an error: 65616 would
    // become port 80.
    if (port < 0 || port > 65535)
        throw std::runtime_error("无法在端口 " + std::to_string(port) + " 上监听: 端口号无效");
    server.Activate(static_cast<uint16_t>(port), ClientFilterFromSettings(*SysOption));
}

void StopServer(TRequestServer& server, TLogView& logView) {
    // When this throws, the stop line is not shown.
    server.Deactivate();
    logView.AddLine("接口监听服务器已经停止。");
}

} // namespace tavrel

#include "app/DriverDevicesUnit.h"

#include "doorlock/DriverDoorlockUnit.h"
#include "driver/DriverHostUnit.h"
#include "member/DriverMemberUnit.h"
#include "settings/SysOptionUnit.h"

namespace tavrel {
namespace {

// The host of the module that `library` (or the setup's override) names, or
// nothing after a log line saying how to name one.
std::unique_ptr<TDriverHost> MakeHost(const TSysOption& option, const TLogSink& log,
                                      const TDriverDeviceSetup& setup, const std::string& library,
                                      int32_t timeoutSeconds, int32_t memoryLimitMB, int kind,
                                      const char* optionSection, const char* driverSection) {
    std::string chosen = setup.Library.empty() ? library : setup.Library;
    if (chosen.empty()) {
        if (log)
            log("未配置" + DriverKindName(kind) +
                "的驱动模块，设备操作将失败。请在 Option.ini 的 [" + optionSection +
                "] 段中以 DriverLibrary= 指定驱动模块（程序文件夹 drivers/ "
                "中或程序旁的文件名，或绝对路径），"
                "可先用 tavrel-admin check-driver 检查模块");
        return nullptr;
    }
    TDriverHostOptions options;
    options.Program = setup.CodeFolder + DriverHostProgram;
    options.Library = DriverLibraryPath(chosen, setup.CodeFolder);
    options.DataFolder = setup.DataFolder;
    options.Kind = kind;
    options.Timeout = std::chrono::seconds(timeoutSeconds);
    options.MemoryLimitMB = memoryLimitMB;
    options.SettingsFile = option.FileName;
    options.SettingsSection = driverSection;
    return std::make_unique<TDriverHost>(std::move(options), log);
}

} // namespace

std::unique_ptr<TBaseDoorlock> MakeDoorlockDevice(const TSysOption& option, const TLogSink& log,
                                                  const TDriverDeviceSetup& setup) {
    std::unique_ptr<TDriverHost> host = MakeHost(
        option, log, setup, option.DoorlockDriverLibrary, option.DoorlockOperationTimeoutSeconds,
        option.DoorlockDriverMemoryLimitMB, DriverEncoderKind, "DoorlockOption", "DoorlockDriver");
    if (!host)
        return nullptr;
    return std::make_unique<TDriverDoorlock>(std::move(host), setup.OptionDialog);
}

std::unique_ptr<TBaseMember> MakeMemberDevice(const TSysOption& option, const TLogSink& log,
                                              const TDriverDeviceSetup& setup) {
    std::unique_ptr<TDriverHost> host = MakeHost(
        option, log, setup, option.MemberDriverLibrary, option.MemberOperationTimeoutSeconds,
        option.MemberDriverMemoryLimitMB, DriverMemberKind, "MemberOption", "MemberDriver");
    if (!host)
        return nullptr;
    return std::make_unique<TDriverMember>(std::move(host), setup.OptionDialog);
}

} // namespace tavrel

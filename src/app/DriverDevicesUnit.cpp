/*
 * Builds the doorlock or member device that works through a driver module. Both public functions
 * let one shared helper choose the module and fill in the host's options from the settings and the
 * setup, then move the finished host into the device, which owns it from there. When no module is
 * named, the result is null instead of a device.
 */
#include "app/DriverDevicesUnit.h"

#include "app/InterfaceKindTableUnit.h"

#include "doorlock/DriverDoorlockUnit.h"
#include "driver/DriverHostUnit.h"
#include "member/DriverMemberUnit.h"
#include "settings/SettingKeyUnit.h"
#include "settings/SysOptionUnit.h"

namespace tavrel {
namespace {

// The host of the module that `library` (or the setup's override) names, or
// nothing after a log line saying how to name one.
// The module, its section and its bounds are those of the row of `kind`.
std::unique_ptr<TDriverHost> MakeHost(const TSysOption& option, const TLogSink& log,
                                      const TDriverDeviceSetup& setup, int32_t kind) {
    // Both pointers are followed unchecked, so kind must have a table row that carries a Driver.
    const TKindDriver& driver = *FindInterfaceKind(kind)->Driver;
    // The row holds pointers to members of TSysOption, so the same code reads the library, timeout
    // and memory limit of either kind.
    const std::string& library = option.*driver.Library;
    // The setup's library wins: "a.so" there and "b.so" in the options gives "a.so", while an
    // empty one in the setup gives "b.so".
    std::string chosen = setup.Library.empty() ? library : setup.Library;
    if (chosen.empty()) {
        // The log sink may be empty; the null result is then the only sign that no module is
        // configured.
        if (log)
            log("未配置" + DriverKindName(driver.ModuleKind) +
                "的驱动模块，设备操作将失败。请在 Option.ini 的 [" +
                std::string(DriverOptionSection(driver)) + "] 段中以 " +
                std::string(KeyOf(TSysOption::Keys(), driver.Library).key) +
                "= 指定驱动模块（程序文件夹 drivers/ "
                "中或程序旁的文件名，或绝对路径），"
                "可先用 tavrel-admin check-driver 检查模块");
        return nullptr;
    }
    TDriverHostOptions options;
    options.Program = setup.CodeFolder + DriverHostProgram;
    options.Library = DriverLibraryPath(chosen, setup.CodeFolder);
    options.DataFolder = setup.DataFolder;
    options.Kind = driver.ModuleKind;
    options.Timeout = std::chrono::seconds(option.*driver.TimeoutSeconds);
    options.MemoryLimitMB = option.*driver.MemoryLimitMB;
    options.SettingsFile = option.FileName;
    options.SettingsSection = driver.DriverSection;
    return std::make_unique<TDriverHost>(std::move(options), log);
}

} // namespace

std::unique_ptr<TBaseDoorlock> MakeDoorlockDevice(const TSysOption& option, const TLogSink& log,
                                                  const TDriverDeviceSetup& setup) {
    std::unique_ptr<TDriverHost> host = MakeHost(option, log, setup, DoorlockKind);
    if (!host)
        return nullptr;
    return std::make_unique<TDriverDoorlock>(std::move(host), setup.OptionDialog);
}

std::unique_ptr<TBaseMember> MakeMemberDevice(const TSysOption& option, const TLogSink& log,
                                              const TDriverDeviceSetup& setup) {
    // Differs from the doorlock case only in the kind, which selects the row, and in the device
    // type made.
    std::unique_ptr<TDriverHost> host = MakeHost(option, log, setup, MemberKind);
    if (!host)
        return nullptr;
    return std::make_unique<TDriverMember>(std::move(host), setup.OptionDialog);
}

} // namespace tavrel

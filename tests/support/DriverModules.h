#pragma once

#include "doorlock/DriverDoorlockUnit.h"
#include "driver/DriverHostUnit.h"
#include "member/DriverMemberUnit.h"
#include "support/TempDir.h"

#include <chrono>
#include <memory>
#include <string>

// Driver modules run the way the program runs them: in the driver helper of
// the build, with the desk's data folder a test's own. Needs TAVREL_BIN_DIR.
namespace tavrel::test {

inline TDriverHostOptions ModuleOptions(const std::string& library, const TempDir& dir,
                                        int kind = 0,
                                        std::chrono::seconds timeout = std::chrono::seconds(15)) {
    TDriverHostOptions options;
    options.Program = TAVREL_BIN_DIR "/tavrel-driver-host";
    options.Library = library;
    options.DataFolder = dir.Path();
    options.Kind = kind;
    options.Timeout = timeout;
    options.SettingsFile = dir.File("Option.ini");
    options.SettingsSection = kind == DriverMemberKind ? "MemberDriver" : "DoorlockDriver";
    return options;
}

// The simulated encoder and member-card device, from their modules.
inline std::unique_ptr<TDriverDoorlock> SimDoorlock(const TempDir& dir, TLogSink log = {}) {
    return std::make_unique<TDriverDoorlock>(
        std::make_unique<TDriverHost>(
            ModuleOptions(TAVREL_BIN_DIR "/libtavrel-doorlock-sim.so", dir, DriverEncoderKind),
            std::move(log)),
        nullptr);
}

inline std::unique_ptr<TDriverMember> SimMember(const TempDir& dir, TLogSink log = {}) {
    return std::make_unique<TDriverMember>(
        std::make_unique<TDriverHost>(
            ModuleOptions(TAVREL_BIN_DIR "/libtavrel-member-sim.so", dir, DriverMemberKind),
            std::move(log)),
        nullptr);
}

} // namespace tavrel::test

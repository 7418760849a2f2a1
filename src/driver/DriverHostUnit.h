#pragma once

#include "common/HelperProcessUnit.h"
#include "common/LogSink.h"
#include "driver/DriverWireUnit.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tavrel {

// How the server runs a driver module.
struct TDriverHostOptions {
    // The helper's executable (tavrel-driver-host) and the module's path.
    std::string Program;
    std::string Library;
    // The desk's data folder, handed to the module at its start.
    std::string DataFolder;
    // The kind of module wanted (DriverEncoderKind, DriverMemberKind), or 0
    // for any.
    int Kind = 0;
    // How long one operation may take before the helper is killed.
    std::chrono::seconds Timeout{15};
    // The helper's address space in MiB; past it an allocation fails, and
    // the helper with it.
    int32_t MemoryLimitMB = DefaultHelperMemoryLimitMB;
    // Where the declared settings' values are kept: a section of Option.ini
    // read afresh at every start of the module. Without a file, every
    // setting has its default.
    std::string SettingsFile;
    std::string SettingsSection;
    // The account the helper runs as (root's tools: see TChildOptions);
    // empty: this process's.
    std::optional<TChildAccount> Account;
};

// What one operation gave.
struct TDriverReply {
    bool Ok = false;
    // The module's error text, as it left it.
    std::string Error;
    // The operation's outputs: texts, then numbers as decimal texts.
    std::vector<std::string> Outputs;
};

// A driver module run in a helper process, as the server uses it. The helper
// is started at the first operation that needs it, the module started with
// its settings; an operation that does not return in time kills it, a crash
// ends it, and the next operation starts another. Every fault is logged with
// the module's name; none is thrown. One operation at a time: callers wait
// on this object's lock, the module never needs one.
class TDriverHost {
public:
    TDriverHost(TDriverHostOptions options, TLogSink log);
    TDriverHost(const TDriverHost&) = delete;
    TDriverHost& operator=(const TDriverHost&) = delete;

    const TDriverHostOptions& Options() const { return options_; }

    // What the module declares, loading it in a helper when none runs.
    // Throws std::runtime_error with the loader's message, or naming the
    // helper's loss, when it cannot be loaded, and EUntrustedCode before the
    // helper starts when the helper or the module is a file that another
    // account could change (TrustedCodePath); the module's faults are the
    // caller's to judge (DriverInfoFault).
    TDriverInfo Load();
    // The module's declared settings once it was loaded and found usable;
    // nothing before, or when it is not (logged).
    std::optional<TDriverInfo> Usable();

    // Runs `operation` with its `arguments` in a started module. A failure
    // when the module cannot run or misbehaves. When `unknownOutcome` is not
    // empty and the helper is lost during the operation, the log says that
    // the card of `unknownOutcome` may have been written.
    TDriverReply Call(const std::string& operation, const TDriverMessage& arguments,
                      const std::string& unknownOutcome = "");
    // Lets the helper go: the next operation starts another, with the
    // settings read afresh.
    void Restart();

private:
    TDriverInfo LoadLocked();
    bool EnsureStarted();
    // With `freshIfGone`, a helper found gone before the operation reached
    // it is replaced and the operation sent to the new one.
    TDriverReply Exchange(const std::string& operation, const TDriverMessage& arguments,
                          const std::string& unknownOutcome, bool freshIfGone);
    std::optional<TDriverMessage> ReceiveMessage(std::chrono::steady_clock::time_point deadline,
                                                 const std::string& operation,
                                                 const std::string& unknownOutcome);
    void Log(const std::string& line) const;

    const TDriverHostOptions options_;
    const TLogSink log_;
    std::mutex lock_;
    THelperProcess helper_;
    // What the running helper's module declared, and whether its start
    // succeeded.
    std::optional<TDriverInfo> info_;
    bool started_ = false;
};

// The helper program that runs driver modules, in the program's folder.
inline constexpr const char* DriverHostProgram = "tavrel-driver-host";

// The folder of the program's folder where an installed desk keeps its
// driver modules: root's alone, as the rest of the code.
inline constexpr const char* DriverModulesFolder = "drivers/";

// The module's path as a setting gives it: an absolute path as it is; a
// relative one names the file in the drivers/ folder of `codeFolder` (the
// program's folder, with its trailing separator) when it is there, and
// otherwise the file beside the program, where a build folder, a copied
// folder and the simulators keep their modules.
std::string DriverLibraryPath(const std::string& setting, const std::string& codeFolder);

// Where driver modules belong, in words that end a refusal (EUntrustedCode)
// of a module in `codeFolder`'s program.
std::string DriverModulesPlace(const std::string& codeFolder);

} // namespace tavrel

/*
 * Tries a driver module out in the helper process and turns its answers into report lines.
 * CheckDriverModule loads the module through TDriverHost, then goes through version, operations,
 * settings and the verdict of DriverInfoFault, and stops where a later step would rest on a failed
 * one. An exercise of real calls comes last, followed by the lines the host logged. CodeAccount
 * chooses the account such a check uses when root runs it, and ReportCodeAccount words that choice
 * for the report.
 */
#include "DriverCheckUnit.h"

#include "common/DateTime.h"
#include "common/IniFile.h"
#include "driver/DriverHostUnit.h"

#include <algorithm>
#include <chrono>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <tavrel/tavrel_driver.h>
#include <unistd.h>
#include <vector>

namespace tavrel {
namespace {

// The calls of an exercise, in the order a desk makes them; the write first,
// so that read and erase find its card.
std::vector<std::pair<std::string, TDriverMessage>> ExerciseCalls(int kind) {
    // Both times come from one reading of the clock, so the card written is valid for exactly 60
    // minutes from now.
    TDateTime now = TDateTime::Now();
    std::string from = EncodeDriverTime(DriverTimeOf(now));
    std::string to = EncodeDriverTime(DriverTimeOf(now.AddMinutes(60)));
    std::string none = EncodeDriverTime({});
    using namespace driver_op;
    if (kind == DriverEncoderKind)
        return {
            {OpenPort, {}},
            {Beep, {}},
            {EncoderWriteCard, {"CHECK", "01", "01", "0101", "测试", from, none, to, none, "0"}},
            {EncoderReadCard, {}},
            {EncoderEraseCard, {}},
            {ClosePort, {}}};
    return {{OpenPort, {}},
            {Beep, {}},
            {MemberWriteCard, {"CHECK-1", "000000", "2099-12-31", "测试", "-1"}},
            {MemberReadCard, {"1", "-1"}},
            {ClosePort, {}}};
}

// The quotes keep an empty text visible in a report line, as "".
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

std::optional<TChildAccount> CodeAccount(const std::string& dataFolder) {
    // Only root can hand a child to another account; for anyone else the check stays with its own.
    if (::geteuid() != 0)
        return std::nullopt;
    // These numbers hold only where no account is called nobody. With nobody at 65534 and a data
    // folder of group 1001, the result is user 65534, group 1001.
    TChildAccount account{65534, 65534};
    if (const passwd* nobody = ::getpwnam("nobody"))
        account = {nobody->pw_uid, nobody->pw_gid};
    struct stat folder {};
    if (::stat(dataFolder.c_str(), &folder) == 0 && folder.st_gid != 0)
        account.Group = folder.st_gid;
    return account;
}

void ReportCodeAccount(TReport& report, const std::optional<TChildAccount>& account) {
    if (!account)
        return;
    // An id without an entry in the account database gives a null pointer here and is then shown
    // as its number.
    const passwd* user = ::getpwuid(account->User);
    const group* team = ::getgrgid(account->Group);
    report.Ok("run as root: driver modules and the reader library are loaded only as account " +
              (user ? std::string(user->pw_name) : std::to_string(account->User)) + ", group " +
              (team ? std::string(team->gr_name) : std::to_string(account->Group)) +
              ", without root's rights");
}

void CheckDriverModule(TReport& report, const TDriverCheck& check) {
    // Declared before the host, whose callback refers to both: they are destroyed after it, so a
    // line logged while the host shuts down still finds them.
    std::mutex lock;
    std::vector<std::string> logged;
    TDriverHostOptions options;
    options.Program = check.HostProgram;
    options.Library = check.Library;
    options.DataFolder = check.DataFolder;
    options.Kind = check.Kind;
    options.SettingsFile = check.SettingsFile;
    options.SettingsSection = check.SettingsSection;
    options.Account = check.Account;
    TDriverHost host(options, [&](std::string_view line) {
        std::lock_guard<std::mutex> guard(lock);
        logged.emplace_back(line);
    });
    const std::string& library = check.Library;
    TDriverInfo info;
    try {
        info = host.Load();
    } catch (const std::exception& e) {
        report.Fault(library + ": " + e.what());
        return;
    }
    report.Ok(library + ": entry function " TAVREL_DRIVER_ENTRY_NAME " found");
    std::string version = std::to_string(info.AbiMajor) + "." + std::to_string(info.AbiMinor);
    // Under another major version the rest of `info` is not judged. DriverInfoFault has to name a
    // fault for such a version, since its result is dereferenced without a test.
    if (info.AbiMajor != TAVREL_DRIVER_ABI_MAJOR) {
        report.Fault(library + ": " + *DriverInfoFault(info, check.Kind));
        return;
    }
    report.Ok(library + ": interface version " + version + ", " + DriverKindName(info.Kind) + " " +
              Quoted(info.Name));
    // Taken for the kind the module states, not the kind asked for, so a module of the other kind
    // is listed by its own operations.
    std::vector<std::string> required = RequiredDriverOperations(info.Kind);
    for (const std::string& operation : required) {
        bool present = std::find(info.Operations.begin(), info.Operations.end(), operation) !=
                       info.Operations.end();
        if (present)
            report.Ok(library + ": operation " + operation + " present");
        else
            report.Fault(library + ": operation " + operation + " missing");
    }
    // Without a settings file no TIniFile is made, and each setting shows its default as its
    // value.
    std::optional<TIniFile> ini;
    if (!check.SettingsFile.empty())
        ini.emplace(check.SettingsFile);
    for (const TDriverSetting& setting : info.Settings) {
        std::string value =
            ini ? ini->ReadString(check.SettingsSection, setting.Name, setting.Default)
                : setting.Default;
        report.Ok(library + ": setting " + setting.Name + " (" + setting.Label + "), default " +
                  Quoted(setting.Default) + ", value " + Quoted(value));
    }
    if (info.Settings.empty())
        report.Ok(library + ": declares no settings");
    // Any fault ends the check here, so a module that cannot be used gets no calls, even when an
    // exercise was asked for.
    if (std::optional<std::string> fault = DriverInfoFault(info, check.Kind)) {
        // Named above when it is a missing operation.
        if (fault->rfind("缺少操作", 0) != 0)
            report.Fault(library + ": " + *fault);
        return;
    }
    if (!check.Exercise)
        return;
    for (const auto& [operation, arguments] : ExerciseCalls(info.Kind)) {
        // A steady clock keeps the measured time right when the system clock is set during the
        // call.
        auto began = std::chrono::steady_clock::now();
        TDriverReply reply = host.Call(operation, arguments);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        std::string outputs;
        for (const std::string& output : reply.Outputs)
            outputs.append(" ").append(Quoted(output));
        std::string line = library + ": " + operation + " " + (reply.Ok ? "succeeded" : "failed") +
                           " in " + std::to_string(took.count()) + " ms, error text " +
                           Quoted(reply.Error) + (outputs.empty() ? "" : ", gave" + outputs);
        // A failed call counts as a warning and leaves the number of faults as it is.
        if (reply.Ok)
            report.Ok(line);
        else
            report.Warning(line);
    }
    // The host still exists at this point and may log again, so the list is read under the lock.
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& line : logged)
        report.Warning(line);
}

} // namespace tavrel

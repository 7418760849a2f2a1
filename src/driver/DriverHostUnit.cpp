#include "driver/DriverHostUnit.h"

#include "common/DurableFile.h"
#include "common/IniFile.h"
#include "common/StrUtils.h"
#include "common/TrustedPathUnit.h"

#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace tavrel {

TDriverHost::TDriverHost(TDriverHostOptions options, TLogSink log)
    : options_(std::move(options)), log_(std::move(log)),
      helper_(options_.Program, {options_.Library}) {
    helper_.ReceiveWithin(options_.Timeout);
    helper_.LimitMemory(options_.MemoryLimitMB);
    helper_.RunAs(options_.Account);
}

void TDriverHost::Log(const std::string& line) const {
    if (log_)
        log_("驱动模块 " + options_.Library + " " + line);
}

std::string DriverLibraryPath(const std::string& setting, const std::string& codeFolder) {
    std::string path = Trim(setting);
    if (path.empty() || path[0] == '/')
        return path;
    std::string installed = codeFolder + DriverModulesFolder + path;
    struct stat info {};
    return ::lstat(installed.c_str(), &info) == 0 ? installed : codeFolder + path;
}

std::string DriverModulesPlace(const std::string& codeFolder) {
    return "驱动模块应放在程序文件夹的 " + std::string(DriverModulesFolder) + " 中（" + codeFolder +
           DriverModulesFolder +
           "，只有 root 能修改）；自己编译的模块也可放在只有运行程序的账户能修改的文件夹中";
}

TDriverInfo TDriverHost::Load() {
    std::lock_guard<std::mutex> guard(lock_);
    return LoadLocked();
}

TDriverInfo TDriverHost::LoadLocked() {
    if (helper_.Started() && !helper_.EndedMeanwhile() && info_)
        return *info_;
    started_ = false;
    info_.reset();
    // Judged here as well as in the helper, so that the refusal reaches
    // this program's log and no helper starts for it.
    std::string codeFolder = FolderOf(options_.Program);
    TrustedCodePath(options_.Program, HelperProgramPlace);
    TrustedCodePath(options_.Library, DriverModulesPlace(codeFolder));
    try {
        helper_.Start();
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string("无法启动驱动辅助进程: ") +
                                 std::strerror(e.code().value()));
    }
    auto deadline = std::chrono::steady_clock::now() + options_.Timeout;
    std::optional<TDriverMessage> hello = ReceiveMessage(deadline, "加载", "");
    if (!hello)
        throw std::runtime_error("加载时辅助进程已终止");
    try {
        info_ = DecodeDriverHello(*hello);
    } catch (const std::exception&) {
        helper_.Stop();
        throw;
    }
    return *info_;
}

std::optional<TDriverInfo> TDriverHost::Usable() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!EnsureStarted())
        return std::nullopt;
    return info_;
}

// Loading and starting are separate steps: after `Load` alone `info_` is set but `started_` is
// false, and the module still gets its settings here before any operation.
bool TDriverHost::EnsureStarted() {
    // A helper that ended while idle shows in the next send (Exchange).
    if (started_ && helper_.Started())
        return true;
    started_ = false;
    TDriverInfo info;
    try {
        info = LoadLocked();
    } catch (const std::exception& e) {
        Log(std::string("无法使用: ") + e.what());
        return false;
    }
    if (std::optional<std::string> fault = DriverInfoFault(info, options_.Kind)) {
        Log("无法使用: " + *fault);
        helper_.Stop();
        info_.reset();
        return false;
    }
    TDriverMessage arguments{options_.DataFolder};
    std::optional<TIniFile> ini;
    if (!options_.SettingsFile.empty())
        ini.emplace(options_.SettingsFile);
    // The start arguments are the data folder followed by name and value pairs, so two settings
    // make 1 + 2 * 2 = 5 texts.
    for (const TDriverSetting& setting : info.Settings)
        arguments.insert(arguments.end(),
                         {setting.Name, ini ? ini->ReadString(options_.SettingsSection,
                                                              setting.Name, setting.Default)
                                            : setting.Default});
    // `freshIfGone` is false because `Exchange` itself calls this method to replace a helper; true
    // would let the two recurse without end. `Exchange` also logs the failure, so none is logged
    // below.
    TDriverReply reply = Exchange(driver_op::Start, arguments, "", false);
    if (!reply.Ok) {
        helper_.Stop();
        return false;
    }
    started_ = true;
    return true;
}

// Loading, starting and the operation each get their own deadline. With the default 15 seconds,
// the waits for answers in a first call can add up to 45.
TDriverReply TDriverHost::Call(const std::string& operation, const TDriverMessage& arguments,
                               const std::string& unknownOutcome) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!EnsureStarted())
        return {};
    return Exchange(operation, arguments, unknownOutcome, true);
}

// Waits for a running operation to finish, as the lock is shared. Nothing is started here.
void TDriverHost::Restart() {
    std::lock_guard<std::mutex> guard(lock_);
    helper_.Stop();
    started_ = false;
    info_.reset();
}

std::optional<TDriverMessage>
TDriverHost::ReceiveMessage(std::chrono::steady_clock::time_point deadline,
                            const std::string& operation, const std::string& unknownOutcome) {
    // The length and the message mostly come in one read.
    std::string bytes;
    TReadEnd end = helper_.ReceiveAtLeast(bytes, sizeof(uint32_t), deadline);
    if (end == TReadEnd::Complete) {
        // At least four bytes have arrived, enough for the length prefix. `size` counts that
        // prefix too, so the limit is checked with it added, before waiting for a body of that
        // length.
        size_t size = *DriverMessageSize(bytes);
        if (size > sizeof(uint32_t) + DriverMessageLimit) {
            Log("的辅助进程在 " + operation + " 中发来了无法识别的应答，已终止");
            helper_.Stop();
            return std::nullopt;
        }
        end = helper_.ReceiveAtLeast(bytes, size, deadline);
    }
    switch (end) {
    case TReadEnd::Complete:
        break;
    case TReadEnd::TimedOut:
        helper_.Stop();
        Log("的 " + operation + " 在 " + std::to_string(options_.Timeout.count()) +
            " 秒内未返回，辅助进程已终止，下次操作时重新启动");
        break;
    case TReadEnd::Ended:
        Log("的辅助进程在 " + operation + " 中异常退出（" + helper_.Ending() +
            "），下次操作时重新启动");
        break;
    }
    if (end != TReadEnd::Complete) {
        started_ = false;
        info_.reset();
        // Written through `log_` directly, without the module's name in front, so the sink has to
        // be tested here.
        if (!unknownOutcome.empty() && log_)
            log_("写卡结果未知: " + unknownOutcome);
        return std::nullopt;
    }
    // The helper sends nothing unasked: bytes beyond the answer break the
    // exchange as a garbled answer does.
    std::optional<TDriverMessage> message = DecodeDriverMessage(bytes);
    if (!message) {
        Log("的辅助进程在 " + operation + " 中发来了无法识别的应答，已终止");
        helper_.Stop();
        started_ = false;
        info_.reset();
    }
    return message;
}

TDriverReply TDriverHost::Exchange(const std::string& operation, const TDriverMessage& arguments,
                                   const std::string& unknownOutcome, bool freshIfGone) {
    TDriverMessage asked{operation};
    asked.insert(asked.end(), arguments.begin(), arguments.end());
    auto deadline = std::chrono::steady_clock::now() + options_.Timeout;
    bool sent = helper_.Send(EncodeDriverMessage(asked));
    if (!sent && freshIfGone) {
        // The helper ended while idle (killed, out of memory): nothing
        // reached the module, so a fresh one takes the operation.
        helper_.Stop();
        started_ = false;
        info_.reset();
        if (!EnsureStarted())
            return {};
        // The second try passes false, so an operation is resent at most once, with a new
        // deadline.
        return Exchange(operation, arguments, unknownOutcome, false);
    }
    if (!sent) {
        Log("的辅助进程在 " + operation + " 前已异常退出（" + helper_.Ending() +
            "），下次操作时重新启动");
        started_ = false;
        info_.reset();
        return {};
    }
    std::optional<TDriverMessage> answer = ReceiveMessage(deadline, operation, unknownOutcome);
    if (!answer)
        return {};
    if (answer->size() < 3) {
        Log("的辅助进程在 " + operation + " 中发来了无法识别的应答");
        return {};
    }
    // An answer is status, error text, fault text, then outputs: {"0", "", "", "123"} gives `Ok`
    // with the single output "123". The fault text goes to the log alone, and `Ok` follows the
    // status even when a fault is reported.
    TDriverReply reply;
    reply.Ok = (*answer)[0] == "0";
    reply.Error = (*answer)[1];
    reply.Outputs.assign(answer->begin() + 3, answer->end());
    const std::string& fault = (*answer)[2];
    if (!fault.empty()) {
        Log("的 " + operation + " 出错: " + fault);
        // A module that broke the contract once is not trusted with the
        // next operation: that one gets a fresh helper.
        helper_.Stop();
        started_ = false;
        info_.reset();
    } else if (!reply.Ok && !reply.Error.empty())
        Log("的 " + operation + " 失败: " + reply.Error);
    return reply;
}

} // namespace tavrel

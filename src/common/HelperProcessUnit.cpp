#include "common/HelperProcessUnit.h"

#include "common/CrashTraceUnit.h"

#include <cerrno>
#include <sys/socket.h>
#include <system_error>
#include <utility>

namespace tavrel {

THelperProcess::THelperProcess(std::string program, std::vector<std::string> arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

THelperProcess::~THelperProcess() {
    Stop();
}

void THelperProcess::Start() {
    Stop();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    TFileDescriptor ours(pair[0]);
    TFileDescriptor theirs(pair[1]);
    TChildOptions options;
    options.Program = program_;
    options.Arguments = arguments_;
    options.Input = theirs.Get();
    options.Output = theirs.Get();
    options.EndsWithParent = true;
    child_.emplace(options);
    socket_ = std::move(ours);
}

std::optional<TChildEnd> THelperProcess::EndedMeanwhile() {
    if (!child_)
        return std::nullopt;
    std::optional<TChildEnd> end = child_->Ended();
    if (end) {
        child_.reset();
        socket_.Close();
    }
    return end;
}

void THelperProcess::Stop() {
    socket_.Close();
    child_.reset();
}

std::string EndingText(const std::optional<TChildEnd>& end) {
    if (end && end->Signal()) {
        const char* name = SignalName(*end->Signal());
        return name ? std::string("信号 ") + name : "信号 " + std::to_string(*end->Signal());
    }
    if (end && end->ExitCode())
        return "退出码 " + std::to_string(*end->ExitCode());
    return "原因不明";
}

std::string THelperProcess::Ending() {
    std::optional<TChildEnd> end = child_ ? child_->Wait() : std::nullopt;
    Stop();
    return EndingText(end);
}

bool THelperProcess::Send(std::string_view bytes) {
    return child_ && SendAll(socket_.Get(), bytes);
}

TReadEnd THelperProcess::Receive(std::string& into, size_t size,
                                 std::chrono::steady_clock::time_point deadline) {
    if (!child_)
        return TReadEnd::Ended;
    return ReadBy(socket_.Get(), into, size, deadline);
}

} // namespace tavrel

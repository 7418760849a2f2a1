#include "common/CrashTraceUnit.h"

#include "common/Codepage.h"
#include "common/DateTime.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace tavrel {
namespace {

constexpr size_t StampSize = 19; // yyyy-mm-dd hh:nn:ss
constexpr size_t OperationSize = 256;

std::atomic<int> traceFile{-1};
// Written under the log's lock, read by the handler: a torn stamp is the
// worst that can happen, and only when the crash races a log entry.
char lastStamp[StampSize + 1] = "0000-00-00 00:00:00";

// Per thread: the stamp of the operation's start and its name in GBK.
thread_local char operationStamp[StampSize + 1];
thread_local char operationText[OperationSize];
thread_local size_t operationLength = 0;

// The fixed parts of the entry, in the log's code page, made before any
// signal can come.
std::string entryHead;   // " 程序因致命信号终止: "
std::string entryMiddle; // "，当前操作: "
std::string idle;        // "无"

void Append(char* buffer, size_t& length, size_t capacity, const char* text, size_t size) {
    size_t n = std::min(size, capacity - length);
    std::memcpy(buffer + length, text, n);
    length += n;
}

void OnFatalSignal(int signal) {
    int fd = traceFile.load();
    if (fd >= 0) {
        char entry[640];
        size_t length = 0;
        const char* stamp = operationLength ? operationStamp : lastStamp;
        Append(entry, length, sizeof entry, stamp, StampSize);
        Append(entry, length, sizeof entry, entryHead.data(), entryHead.size());
        const char* name = SignalName(signal);
        if (!name)
            name = "?";
        Append(entry, length, sizeof entry, name, std::strlen(name));
        Append(entry, length, sizeof entry, entryMiddle.data(), entryMiddle.size());
        if (operationLength)
            Append(entry, length, sizeof entry, operationText, operationLength);
        else
            Append(entry, length, sizeof entry, idle.data(), idle.size());
        Append(entry, length, sizeof entry, "\r\n", 2);
        ssize_t written = ::write(fd, entry, length);
        (void)written;
    }
    // The handler was installed to run once: the signal now takes its
    // default course.
    ::raise(signal);
}

} // namespace

const char* SignalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    case SIGKILL:
        return "SIGKILL";
    case SIGTERM:
        return "SIGTERM";
    default:
        return nullptr;
    }
}

void InstallCrashTrace() {
    static std::once_flag once;
    std::call_once(once, [] {
        entryHead = " " + Utf8ToGbk("程序因致命信号终止: ");
        entryMiddle = Utf8ToGbk("，当前操作: ");
        idle = Utf8ToGbk("无");
        struct sigaction action {};
        action.sa_handler = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            sigaction(signal, &action, nullptr);
    });
}

void SetCrashTraceFile(int fd) {
    traceFile = fd;
}

void SetCrashTraceStamp(std::string_view stamp) {
    std::memcpy(lastStamp, stamp.data(), std::min(stamp.size(), StampSize));
}

TCurrentOperation::TCurrentOperation(std::string_view operation)
    : savedStamp_(operationStamp, StampSize), savedText_(operationText, operationLength) {
    std::string stamp = TDateTime::Now().Format();
    std::string text = Utf8ToGbk(operation);
    operationLength = 0; // the handler never sees half a change
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(operationStamp, stamp.data(), std::min(stamp.size(), StampSize));
    size_t n = std::min(text.size(), OperationSize);
    std::memcpy(operationText, text.data(), n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    operationLength = n;
}

TCurrentOperation::~TCurrentOperation() {
    operationLength = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(operationStamp, savedStamp_.data(), StampSize);
    std::memcpy(operationText, savedText_.data(), savedText_.size());
    std::atomic_signal_fence(std::memory_order_seq_cst);
    operationLength = savedText_.size();
}

} // namespace tavrel

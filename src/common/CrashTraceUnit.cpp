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

// What one thread is doing: the stamp of the operation's start and its name
// in GBK. The thread alone writes it; the handler, on whatever thread the
// signal lands, reads it. `length` is 0 while the rest changes, so the
// handler never reads half a change.
struct TOperationSlot {
    std::atomic<bool> claimed{false};
    std::atomic<size_t> length{0};
    char stamp[StampSize + 1];
    char text[OperationSize];
};

// A signal sent from outside lands on any thread, often one that does
// nothing in particular: every thread's operation is kept where the handler
// finds it. Threads beyond the table keep theirs for their own crashes only.
constexpr size_t SlotCount = 64;
TOperationSlot slots[SlotCount];

// The same slot as a plain pointer, which the handler may read without
// running the thread-local's set-up.
thread_local TOperationSlot* ownSlot = nullptr;

// This thread's slot, claimed at its first operation and given back when the
// thread ends.
class TThreadSlot {
public:
    ~TThreadSlot() {
        ownSlot = nullptr;
        if (shared_) {
            shared_->length.store(0);
            shared_->claimed.store(false);
        }
    }
    TOperationSlot& Get() {
        if (!shared_) {
            for (TOperationSlot& slot : slots) {
                bool free = false;
                if (slot.claimed.compare_exchange_strong(free, true)) {
                    shared_ = &slot;
                    break;
                }
            }
            if (!shared_)
                shared_ = &own_;
            ownSlot = shared_;
        }
        return *shared_;
    }

private:
    TOperationSlot* shared_ = nullptr;
    TOperationSlot own_;
};

thread_local TThreadSlot threadSlot;

// The fixed parts of the entry, in the log's code page, made before any
// signal can come.
std::string entryHead;   // " 程序因致命信号终止: "
std::string entryMiddle; // "，当前操作: "
std::string idle;        // "无"
std::string separator;   // "；" between the operations of several threads

void Append(char* buffer, size_t& length, size_t capacity, const char* text, size_t size) {
    size_t n = std::min(size, capacity - length);
    std::memcpy(buffer + length, text, n);
    length += n;
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
    int fd = traceFile.load();
    if (fd >= 0) {
        // A crash names what its own thread was doing; a signal sent by
        // another process (kill -SEGV) names what any thread was doing, since
        // it lands on whichever thread the kernel picks.
        bool fromOutside = info && info->si_code <= 0 && info->si_pid != ::getpid();
        const TOperationSlot* own = ownSlot;
        const TOperationSlot* named[SlotCount + 1];
        size_t count = 0;
        if (own && own->length.load() > 0)
            named[count++] = own;
        if (fromOutside) {
            for (const TOperationSlot& slot : slots)
                if (&slot != own && slot.length.load() > 0)
                    named[count++] = &slot;
        }
        char entry[2048];
        size_t length = 0;
        const char* stamp = count ? named[0]->stamp : lastStamp;
        Append(entry, length, sizeof entry, stamp, StampSize);
        Append(entry, length, sizeof entry, entryHead.data(), entryHead.size());
        const char* name = SignalName(signal);
        if (!name)
            name = "?";
        Append(entry, length, sizeof entry, name, std::strlen(name));
        Append(entry, length, sizeof entry, entryMiddle.data(), entryMiddle.size());
        for (size_t i = 0; i < count; ++i) {
            if (i)
                Append(entry, length, sizeof entry, separator.data(), separator.size());
            Append(entry, length, sizeof entry, named[i]->text,
                   std::min(named[i]->length.load(), OperationSize));
        }
        if (count == 0)
            Append(entry, length, sizeof entry, idle.data(), idle.size());
        length = std::min(length, sizeof entry - 2);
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
        separator = Utf8ToGbk("；");
        struct sigaction action {};
        action.sa_sigaction = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_SIGINFO;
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

namespace {

void Name(TOperationSlot& slot, std::string_view stamp, std::string_view text) {
    slot.length.store(0); // the handler never sees half a change
    std::memcpy(slot.stamp, stamp.data(), std::min(stamp.size(), StampSize));
    size_t n = std::min(text.size(), OperationSize);
    std::memcpy(slot.text, text.data(), n);
    slot.length.store(n);
}

} // namespace

TCurrentOperation::TCurrentOperation(std::string_view operation) {
    TOperationSlot& slot = threadSlot.Get();
    size_t saved = slot.length.load();
    savedStamp_.assign(slot.stamp, StampSize);
    savedText_.assign(slot.text, saved);
    Name(slot, TDateTime::Now().Format(), Utf8ToGbk(operation));
}

TCurrentOperation::~TCurrentOperation() {
    Name(threadSlot.Get(), savedStamp_, savedText_);
}

} // namespace tavrel

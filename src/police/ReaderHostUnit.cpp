#include "police/ReaderHostUnit.h"

#include "common/CrashTraceUnit.h"
#include "common/IoUtils.h"
#include "common/TrustedPathUnit.h"
#include "police/ReaderWireUnit.h"
#include "police/Termb.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tavrel {

TReaderHost::TReaderHost(std::string program, std::string library, std::string workingFolder)
    : program_(std::move(program)), library_(std::move(library)), helper_(program_, {library_}) {
    helper_.WorkIn(std::move(workingFolder));
}

TReaderHost::~TReaderHost() = default;

void TReaderHost::Start() {
    // Judged here as well as in the helper, so that the refusal reaches
    // this program's log and no helper starts for it.
    TrustedCodePath(program_, HelperProgramPlace);
    TrustedCodePath(library_, TTermb::Place);
    try {
        helper_.Start();
    } catch (const std::system_error& e) {
        throw EReaderLost(std::string("无法启动读卡进程: ") + std::strerror(e.code().value()));
    }
}

std::string TReaderHost::BeginRead(std::chrono::seconds limit) {
    limit_ = limit;
    // One deadline covers both the hello and the reply: with a limit of 15 seconds, a start that
    // takes 4 leaves 11 for the read itself.
    deadline_ = std::chrono::steady_clock::now() + limit;
    std::string note;
    if (helper_.Started()) {
        std::optional<TChildEnd> end = helper_.EndedMeanwhile();
        if (!end)
            return note;
        // It died between reads: say so, and start another.
        const char* name = end->Signal() ? SignalName(*end->Signal()) : nullptr;
        note = std::string("读卡进程已异常退出") +
               (name ? std::string("（信号 ") + name + "）" : std::string()) + "，已重新启动";
    }
    Start();
    // The helper's first word: the library loaded, or the loader's message.
    auto hello = Decode<TReaderHello>(Receive(EncodedSize<TReaderHello>()));
    if (hello.Loaded == 1)
        return note;
    // A negative size counts as an empty message. The helper's side exits after a failed load, so
    // it is stopped here and cannot be asked for a read.
    std::string message = Receive(static_cast<size_t>(std::max(0, hello.MessageSize)));
    helper_.Stop();
    throw std::runtime_error(message);
}

std::string TReaderHost::Receive(size_t size) {
    std::string bytes;
    switch (helper_.Receive(bytes, size, deadline_)) {
    case TReadEnd::Complete:
        break;
    case TReadEnd::TimedOut:
        // The helper must go: a reply that came late would stay in the stream and be taken for the
        // answer to the next request.
        helper_.Stop();
        throw EReaderLost("读卡超时: 读卡库 " + std::to_string(limit_.count()) +
                          " 秒内未返回，读卡进程已终止，下次读卡时重新启动");
    case TReadEnd::Ended:
        throw EReaderLost("读卡进程异常退出（" + helper_.Ending() + "），下次读卡时重新启动");
    }
    return bytes;
}

TCardRead TReaderHost::Read(int port) {
    if (!helper_.Started())
        throw EReaderLost("读卡进程未运行");
    if (!helper_.Send(Encode(TReadRequest{'X', port})))
        throw EReaderLost("读卡进程异常退出（" + helper_.Ending() + "），下次读卡时重新启动");
    return Decode<TCardRead>(Receive(EncodedSize<TCardRead>()));
}

int RunReaderHost(const std::string& library, int input, int output) {
    std::unique_ptr<TTermb> termb;
    try {
        termb = std::make_unique<TTermb>(library);
    } catch (const std::exception& e) {
        std::string message = e.what();
        // The size lets the server receive exactly the text that follows: a message of 40 bytes
        // goes out as 48, two 32-bit numbers first.
        SendAll(output, Encode(TReaderHello{0, static_cast<int>(message.size())}) + message);
        return 2;
    }
    if (!SendAll(output, Encode(TReaderHello{1, 0})))
        return 1;
    std::string request(EncodedSize<TReadRequest>(), '\0');
    while (ReceiveAll(input, request.data(), request.size())) {
        auto asked = Decode<TReadRequest>(request);
        if (asked.Operation != 'X')
            return 1;
        if (!SendAll(output, Encode(termb->Read(asked.Port))))
            return 1;
    }
    return 0;
}

} // namespace tavrel

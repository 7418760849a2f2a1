#include "driver/DriverModuleUnit.h"

#include "common/Codepage.h"
#include "common/IoUtils.h"
#include "common/ProgramFolder.h"
#include "common/StrUtils.h"
#include "common/TrustedPathUnit.h"
#include "driver/DriverHostUnit.h"
#include "driver/DriverWireUnit.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <tavrel/tavrel_driver.h>
#include <unistd.h>
#include <vector>

namespace tavrel {
namespace {

// The room for the texts a module may leave: an error text for the log, and
// each member-card text, ample for anything a write request (16 KiB at most)
// can have put on a card.
constexpr size_t ErrorCapacity = 512;
constexpr size_t CardTextCapacity = 64 * 1024;
// Bytes past every buffer, filled with a pattern that a write past the
// buffer's capacity changes.
constexpr size_t GuardSize = 64;
// 0xA5 is a UTF-8 continuation byte, which no valid text can begin with. A module that claims more
// bytes than it wrote after a complete text therefore fails the UTF-8 check in Text.
constexpr unsigned char GuardByte = 0xA5;

// A buffer handed to the module, with its guard.
class TOutBuffer {
public:
    // The whole vector starts as the pattern, not just the guard: a capacity of 512 gives 576
    // bytes, of which 512 to 575 are the guard. The size starts at 0, so a module that leaves
    // nothing yields an empty text.
    explicit TOutBuffer(size_t capacity)
        : bytes_(capacity + GuardSize, static_cast<char>(GuardByte)) {
        out_.data = bytes_.data();
        out_.capacity = capacity;
        out_.size = 0;
    }
    tavrel_text_out* Out() { return &out_; }

    // What the module left, or the fault it made.
    std::string Text(std::string& fault, const char* what) const {
        // A changed guard replaces an earlier fault, and so does a bad length below; a text that
        // is no UTF-8 only fills a fault that is still empty.
        if (Overrun()) {
            fault = std::string("写入超出了") + what + "缓冲区的容量";
            return "";
        }
        // The module can alter each field of the struct, so all three are compared with what was
        // given before the size is used. With a capacity of 512, a size of 600 stops here.
        if (out_.data != bytes_.data() || out_.capacity != bytes_.size() - GuardSize ||
            out_.size > out_.capacity) {
            fault = std::string(what) + "的长度超出了缓冲区的容量";
            return "";
        }
        std::string text(bytes_.data(), out_.size);
        if (!IsValidUtf8(text)) {
            // The bytes are named in hex, because quoting them raw would make the fault itself
            // invalid UTF-8.
            if (fault.empty())
                fault = std::string(what) + "不是有效的 UTF-8 文本: " + ToHex(text);
            return "";
        }
        return text;
    }

    // Whether the module wrote past the buffer.
    bool Overrun() const {
        // From the capacity given, whatever the module did to the field.
        for (size_t i = bytes_.size() - GuardSize; i < bytes_.size(); ++i)
            if (static_cast<unsigned char>(bytes_[i]) != GuardByte)
                return true;
        return false;
    }

private:
    // out_.data points into this vector, so it must not be resized, and a copy of a TOutBuffer
    // would still point at the original's bytes. That is why the card texts sit behind unique_ptr:
    // a growing list moves the pointers, not the buffers.
    std::vector<char> bytes_;
    tavrel_text_out out_{};
};

// Makes a view without copying, so the string has to outlive the module's call.
tavrel_text In(const std::string& text) {
    return {text.data(), text.size()};
}

// A text that DecodeDriverTime cannot parse reaches the module as six zeros.
tavrel_time Time(const std::string& text) {
    TDriverTime time = DecodeDriverTime(text);
    return {time.Year, time.Month, time.Day, time.Hour, time.Minute, time.Second};
}

// A null pointer becomes an empty text, since constructing a std::string from null is undefined.
std::string Text(const char* text) {
    return text ? std::string(text) : std::string();
}

struct TDlClose {
    void operator()(void* handle) const { ::dlclose(handle); }
};

// The module as the helper holds it.
class TModule {
public:
    explicit TModule(const std::string& library) {
        // Right before the module's code could run: its constructors run
        // inside dlopen. By the path as given, all of whose steps no other
        // account can change: a module that looks for its files beside
        // itself finds them where the setting named it.
        TrustedCodePath(library, DriverModulesPlace(ProgramFolder()));
        ::dlerror();
        handle_.reset(::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL));
        if (!handle_)
            throw std::runtime_error(std::string("无法加载: ") + Text(::dlerror()));
        void* entry = ::dlsym(handle_.get(), TAVREL_DRIVER_ENTRY_NAME);
        if (!entry)
            throw std::runtime_error("没有入口函数 " TAVREL_DRIVER_ENTRY_NAME);
        table_ = reinterpret_cast<tavrel_driver_entry_function>(entry)();
        if (!table_)
            throw std::runtime_error("入口函数 " TAVREL_DRIVER_ENTRY_NAME " 未返回操作表");
    }

    TDriverInfo Info() const {
        TDriverInfo info;
        info.AbiMajor = static_cast<int>(table_->abi_major);
        info.AbiMinor = static_cast<int>(table_->abi_minor);
        // The rest of the table is laid out as this version says only.
        if (table_->abi_major != TAVREL_DRIVER_ABI_MAJOR)
            return info;
        info.Kind = table_->kind;
        info.Name = Text(table_->name);
        const std::pair<const char*, bool> present[] = {
            {driver_op::Start, table_->start != nullptr},
            {driver_op::OpenPort, table_->open_port != nullptr},
            {driver_op::ClosePort, table_->close_port != nullptr},
            {driver_op::Beep, table_->beep != nullptr},
            {driver_op::EncoderWriteCard, table_->encoder_write_card != nullptr},
            {driver_op::EncoderReadCard, table_->encoder_read_card != nullptr},
            {driver_op::EncoderEraseCard, table_->encoder_erase_card != nullptr},
            {driver_op::MemberWriteCard, table_->member_write_card != nullptr},
            {driver_op::MemberReadCard, table_->member_read_card != nullptr},
        };
        for (const auto& [name, there] : present)
            if (there)
                info.Operations.push_back(name);
        // A null settings pointer ends the loop at once, whatever setting_count says.
        for (size_t i = 0; table_->settings && i < table_->setting_count; ++i)
            info.Settings.push_back({Text(table_->settings[i].name),
                                     Text(table_->settings[i].label),
                                     Text(table_->settings[i].default_value)});
        return info;
    }

    // Runs one operation; `overrun` says whether the helper must end after
    // answering.
    TDriverMessage Run(const TDriverMessage& asked, bool& overrun) {
        TOutBuffer error(ErrorCapacity);
        std::vector<std::unique_ptr<TOutBuffer>> texts;
        std::vector<std::string> numbers;
        int status = Call(asked, error, texts, numbers);
        std::string fault;
        // Status and fault stay blank for now, because each Text call below can still set the
        // fault.
        TDriverMessage reply{"", error.Text(fault, "错误信息"), ""};
        static const char* const cardTexts[] = {"卡号", "密码", "有效期", "姓名", "积分"};
        // The names follow the order in which Call fills the texts. There are either none or five
        // of them, and they go ahead of the numbers in the reply.
        for (size_t i = 0; i < texts.size(); ++i)
            reply.push_back(texts[i]->Text(fault, cardTexts[i % 5]));
        reply.insert(reply.end(), numbers.begin(), numbers.end());
        overrun = error.Overrun();
        for (const auto& text : texts)
            overrun = overrun || text->Overrun();
        if (status < 0) {
            fault = "没有操作 " + (asked.empty() ? std::string() : asked[0]);
            status = TAVREL_FAILED;
        }
        // Success needs both an OK status and no fault: a module that returns TAVREL_OK but leaves
        // a card number that is no UTF-8 is answered with "1" and the fault.
        reply[0] = fault.empty() && status == TAVREL_OK ? "0" : "1";
        reply[2] = fault;
        return reply;
    }

    void Stop() {
        if (table_->abi_major == TAVREL_DRIVER_ABI_MAJOR && table_->stop)
            table_->stop();
    }

private:
    // The module's status, or -1 when it has no such operation.
    int Call(const TDriverMessage& asked, TOutBuffer& error,
             std::vector<std::unique_ptr<TOutBuffer>>& texts, std::vector<std::string>& numbers) {
        if (asked.empty() || table_->abi_major != TAVREL_DRIVER_ABI_MAJOR)
            return -1;
        const std::string& op = asked[0];
        const tavrel_driver& t = *table_;
        if (op == driver_op::Start && t.start)
            return CallStart(t, asked, error);
        if (op == driver_op::OpenPort && t.open_port)
            return t.open_port(error.Out());
        if (op == driver_op::ClosePort && t.close_port)
            return t.close_port(error.Out());
        if (op == driver_op::Beep && t.beep)
            return t.beep(error.Out());
        if (op == driver_op::EncoderWriteCard && t.encoder_write_card)
            return CallEncoderWriteCard(t, asked, error, numbers);
        if (op == driver_op::EncoderReadCard && t.encoder_read_card) {
            int64_t cardNo = 0;
            int status = t.encoder_read_card(&cardNo, error.Out());
            numbers.push_back(std::to_string(cardNo));
            return status;
        }
        if (op == driver_op::EncoderEraseCard && t.encoder_erase_card)
            return t.encoder_erase_card(error.Out());
        if (op == driver_op::MemberWriteCard && t.member_write_card) {
            tavrel_member_card card{In(Arg(asked, 1)), In(Arg(asked, 2)), In(Arg(asked, 3)),
                                    In(Arg(asked, 4))};
            return t.member_write_card(&card, ParseInt32(Arg(asked, 5)).value_or(0), error.Out());
        }
        if (op == driver_op::MemberReadCard && t.member_read_card)
            return CallMemberReadCard(t, asked, error, texts);
        return -1;
    }

    // The text at `i` of what was asked, empty past its end.
    static const std::string& Arg(const TDriverMessage& asked, size_t i) {
        static const std::string none;
        return i < asked.size() ? asked[i] : none;
    }

    // The declared settings' values come in pairs after the data folder.
    static int CallStart(const tavrel_driver& t, const TDriverMessage& asked, TOutBuffer& error) {
        std::vector<tavrel_setting_value> values;
        for (size_t i = 2; i + 1 < asked.size(); i += 2)
            values.push_back({In(asked[i]), In(asked[i + 1])});
        return t.start(values.data(), values.size(), In(Arg(asked, 1)), error.Out());
    }

    static int CallEncoderWriteCard(const tavrel_driver& t, const TDriverMessage& asked,
                                    TOutBuffer& error, std::vector<std::string>& numbers) {
        auto arg = [&](size_t i) -> const std::string& { return Arg(asked, i); };
        tavrel_encoder_card card{In(arg(1)),   In(arg(2)),    In(arg(3)),   In(arg(4)),
                                 In(arg(5)),   Time(arg(6)),  Time(arg(7)), Time(arg(8)),
                                 Time(arg(9)), arg(10) == "1"};
        int64_t cardNo = 0;
        int status = t.encoder_write_card(&card, &cardNo, error.Out());
        numbers.push_back(std::to_string(cardNo));
        return status;
    }

    static int CallMemberReadCard(const tavrel_driver& t, const TDriverMessage& asked,
                                  TOutBuffer& error,
                                  std::vector<std::unique_ptr<TOutBuffer>>& texts) {
        for (int i = 0; i < 5; ++i)
            texts.push_back(std::make_unique<TOutBuffer>(CardTextCapacity));
        tavrel_member_card_out card{*texts[0]->Out(), *texts[1]->Out(), *texts[2]->Out(),
                                    *texts[3]->Out(), *texts[4]->Out()};
        int status = t.member_read_card(Arg(asked, 1) == "1", ParseInt32(Arg(asked, 2)).value_or(0),
                                        &card, error.Out());
        // The module filled the copies: carry their sizes back.
        tavrel_text_out* filled[] = {&card.card_no, &card.password, &card.expire_date,
                                     &card.guest_name, &card.score};
        for (int i = 0; i < 5; ++i)
            *texts[static_cast<size_t>(i)]->Out() = *filled[i];
        return status;
    }

    std::unique_ptr<void, TDlClose> handle_;
    const tavrel_driver* table_ = nullptr;
};

bool Send(int socket, const TDriverMessage& message) {
    return SendAll(socket, EncodeDriverMessage(message));
}

// The server asks one operation at a time and waits for its answer, so a
// read never takes part of the next one: the length and the message mostly
// come in one read.
std::optional<TDriverMessage> Receive(int socket) {
    std::string bytes;
    std::optional<size_t> size;
    char buffer[16384];
    // The size is unknown until the first four bytes have come, so the loop reads at least once
    // and then goes on until the announced length is there.
    while (!size || bytes.size() < *size) {
        ssize_t n = ::read(socket, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        bytes.append(buffer, static_cast<size_t>(n));
        size = DriverMessageSize(bytes);
        // Refusing here keeps the buffer from growing towards a huge announced length; the sum
        // allows for the four length bytes, which the limit does not count.
        if (size && *size > sizeof(uint32_t) + DriverMessageLimit)
            return std::nullopt;
    }
    return DecodeDriverMessage(bytes);
}

} // namespace

// Exit codes: 0 when Receive gives no further message, 1 when a message could not be sent, 2 when
// the module did not load, 3 after a write past a buffer, even if sending that answer failed.
int RunDriverHost(const std::string& library, int input, int output) {
    std::unique_ptr<TModule> module;
    try {
        module = std::make_unique<TModule>(library);
    } catch (const std::exception& e) {
        Send(output, {"0", e.what()});
        return 2;
    }
    if (!Send(output, EncodeDriverHello(module->Info())))
        return 1;
    while (std::optional<TDriverMessage> asked = Receive(input)) {
        bool overrun = false;
        TDriverMessage reply = module->Run(*asked, overrun);
        if (!Send(output, reply) || overrun)
            return overrun ? 3 : 1;
    }
    // Reached only when Receive gives nothing, be it a closed input, a read error or a malformed
    // message. The early returns above skip the module's stop function.
    module->Stop();
    return 0;
}

} // namespace tavrel

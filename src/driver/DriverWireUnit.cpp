/*
 * Turns lists of texts into length-prefixed bytes and back, and builds the helper's first message
 * and the checks on it from such lists. DriverMessageSize tells a reader when enough bytes have
 * come, after which DecodeDriverMessage takes the whole and accepts only an exact fit.
 * EncodeDriverHello and DecodeDriverHello must agree on the position of each text, since the list
 * carries no field names. DriverInfoFault then judges the decoded result against the interface
 * version and the required operations.
 */
#include "driver/DriverWireUnit.h"

#include "common/Codepage.h"
#include "common/StrUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <tavrel/tavrel_driver.h>

namespace tavrel {
namespace {

// Copies the value's bytes in memory order; a length must fit in 32 bits, or the cast cuts it.
void AppendLength(std::string& bytes, size_t length) {
    uint32_t value = static_cast<uint32_t>(length);
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Moves the view past the length it read. With fewer than four bytes left it returns nothing and
// leaves the view as it was. memcpy is used because the bytes need not be aligned for a uint32_t.
std::optional<size_t> TakeLength(std::string_view& bytes) {
    uint32_t value;
    if (bytes.size() < sizeof value)
        return std::nullopt;
    std::memcpy(&value, bytes.data(), sizeof value);
    bytes.remove_prefix(sizeof value);
    return value;
}

// A text that is no number counts as 0, so a garbled field does not throw.
int Number(const std::string& text) {
    return ParseInt32(text).value_or(0);
}

} // namespace

std::string EncodeDriverMessage(const TDriverMessage& message) {
    size_t body = 0;
    for (const std::string& text : message)
        body += sizeof(uint32_t) + text.size();
    std::string bytes;
    bytes.reserve(sizeof(uint32_t) + body);
    // The leading length leaves out its own four bytes. For "start" and "ab" the body is 4+5+4+2 =
    // 15, the whole message takes 19 bytes, and 19 is what DriverMessageSize returns.
    AppendLength(bytes, body);
    for (const std::string& text : message) {
        AppendLength(bytes, text.size());
        bytes += text;
    }
    return bytes;
}

std::optional<size_t> DriverMessageSize(std::string_view bytes) {
    std::optional<size_t> length = TakeLength(bytes);
    if (!length)
        return std::nullopt;
    return sizeof(uint32_t) + *length;
}

std::optional<TDriverMessage> DecodeDriverMessage(std::string_view bytes) {
    std::string_view body = bytes;
    std::optional<size_t> announced = TakeLength(body);
    if (!announced || *announced != body.size())
        return std::nullopt;
    TDriverMessage message;
    // A body of length 0 gives an empty list, which is a valid message, so callers must check
    // before taking the first text.
    while (!body.empty()) {
        std::optional<size_t> length = TakeLength(body);
        // A text may not reach past the body; without this test substr would quietly return a
        // shorter one.
        if (!length || *length > body.size())
            return std::nullopt;
        message.emplace_back(body.substr(0, *length));
        body.remove_prefix(*length);
    }
    return message;
}

std::string DriverKindName(int kind) {
    switch (kind) {
    case DriverEncoderKind:
        return "门锁发卡器";
    case DriverMemberKind:
        return "会员卡读写器";
    default:
        return "未知设备（类型 " + std::to_string(kind) + "）";
    }
}

std::vector<std::string> RequiredDriverOperations(int kind) {
    using namespace driver_op;
    // An unknown kind gets just these four common operations.
    std::vector<std::string> operations{Start, OpenPort, ClosePort, Beep};
    if (kind == DriverEncoderKind)
        operations.insert(operations.end(), {EncoderWriteCard, EncoderReadCard, EncoderEraseCard});
    else if (kind == DriverMemberKind)
        operations.insert(operations.end(), {MemberWriteCard, MemberReadCard});
    return operations;
}

TDriverMessage EncodeDriverHello(const TDriverInfo& info) {
    // The count of operations is sent because two lists of varying length follow. Two operations
    // and one setting make 6+2+3 = 11 texts.
    TDriverMessage hello{"1",
                         std::to_string(info.AbiMajor),
                         std::to_string(info.AbiMinor),
                         std::to_string(info.Kind),
                         info.Name,
                         std::to_string(info.Operations.size())};
    hello.insert(hello.end(), info.Operations.begin(), info.Operations.end());
    for (const TDriverSetting& setting : info.Settings)
        hello.insert(hello.end(), {setting.Name, setting.Label, setting.Default});
    return hello;
}

TDriverInfo DecodeDriverHello(const TDriverMessage& hello) {
    if (hello.size() == 2 && hello[0] == "0")
        throw std::runtime_error(hello[1]);
    if (hello.size() < 6 || hello[0] != "1")
        throw std::runtime_error("驱动辅助进程的应答无法识别");
    TDriverInfo info;
    info.AbiMajor = Number(hello[1]);
    info.AbiMinor = Number(hello[2]);
    info.Kind = Number(hello[3]);
    info.Name = hello[4];
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // size.
    size_t operations = static_cast<size_t>(std::max(0, Number(hello[5])));
    // The size is compared first so that the unsigned subtraction cannot wrap. What remains after
    // the operations must be whole triples: 11 texts with 2 operations leave 3, one setting.
    if (hello.size() < 6 + operations || (hello.size() - 6 - operations) % 3 != 0)
        throw std::runtime_error("驱动辅助进程的应答无法识别");
    info.Operations.assign(hello.begin() + 6, hello.begin() + 6 + static_cast<long>(operations));
    for (size_t i = 6 + operations; i < hello.size(); i += 3)
        info.Settings.push_back({hello[i], hello[i + 1], hello[i + 2]});
    return info;
}

std::optional<std::string> DriverInfoFault(const TDriverInfo& info, int kind) {
    // The version comes first: for another major version the helper sends kind 0 and no
    // operations, and the later checks would name the wrong cause.
    if (info.AbiMajor != TAVREL_DRIVER_ABI_MAJOR)
        return "接口版本 " + std::to_string(info.AbiMajor) + "." + std::to_string(info.AbiMinor) +
               " 与本程序的接口版本 " + std::to_string(TAVREL_DRIVER_ABI_MAJOR) + "." +
               std::to_string(TAVREL_DRIVER_ABI_MINOR) + " 不符";
    if (info.Kind != DriverEncoderKind && info.Kind != DriverMemberKind)
        return "设备类型 " + std::to_string(info.Kind) + " 无法识别";
    if (kind != 0 && info.Kind != kind)
        return "是" + DriverKindName(info.Kind) + "的模块，不是" + DriverKindName(kind) + "的";
    for (const std::string& operation : RequiredDriverOperations(info.Kind))
        if (std::find(info.Operations.begin(), info.Operations.end(), operation) ==
            info.Operations.end())
            return "缺少操作 " + operation;
    bool textsValid = IsValidUtf8(info.Name);
    // A blank setting name is refused too, while a label or a default may be empty.
    for (const TDriverSetting& setting : info.Settings)
        textsValid = textsValid && IsValidUtf8(setting.Name) && IsValidUtf8(setting.Label) &&
                     IsValidUtf8(setting.Default) && !Trim(setting.Name).empty();
    if (!textsValid)
        return "名称或声明的设置不是有效的 UTF-8 文本或为空";
    return std::nullopt;
}

std::string EncodeDriverTime(const TDriverTime& time) {
    // Six numbers of at most 11 characters, five spaces and the end mark need 72 bytes, so 80 hold
    // any int values.
    char text[80];
    std::snprintf(text, sizeof text, "%d %d %d %d %d %d", time.Year, time.Month, time.Day,
                  time.Hour, time.Minute, time.Second);
    return text;
}

TDriverTime DriverTimeOf(TDateTime time) {
    if (time.IsZero())
        return {};
    TDateTime::Parts parts = time.Decode();
    return {parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second};
}

TDriverTime DecodeDriverTime(std::string_view text) {
    TDriverTime time;
    // sscanf needs a terminated string, which a string_view does not promise.
    std::string copy(text);
    // Fewer than six numbers give all zeros, never a half-filled time: "2024 5 1" yields 3
    // conversions, and the year already stored is dropped.
    if (std::sscanf(copy.c_str(), "%d %d %d %d %d %d", &time.Year, &time.Month, &time.Day,
                    &time.Hour, &time.Minute, &time.Second) != 6)
        return TDriverTime{};
    return time;
}

} // namespace tavrel

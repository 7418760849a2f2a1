#pragma once

#include "common/DateTime.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// The server and the driver helper exchange messages over their socket
// pair: each a list of texts, sent as its length in bytes and then each text
// as its length and its bytes (lengths in 32 bits, in the byte order of the
// machine both run on). Numbers travel as decimal texts.
//
// The server asks with [operation, arguments...] and the helper answers with
// [status, error text, fault, outputs...]: status "0" for success, the
// module's error text as it left it, and a fault that the helper itself
// found (a text that is no UTF-8, a write past a buffer) or nothing.
using TDriverMessage = std::vector<std::string>;

// No message of this interface comes near this size: a longer one is a
// broken helper, never something to allocate for.
inline constexpr size_t DriverMessageLimit = 1 << 20;

// The message as it crosses between server and helper: its length, then its
// texts, each with its length.
std::string EncodeDriverMessage(const TDriverMessage& message);
// How many bytes the message that `bytes` begin with takes, its length
// included, once the length has come; nothing before. A size beyond
// DriverMessageLimit is a broken helper's.
std::optional<size_t> DriverMessageSize(std::string_view bytes);
// The message that `bytes` hold, exactly as EncodeDriverMessage made it;
// nothing when they hold more or less, or no message.
std::optional<TDriverMessage> DecodeDriverMessage(std::string_view bytes);

// The operations of the interface by the names of their fields in the
// module's table, which the log, the helper and the check tool use alike.
namespace driver_op {
inline constexpr const char* Start = "start";
inline constexpr const char* OpenPort = "open_port";
inline constexpr const char* ClosePort = "close_port";
inline constexpr const char* Beep = "beep";
inline constexpr const char* EncoderWriteCard = "encoder_write_card";
inline constexpr const char* EncoderReadCard = "encoder_read_card";
inline constexpr const char* EncoderEraseCard = "encoder_erase_card";
inline constexpr const char* MemberWriteCard = "member_write_card";
inline constexpr const char* MemberReadCard = "member_read_card";
} // namespace driver_op

// The kinds of module, as the interface numbers them.
inline constexpr int DriverEncoderKind = 1;
inline constexpr int DriverMemberKind = 2;

// The device a kind of module drives, for the log.
std::string DriverKindName(int kind);

// The operations a module of `kind` must have, in the table's order.
std::vector<std::string> RequiredDriverOperations(int kind);

// A setting a module declares.
struct TDriverSetting {
    std::string Name, Label, Default;
};

// What the helper found in a module: its first word to the server.
struct TDriverInfo {
    int AbiMajor = 0;
    int AbiMinor = 0;
    int Kind = 0;
    std::string Name;
    // The operations present, by name.
    std::vector<std::string> Operations;
    std::vector<TDriverSetting> Settings;
};

// The helper's first word: [ "1", the info's fields... ] when the entry
// function gave a table, [ "0", the loader's message ] when not.
TDriverMessage EncodeDriverHello(const TDriverInfo& info);
// Throws std::runtime_error with the loader's message, or naming a broken
// first word.
TDriverInfo DecodeDriverHello(const TDriverMessage& hello);

// Why the server cannot use the module for `kind` (0: any kind), in words
// for the log, or nothing when it can.
std::optional<std::string> DriverInfoFault(const TDriverInfo& info, int kind);

// A time as the wire carries it: "year month day hour minute second".
struct TDriverTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
std::string EncodeDriverTime(const TDriverTime& time);
// The zero date-time (a date the PMS left empty) becomes all zeros.
TDriverTime DriverTimeOf(TDateTime time);
TDriverTime DecodeDriverTime(std::string_view text);

} // namespace tavrel

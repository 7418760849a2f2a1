#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// How a key's text is read and what `tavrel-admin check` says of it.
enum class TSettingKind {
    Text,       // any text
    Password,   // the administrator password's stored form: read and written by its owner
    List,       // a comma-separated list of addresses and blocks
    Port,       // a TCP port, 1 to 65535
    WebPort,    // a TCP port, 1 to 65535, or 0 for none
    Origins,    // a comma-separated list of web origins, scheme://host[:port]
    Number,     // any whole number
    Days,       // a whole number of days; below 0 is taken as 0
    Bound,      // a whole number above 0; anything else is refused and the default used
    Megabytes,  // a helper's address space in MiB: a bound, warned of when small
    Minutes,    // a whole number of minutes, either sign
    YesNo,      // a whole number, other than 0 for yes
    ReaderPort, // a port name the reader library knows
    Folder,     // a folder the program writes into
};

// One thing wrong with, or doubtful about, a key's text, in the words of
// `tavrel-admin check` (after the line, key and value).
struct TSettingFinding {
    // A fault stops the setting from working as written; a warning does not.
    bool Fault;
    std::string Text;
};

// What a key's text gives the program. The loader takes Number (or the text,
// for a kind that is text) unless Refused, when the key's default stands
// instead; `tavrel-admin check` names the Findings. A refusal is always one
// of the faults, so what the check calls a fallback to the default is what
// the loader does.
struct TSettingVerdict {
    // The whole number taken, for a kind that is one and a text not refused.
    std::optional<int32_t> Number;
    bool Refused = false;
    std::vector<TSettingFinding> Findings;
};

// The one judgement of a present key's text by its kind, for the loader and
// for the check alike. What a folder's text names on disk is not judged here:
// that is the folder's state, not the setting's.
TSettingVerdict JudgeSetting(TSettingKind kind, std::string_view text);

// The reader library's number for a port name (ReaderPort); letter case
// counts. None for a name outside the 13 the library knows.
std::optional<int32_t> ReaderPortNumber(std::string_view name);

} // namespace tavrel

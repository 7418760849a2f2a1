#include "settings/SettingKindUnit.h"

#include "common/StrUtils.h"
#include "transport/ClientFilterUnit.h"
#include "transport/web/WebOriginUnit.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <utility>

namespace tavrel {
namespace {

constexpr std::array<std::pair<std::string_view, int32_t>, 13> ReaderPorts{{
    {"COM1", 0},
    {"COM2", 1},
    {"COM3", 2},
    {"COM4", 3},
    {"COM5", 4},
    {"COM6", 5},
    {"USB1", 1001},
    {"USB2", 1002},
    {"USB3", 1003},
    {"USB4", 1004},
    {"USB5", 1005},
    {"USB6", 1006},
    {"Auto", -1},
}};

// A helper's address space below this is warned of: a vendor library with a
// few threads takes about as much.
constexpr int32_t SmallAddressSpaceMB = 256;

// A card opens for the stay: a move of more than a year is a typing error,
// and far enough it pushes times out of what a record holds.
constexpr int32_t MinutesPerYear = 366 * 24 * 60;

class TJudgement {
public:
    TSettingVerdict verdict;

    void Fault(std::string text) { verdict.Findings.push_back({true, std::move(text)}); }
    void Warning(std::string text) { verdict.Findings.push_back({false, std::move(text)}); }
    // The loader keeps the default: the only way a verdict refuses, so that
    // the check says so whenever the loader does it.
    void Refuse(std::string text) {
        verdict.Refused = true;
        Fault(std::move(text));
    }
    // A whole number, or refused with `refusal`.
    std::optional<int32_t> Whole(std::string_view text, std::string refusal) {
        std::optional<int32_t> number = ParseInt32(text);
        if (number)
            verdict.Number = number;
        else
            Refuse(std::move(refusal));
        return number;
    }
};

const char* const NotWhole = "not a whole number, so the default is used";

// 0 or less would mean no bound at all.
void JudgeBound(TJudgement& judge, TSettingKind kind, std::string_view text) {
    std::optional<int32_t> bound = ParseInt32(text);
    if (!bound || *bound <= 0) {
        judge.Refuse("not a whole number above 0 (0 or less would mean no bound), "
                     "so the default is used");
        return;
    }
    judge.verdict.Number = bound;
    if (kind == TSettingKind::Megabytes && *bound < SmallAddressSpaceMB)
        judge.Warning("less address space than a vendor library with a few threads "
                      "takes (each reserves 8 MB of stack and 64 MB of arena): the "
                      "module may fail to load or run");
}

// Taken as written: the start refuses to listen on a number that is no
// port.
void JudgePort(TJudgement& judge, TSettingKind kind, std::string_view text) {
    bool web = kind == TSettingKind::WebPort;
    if (std::optional<int32_t> port =
            judge.Whole(text, "not a whole number, so the default port is used");
        port && (*port < (web ? 0 : 1) || *port > 65535))
        judge.Fault(web ? "not a port number (1 to 65535, or 0 for none)"
                        : "not a port number (1 to 65535)");
}

// Taken as written: whoever serves the pages ignores these entries.
void JudgeOrigins(TJudgement& judge, std::string_view text) {
    std::vector<std::string> rejected;
    TOriginList::FromList(std::string(text), rejected);
    for (const std::string& entry : rejected)
        judge.Fault("'" + entry +
                    "' is no web origin (http:// or https://, a host, an optional port; "
                    "no path, no wildcard, no null); ignored");
}

void JudgeClients(TJudgement& judge, std::string_view text) {
    std::vector<std::string> rejected;
    TClientFilter::FromList(std::string(text), rejected);
    for (const std::string& entry : rejected)
        judge.Fault("'" + entry + "' is neither an address nor a block; ignored");
    // The request server listens on IPv4 only: an IPv6 peer never reaches
    // it, whatever the list says.
    std::stringstream items{std::string(text)};
    std::string item;
    while (std::getline(items, item, ','))
        if (item.find(':') != std::string::npos)
            judge.Warning("'" + Trim(item) + "' is IPv6, but the interfaces listen on IPv4 only");
}

} // namespace

TSettingVerdict JudgeSetting(TSettingKind kind, std::string_view text) {
    TJudgement judge;
    switch (kind) {
    case TSettingKind::Text:
    case TSettingKind::Password:
    case TSettingKind::Folder:
        break;
    case TSettingKind::Number:
    case TSettingKind::YesNo:
        judge.Whole(text, NotWhole);
        break;
    case TSettingKind::Days:
        if (std::optional<int32_t> days = judge.Whole(text, NotWhole))
            judge.verdict.Number = std::max(*days, 0);
        break;
    case TSettingKind::Bound:
    case TSettingKind::Megabytes:
        JudgeBound(judge, kind, text);
        break;
    case TSettingKind::Minutes:
        if (std::optional<int32_t> minutes = judge.Whole(text, NotWhole);
            minutes && (*minutes > MinutesPerYear || *minutes < -MinutesPerYear))
            judge.Warning("moves the card's times by more than a year");
        break;
    case TSettingKind::Port:
    case TSettingKind::WebPort:
        JudgePort(judge, kind, text);
        break;
    case TSettingKind::Origins:
        JudgeOrigins(judge, text);
        break;
    case TSettingKind::List:
        JudgeClients(judge, text);
        break;
    case TSettingKind::ReaderPort:
        // Taken as written: the reader library refuses to open the port.
        if (!ReaderPortNumber(text))
            judge.Fault("the reader knows no such port (COM1..COM6, USB1..USB6, Auto)");
        break;
    }
    return std::move(judge.verdict);
}

std::optional<int32_t> ReaderPortNumber(std::string_view name) {
    for (const auto& [known, number] : ReaderPorts)
        if (known == name)
            return number;
    return std::nullopt;
}

} // namespace tavrel

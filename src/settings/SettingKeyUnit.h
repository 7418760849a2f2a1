#pragma once

#include "common/IniFile.h"
#include "common/StrUtils.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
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

// One key of Option.ini: where it stands, the field that holds it, how it is
// read, and whether the program writes it back. The field's value in a
// default-made `Values` is the key's default, so each default is written
// once, beside its field.
template <class Values> struct TSettingKey {
    using TField = std::variant<std::string Values::*, int32_t Values::*, bool Values::*>;

    std::string_view section;
    std::string_view key;
    TSettingKind kind;
    TField field;
    bool saved = false;
};

// A key as `tavrel-admin check` sees it, whoever holds it.
struct TKnownSetting {
    std::string_view section;
    std::string_view key;
    TSettingKind kind;
};

template <class Values>
std::vector<TKnownSetting> KnownSettings(std::span<const TSettingKey<Values>> keys) {
    std::vector<TKnownSetting> known;
    for (const TSettingKey<Values>& key : keys)
        known.push_back({key.section, key.key, key.kind});
    return known;
}

// The line for the log when a bound is refused.
std::string RefusedBound(std::string_view section, std::string_view key, std::string_view text,
                         int32_t fallback);

// Reads every key but the password; a missing key or a value that cannot be
// read gives its field's value in `defaults`. A refused bound adds a line to
// `refused` when there is one.
template <class Values>
void LoadSettings(const TIniFile& ini, std::span<const TSettingKey<Values>> keys,
                  const Values& defaults, Values& values, std::vector<std::string>* refused) {
    for (const TSettingKey<Values>& key : keys) {
        if (auto text = std::get_if<std::string Values::*>(&key.field)) {
            if (key.kind != TSettingKind::Password)
                values.*(*text) = ini.ReadString(key.section, key.key, defaults.*(*text));
        } else if (auto flag = std::get_if<bool Values::*>(&key.field)) {
            values.*(*flag) = ini.ReadBool(key.section, key.key, defaults.*(*flag));
        } else {
            auto number = std::get<int32_t Values::*>(key.field);
            int32_t fallback = defaults.*number;
            if (key.kind != TSettingKind::Bound && key.kind != TSettingKind::Megabytes) {
                int32_t value = ini.ReadInteger(key.section, key.key, fallback);
                values.*number = key.kind == TSettingKind::Days && value < 0 ? 0 : value;
                continue;
            }
            // 0 or less would mean no bound at all: refused, and said so.
            values.*number = fallback;
            if (!ini.HasKey(key.section, key.key))
                continue;
            std::string given = ini.ReadString(key.section, key.key, "");
            std::optional<int32_t> bound = ParseInt32(given);
            if (bound && *bound > 0)
                values.*number = *bound;
            else if (refused)
                refused->push_back(RefusedBound(key.section, key.key, given, fallback));
        }
    }
}

// The text each key of `keys` is written as, in the table's order.
template <class Values>
std::vector<std::string> SettingTexts(std::span<const TSettingKey<Values>> keys,
                                      const Values& values) {
    std::vector<std::string> texts;
    for (const TSettingKey<Values>& key : keys) {
        if (auto text = std::get_if<std::string Values::*>(&key.field))
            texts.push_back(values.*(*text));
        else if (auto flag = std::get_if<bool Values::*>(&key.field))
            texts.push_back(values.*(*flag) ? "1" : "0");
        else
            texts.push_back(std::to_string(values.*std::get<int32_t Values::*>(key.field)));
    }
    return texts;
}

// Writes into `ini` each key the program keeps (the password excepted) whose
// text in `texts` differs from the one in `loaded` (both of SettingTexts: as
// the values are now, and as they were when last loaded or saved; nothing
// loaded counts as changed), and each that `ini` lacks. A key this process
// did not change keeps what the file holds, which another program sharing
// the file may have written meanwhile.
template <class Values>
void SaveSettings(TIniFile& ini, std::span<const TSettingKey<Values>> keys,
                  const std::vector<std::string>& texts, const std::vector<std::string>& loaded) {
    for (size_t i = 0; i < keys.size(); ++i) {
        const TSettingKey<Values>& key = keys[i];
        if (!key.saved || key.kind == TSettingKind::Password)
            continue;
        if (i >= loaded.size() || texts[i] != loaded[i] || !ini.HasKey(key.section, key.key))
            ini.WriteString(key.section, key.key, texts[i]);
    }
}

} // namespace tavrel

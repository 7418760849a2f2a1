#pragma once

#include "common/IniFile.h"
#include "settings/SettingKindUnit.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrel {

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

// The entry of `keys` that holds `field`: a key is spelled in its table only.
// Throws std::logic_error when none does.
template <class Values, class Field>
const TSettingKey<Values>& KeyOf(std::span<const TSettingKey<Values>> keys, Field Values::*field) {
    for (const TSettingKey<Values>& key : keys)
        if (key.field == typename TSettingKey<Values>::TField(field))
            return key;
    throw std::logic_error("a setting's field has no key");
}

// The line for the log when a bound is refused.
std::string RefusedBound(std::string_view section, std::string_view key, std::string_view text,
                         int32_t fallback);

// Reads every key but the password as JudgeSetting takes its text; a
// missing key or a refused text gives its field's value in `defaults`. A
// refused bound adds a line to `refused` when there is one.
template <class Values>
void LoadSettings(const TIniFile& ini, std::span<const TSettingKey<Values>> keys,
                  const Values& defaults, Values& values, std::vector<std::string>* refused) {
    for (const TSettingKey<Values>& key : keys) {
        if (key.kind == TSettingKind::Password)
            continue;
        std::visit([&](auto field) { values.*field = defaults.*field; }, key.field);
        if (!ini.HasKey(key.section, key.key))
            continue;
        std::string text = ini.ReadString(key.section, key.key, "");
        TSettingVerdict verdict = JudgeSetting(key.kind, text);
        if (verdict.Refused) {
            // A bound left at its default unsaid would puzzle whoever set it.
            if (refused && (key.kind == TSettingKind::Bound || key.kind == TSettingKind::Megabytes))
                refused->push_back(RefusedBound(key.section, key.key, text,
                                                defaults.*std::get<int32_t Values::*>(key.field)));
            continue;
        }
        if (auto textField = std::get_if<std::string Values::*>(&key.field))
            values.*(*textField) = text;
        else if (auto flag = std::get_if<bool Values::*>(&key.field))
            values.*(*flag) = verdict.Number.value_or(0) != 0;
        else
            values.*std::get<int32_t Values::*>(key.field) = verdict.Number.value_or(0);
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

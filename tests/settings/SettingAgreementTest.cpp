#include "common/IniFile.h"
#include "police/OptionUnit.h"
#include "settings/SettingKeyUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/TempDir.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const std::string Admin = std::string(TAVREL_BIN_DIR) + "/tavrel-admin";

std::string Output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 4096> chunk{};
    while (size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get()))
        out.append(chunk.data(), n);
    return out;
}

// Two sets of defaults that differ in every field: a key the loader refuses
// takes a different value from each, a key it takes keeps the same.
template <class Values>
void Sentinels(std::span<const TSettingKey<Values>> keys, Values& first, Values& second) {
    for (const TSettingKey<Values>& key : keys)
        std::visit(
            [&](auto field) {
                using T = std::remove_reference_t<decltype(first.*field)>;
                if constexpr (std::is_same_v<T, bool>) {
                    first.*field = false;
                    second.*field = true;
                } else if constexpr (std::is_same_v<T, int32_t>) {
                    first.*field = 1000000007;
                    second.*field = -1000000007;
                } else {
                    first.*field = "\x01one";
                    second.*field = "\x01two";
                }
            },
            key.field);
}

// Per key of `keys` (in their order), whether loading `file` refused its text.
template <class Values>
std::vector<bool> RefusedByLoader(const std::string& file,
                                  std::span<const TSettingKey<Values>> keys, Values first,
                                  Values second) {
    Sentinels(keys, first, second);
    TIniFile ini(file);
    Values one = first, two = second;
    LoadSettings<Values>(ini, keys, first, one, nullptr);
    LoadSettings<Values>(ini, keys, second, two, nullptr);
    std::vector<bool> refused;
    for (const TSettingKey<Values>& key : keys)
        refused.push_back(
            std::visit([&](auto field) { return one.*field != two.*field; }, key.field));
    return refused;
}

} // namespace

// Whatever a key's kind, `tavrel-admin check` says a value falls back to the
// default exactly when the program's loader does fall back: one file holds
// every key with the same text, once per text.
TEST(SettingAgreement, CheckSaysTheDefaultIsUsedExactlyWhenTheLoaderRefuses) {
    const std::vector<std::string> texts = {"abc", "0",     "-1",  "5",          " 7 ", "",
                                            "$10", "70000", "1.5", "2147483648", "COM1"};
    for (const std::string& text : texts) {
        TempDir dir;
        std::string ini;
        std::vector<std::pair<std::string, int>> lines; // key, line in the file
        std::vector<bool> password;
        int line = 0;
        std::string section;
        auto add = [&](std::string_view keySection, std::string_view key, TSettingKind kind) {
            password.push_back(kind == TSettingKind::Password);
            if (keySection != section) {
                section = keySection;
                ini += "[" + section + "]\r\n";
                ++line;
            }
            ini += std::string(key) + "=" + text + "\r\n";
            lines.push_back({std::string(key), ++line});
        };
        for (const TSettingKey<TSysOption>& key : TSysOption::Keys())
            add(key.section, key.key, key.kind);
        for (const TSettingKey<TOption::TValues>& key : TOption::Keys())
            add(key.section, key.key, key.kind);
        WriteFile(dir.File("Option.ini"), ini);

        std::vector<bool> refused = RefusedByLoader<TSysOption>(
            dir.File("Option.ini"), TSysOption::Keys(), TSysOption(dir.File("Option.ini")),
            TSysOption(dir.File("Option.ini")));
        for (bool r :
             RefusedByLoader<TOption::TValues>(dir.File("Option.ini"), TOption::Keys(), {}, {}))
            refused.push_back(r);
        std::string out = Output(Admin + " check " + dir.Path() + " 2>/dev/null");
        ASSERT_NE(out.find("fault(s)"), std::string::npos) << out;

        size_t refusals = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Read by its owner, never by the loader.
            if (password[i])
                continue;
            const auto& [key, at] = lines[i];
            std::string said =
                "Option.ini line " + std::to_string(at) + ": " + key + "=" + text + ": ";
            size_t start = out.find(said);
            bool fallback = false;
            while (start != std::string::npos) {
                size_t end = out.find('\n', start);
                fallback |=
                    out.substr(start, end - start).find("so the default") != std::string::npos;
                start = out.find(said, end);
            }
            EXPECT_EQ(fallback, refused[i]) << key << "=\"" << text << "\"\n" << out;
            refusals += refused[i];
        }
        // The texts that are no whole number are refused somewhere.
        if (text == "abc") {
            EXPECT_GT(refusals, 0u);
        }
    }
}

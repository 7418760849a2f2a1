/*
 * Keeps the ID-card reader's settings in memory and moves them between there and the ini file.
 * Load and Save both work from the key table in Keys, and the lock guards the values that Snapshot
 * and Assign copy.
 */
#include "police/OptionUnit.h"

#include "common/IniFile.h"
#include "settings/SettingKeyUnit.h"

#include <array>
#include <utility>

namespace tavrel {

TOption* PoliceOption = nullptr;
namespace {

constexpr std::string_view Section = "PoliceOption";

constexpr std::array<std::pair<std::string_view, int32_t>, 13> Ports{{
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

// Must differ from every number in Ports, where -1 is already taken by Auto.
constexpr int32_t UnknownPort = -2;

} // namespace

std::span<const TSettingKey<TOption::TValues>> TOption::Keys() {
    using K = TSettingKind;
    // The trailing true marks the keys that Save writes; the two rows without it are only read.
    static const TSettingKey<TValues> keys[] = {
        {Section, "PortName", K::ReaderPort, &TValues::PortName, true},
        {Section, "IsSavePhoto", K::YesNo, &TValues::IsSavePhoto, true},
        {Section, "PhotoSavePath", K::Folder, &TValues::PhotoSavePath, true},
        {Section, "ReadTimeoutSeconds", K::Bound, &TValues::ReadTimeoutSeconds},
        {Section, "PhotoKeepDays", K::Days, &TValues::PhotoKeepDays},
    };
    return keys;
}

void TOption::Load() {
    // Read into a local first and assigned in one locked step, so no Snapshot sees a half-loaded
    // set.
    TValues values;
    LoadSettings<TValues>(TIniFile(FileName), Keys(), TValues(), values, nullptr);
    Assign(values);
    loaded_ = SettingTexts<TValues>(Keys(), values);
}

void TOption::Save() {
    std::vector<std::string> texts = SettingTexts<TValues>(Keys(), Snapshot());
    TIniFile::Update(FileName,
                     [&](TIniFile& ini) { SaveSettings<TValues>(ini, Keys(), texts, loaded_); });
    // Reached only when the update did not throw; after a failure the old texts remain, and the
    // next Save still sees the changes.
    loaded_ = std::move(texts);
}

TOption::TValues TOption::Snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return values_;
}

void TOption::Assign(const TValues& values) {
    std::lock_guard<std::mutex> guard(lock_);
    values_ = values;
}

int32_t TOption::GetPortNo(const std::string& portName) {
    // "USB2" gives 1002, while "usb2" matches nothing and gives -2.
    for (const auto& [name, number] : Ports) {
        if (name == portName)
            return number;
    }
    return UnknownPort;
}

} // namespace tavrel

#include "police/OptionUnit.h"

#include "common/IniFile.h"
#include "settings/SettingKeyUnit.h"

namespace tavrel {

TOption* PoliceOption = nullptr;
namespace {

constexpr std::string_view Section = "PoliceOption";

// The library's number for a name it does not know: it refuses to open it.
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
    return ReaderPortNumber(portName).value_or(UnknownPort);
}

} // namespace tavrel

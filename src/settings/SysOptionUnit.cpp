#include "settings/SysOptionUnit.h"

#include "common/IniFile.h"
#include "common/StrUtils.h"
#include "settings/SettingKeyUnit.h"

#include <sodium.h>
#include <stdexcept>

namespace tavrel {

// Null until start-up code assigns it; the password dialogs use it without a check, so it must be
// set before they open.
TSysOption* SysOption = nullptr;
namespace {

constexpr std::string_view SysSection = "SysOption";
constexpr std::string_view DoorlockSection = "DoorlockOption";
constexpr std::string_view MemberSection = "MemberOption";
constexpr std::string_view HashPrefix = "$argon2id$";

void InitSodium() {
    // sodium_init returns 1 when the library is already initialised, so calling this before each
    // use is fine and only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium 初始化失败");
}

} // namespace

std::span<const TSettingKey<TSysOption>> TSysOption::Keys() {
    using K = TSettingKind;
    // Save writes the kept keys in this order.
    static const TSettingKey<TSysOption> keys[] = {
        {SysSection, "Password", K::Password, &TSysOption::Password, true},
        {SysSection, "DoorlockPortNo", K::Port, &TSysOption::DoorlockPortNo, true},
        {SysSection, "PolicePortNo", K::Port, &TSysOption::PolicePortNo, true},
        {SysSection, "MemberPortNo", K::Port, &TSysOption::MemberPortNo, true},
        {SysSection, "ScanPortNo", K::Number, &TSysOption::ScanPortNo, true},
        {SysSection, "AllowedClients", K::List, &TSysOption::AllowedClients},
        {SysSection, "DoorlockWebPortNo", K::WebPort, &TSysOption::DoorlockWebPortNo},
        {SysSection, "PoliceWebPortNo", K::WebPort, &TSysOption::PoliceWebPortNo},
        {SysSection, "MemberWebPortNo", K::WebPort, &TSysOption::MemberWebPortNo},
        {SysSection, "AllowedOrigins", K::Origins, &TSysOption::AllowedOrigins},
        {SysSection, "DeviceWaitSeconds", K::Bound, &TSysOption::DeviceWaitSeconds},
        {SysSection, "DeviceQueueLimit", K::Bound, &TSysOption::DeviceQueueLimit},
        {SysSection, "RequestReadSeconds", K::Bound, &TSysOption::RequestReadSeconds},
        {SysSection, "SendTimeoutSeconds", K::Bound, &TSysOption::SendTimeoutSeconds},
        {SysSection, "LogKeepDays", K::Days, &TSysOption::LogKeepDays},
        {DoorlockSection, "RecordDatabase", K::Text, &TSysOption::RecordDatabase},
        {DoorlockSection, "DelayMinutes", K::Minutes, &TSysOption::DelayMinutes, true},
        {DoorlockSection, "DelayMinutes2", K::Minutes, &TSysOption::DelayMinutes2, true},
        {DoorlockSection, "UseNativeDoorlockDb", K::YesNo, &TSysOption::UseNativeDoorlockDb, true},
        {DoorlockSection, "SaveDoorlockRecord", K::YesNo, &TSysOption::SaveDoorlockRecord, true},
        {DoorlockSection, "DriverLibrary", K::Text, &TSysOption::DoorlockDriverLibrary},
        {DoorlockSection, "OperationTimeoutSeconds", K::Bound,
         &TSysOption::DoorlockOperationTimeoutSeconds},
        {DoorlockSection, "DriverMemoryLimitMB", K::Megabytes,
         &TSysOption::DoorlockDriverMemoryLimitMB},
        {MemberSection, "DriverLibrary", K::Text, &TSysOption::MemberDriverLibrary},
        {MemberSection, "OperationTimeoutSeconds", K::Bound,
         &TSysOption::MemberOperationTimeoutSeconds},
        {MemberSection, "DriverMemoryLimitMB", K::Megabytes,
         &TSysOption::MemberDriverMemoryLimitMB},
    };
    return keys;
}

void TSysOption::Load() {
    TIniFile ini(FileName);
    const TSettingKey<TSysOption>& password = KeyOf(Keys(), &TSysOption::Password);
    hasPassword_ = ini.HasKey(password.section, password.key);
    Password = ini.ReadString(password.section, password.key, "");
    Refused.clear();
    // A file that is there but not read leaves the program on its defaults:
    // said first, or nobody will know why the ports are wrong.
    if (!ini.ReadProblem().empty())
        Refused.push_back(ini.ReadProblem() + "，使用默认设置");
    LoadSettings<TSysOption>(ini, Keys(), TSysOption(FileName), *this, &Refused);
    loaded_ = SettingTexts<TSysOption>(Keys(), *this);
    loadedPassword_ = Password;
}

void TSysOption::Save() {
    if (hasPassword_ && !IsHashedPassword(Password))
        Password = HashPassword(Password);
    std::vector<std::string> texts = SettingTexts<TSysOption>(Keys(), *this);
    const TSettingKey<TSysOption>& password = KeyOf(Keys(), &TSysOption::Password);
    TIniFile::Update(FileName, [&](TIniFile& ini) {
        // An unset password stays unset: writing an empty key would turn it
        // into the empty password.
        if (hasPassword_ &&
            (Password != loadedPassword_ || !ini.HasKey(password.section, password.key)))
            ini.WriteString(password.section, password.key, Password);
        SaveSettings<TSysOption>(ini, Keys(), texts, loaded_);
    });
    loaded_ = std::move(texts);
    loadedPassword_ = Password;
}

bool TSysOption::IsHashedPassword(std::string_view stored) {
    // substr stops at the end of a shorter text, so an empty or short password simply compares
    // unequal.
    return stored.substr(0, HashPrefix.size()) == HashPrefix;
}

std::string TSysOption::HashPassword(std::string_view password) {
    InitSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("内存不足，无法计算密码");
    // crypto_pwhash_str ends its text with a zero byte, which sets the length of the returned
    // string.
    return out;
}

bool TSysOption::CheckPassword(std::string_view candidate) const {
    // Without this test an empty candidate would equal the empty Password of a file that has no
    // key.
    if (!hasPassword_)
        return false;
    if (!IsHashedPassword(Password))
        return candidate == Password;
    InitSodium();
    // The stored string carries its own salt and cost parameters. Hashing the candidate anew and
    // comparing texts would fail, since each hash gets a fresh salt.
    return crypto_pwhash_str_verify(Password.c_str(), candidate.data(), candidate.size()) == 0;
}

void TSysOption::ChangePassword(std::string_view newPassword) {
    Password = HashPassword(newPassword);
    // Must be set before Save, which writes the password key only when this is true.
    hasPassword_ = true;
    Save();
}

} // namespace tavrel

#include "settings/SysOptionUnit.h"

#include <algorithm>

#include "common/IniFile.h"

#include <sodium.h>
#include <stdexcept>

namespace tavrel {

TSysOption* SysOption = nullptr;
namespace {

constexpr std::string_view SysSection = "SysOption";
constexpr std::string_view DoorlockSection = "DoorlockOption";
constexpr std::string_view HashPrefix = "$argon2id$";

void InitSodium() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium 初始化失败");
}

} // namespace

void TSysOption::Load() {
    TIniFile ini(FileName);
    hasPassword_ = ini.HasKey(SysSection, "Password");
    Password = ini.ReadString(SysSection, "Password", "");
    DoorlockPortNo = ini.ReadInteger(SysSection, "DoorlockPortNo", 8886);
    PolicePortNo = ini.ReadInteger(SysSection, "PolicePortNo", 8885);
    MemberPortNo = ini.ReadInteger(SysSection, "MemberPortNo", 8883);
    ScanPortNo = ini.ReadInteger(SysSection, "ScanPortNo", 8881);
    DelayMinutes = ini.ReadInteger(DoorlockSection, "DelayMinutes", 0);
    DelayMinutes2 = ini.ReadInteger(DoorlockSection, "DelayMinutes2", 0);
    UseNativeDoorlockDb = ini.ReadBool(DoorlockSection, "UseNativeDoorlockDb", false);
    SaveDoorlockRecord = ini.ReadBool(DoorlockSection, "SaveDoorlockRecord", false);
    RecordDatabase = ini.ReadString(DoorlockSection, "RecordDatabase", "");
    AllowedClients = ini.ReadString(SysSection, "AllowedClients", "");
    DeviceWaitSeconds = ini.ReadInteger(SysSection, "DeviceWaitSeconds", 30);
    if (DeviceWaitSeconds <= 0)
        DeviceWaitSeconds = 30;
    DeviceQueueLimit = ini.ReadInteger(SysSection, "DeviceQueueLimit", 64);
    if (DeviceQueueLimit <= 0)
        DeviceQueueLimit = 64;
    LogKeepDays = std::max(ini.ReadInteger(SysSection, "LogKeepDays", 0), 0);
}

void TSysOption::Save() {
    TIniFile ini(FileName);
    // An unset password stays unset: writing an empty key would turn it into
    // the empty password.
    if (hasPassword_) {
        if (!IsHashedPassword(Password))
            Password = HashPassword(Password);
        ini.WriteString(SysSection, "Password", Password);
    }
    ini.WriteInteger(SysSection, "DoorlockPortNo", DoorlockPortNo);
    ini.WriteInteger(SysSection, "PolicePortNo", PolicePortNo);
    ini.WriteInteger(SysSection, "MemberPortNo", MemberPortNo);
    ini.WriteInteger(SysSection, "ScanPortNo", ScanPortNo);
    ini.WriteInteger(DoorlockSection, "DelayMinutes", DelayMinutes);
    ini.WriteInteger(DoorlockSection, "DelayMinutes2", DelayMinutes2);
    ini.WriteBool(DoorlockSection, "UseNativeDoorlockDb", UseNativeDoorlockDb);
    ini.WriteBool(DoorlockSection, "SaveDoorlockRecord", SaveDoorlockRecord);
    ini.UpdateFile();
}

bool TSysOption::IsHashedPassword(std::string_view stored) {
    return stored.substr(0, HashPrefix.size()) == HashPrefix;
}

std::string TSysOption::HashPassword(std::string_view password) {
    InitSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("内存不足，无法计算密码");
    return out;
}

bool TSysOption::CheckPassword(std::string_view candidate) const {
    if (!hasPassword_)
        return false;
    if (!IsHashedPassword(Password))
        return candidate == Password;
    InitSodium();
    return crypto_pwhash_str_verify(Password.c_str(), candidate.data(), candidate.size()) == 0;
}

void TSysOption::ChangePassword(std::string_view newPassword) {
    Password = HashPassword(newPassword);
    hasPassword_ = true;
    Save();
}

} // namespace tavrel

#pragma once

#include "common/HelperProcessUnit.h"
#include "transport/ServerDefaultsUnit.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

template <class Values> struct TSettingKey;

// The system settings of Option.ini: the listening ports, the door-lock
// options and the administrator password. Loaded once at start-up; only the
// password changes afterwards.
class TSysOption {
public:
    int32_t DoorlockPortNo = 8886;
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    int32_t PolicePortNo = 8885;
    int32_t MemberPortNo = 8883;
    int32_t ScanPortNo = 8881;
    std::string FileName;
    // The stored form: an Argon2id string, or a clear-text password left by an
    // older settings file. Empty with HasPassword() false when the file has no
    // Password key.
    std::string Password;
    int32_t DelayMinutes = 0;
    int32_t DelayMinutes2 = 0;
    // Who may connect: a comma-separated list of addresses and CIDR blocks.
    // Read at start-up; never written by Save. Empty: the machine itself.
    std::string AllowedClients;
    // Each kind's web door (WebSocket and HTTP) for pages in a browser: its
    // port, 0 for none; and the web origins whose pages may call it, a
    // comma-separated list of exact scheme://host[:port] entries (empty:
    // no page). Read at start-up; never written by Save.
    int32_t DoorlockWebPortNo = 0;
    int32_t PoliceWebPortNo = 0;
    int32_t MemberWebPortNo = 0;
    std::string AllowedOrigins;
    // How long a request may wait for the device before it is closed
    // unanswered, and how many may wait at once; how long a client may take
    // to send its whole request, and to take its whole answer, before its
    // connection is closed. Read at start-up; never written by Save. Missing:
    // the default; a value that is no whole number above 0 is refused (see
    // Refused) and the default used, since 0 or less would mean no bound.
    int32_t DeviceWaitSeconds = DefaultDeviceWaitSeconds;
    int32_t DeviceQueueLimit = DefaultDeviceQueueLimit;
    // Day logs of days more than this many days ago are removed, at start
    // and once a day; 0 keeps all.
    int32_t LogKeepDays = 0;
    int32_t RequestReadSeconds = DefaultRequestReadSeconds;
    int32_t SendTimeoutSeconds = DefaultSendTimeoutSeconds;
    // One line for the log for each value Load refused, after one for a
    // settings file that is there but was not read (TIniFile::ReadProblem).
    std::vector<std::string> Refused;
    // Where the door-lock records are kept: empty for Client.mdb in the
    // program's folder, else a PostgreSQL connection text shared by several
    // desks. Read at start-up; never written by Save.
    std::string RecordDatabase;
    // The driver modules of the encoder and of the member-card device: a
    // path relative to the program's folder, or absolute; empty for none.
    // How long one of their operations may take before the helper running
    // the module is killed, and how much address space that helper may
    // take (MiB). Read at start-up; never written by Save.
    std::string DoorlockDriverLibrary;
    int32_t DoorlockOperationTimeoutSeconds = 15;
    int32_t DoorlockDriverMemoryLimitMB = DefaultHelperMemoryLimitMB;
    std::string MemberDriverLibrary;
    int32_t MemberOperationTimeoutSeconds = 15;
    int32_t MemberDriverMemoryLimitMB = DefaultHelperMemoryLimitMB;

    explicit TSysOption(std::string fileName) : FileName(std::move(fileName)) {}

    // Every key of [SysOption], [DoorlockOption] and [MemberOption]; the initial values
    // above are their defaults.
    static std::span<const TSettingKey<TSysOption>> Keys();

    // Reads every key; a missing file, key or unreadable value gives its default.
    void Load();
    // Writes the keys the table marks kept in one atomic replacement of the
    // file as it is at that moment: those changed since Load or the last
    // Save and those the file lacks; other keys and sections are kept, also
    // those another program wrote meanwhile. Throws std::runtime_error
    // naming the file.
    void Save();

    // Whether an administrator password has been set. Without one, no
    // candidate is accepted until the operator or the installer sets one.
    bool HasPassword() const { return hasPassword_; }
    bool CheckPassword(std::string_view candidate) const;
    // The new password is in force in memory even when saving then fails.
    void ChangePassword(std::string_view newPassword);

    // The stored (hashed) form of a password, with a fresh random salt.
    static std::string HashPassword(std::string_view password);
    static bool IsHashedPassword(std::string_view stored);

private:
    bool hasPassword_ = false;
    // What Load read or the last Save wrote: the texts of Keys() and the
    // stored password.
    std::vector<std::string> loaded_;
    std::string loadedPassword_;
};

// The process's system settings, made at start-up.
extern TSysOption* SysOption;

} // namespace tavrel

#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tavrel {

template <class Values> struct TSettingKey;

// The reader settings of section PoliceOption in Option.ini.
class TOption {
public:
    struct TValues {
        std::string PortName = "COM1";
        bool IsSavePhoto = false;
        std::string PhotoSavePath = "/";
        // How long one card read may take before the reader library's
        // helper process is killed. Read at start-up; never written by Save.
        int32_t ReadTimeoutSeconds = 15;
        // Card photos older than this many days are removed, at start and
        // once a day; 0 keeps all. Never written by Save.
        int32_t PhotoKeepDays = 0;
    };

    const std::string FileName;

    explicit TOption(std::string fileName) : FileName(std::move(fileName)) {}

    // Every key of [PoliceOption]; the initial values above are their
    // defaults.
    static std::span<const TSettingKey<TValues>> Keys();

    // A missing file or section gives the defaults; nothing is created.
    void Load();
    // Writes the three keys in one atomic replacement of the file as it is
    // at that moment: those changed since Load or the last Save and those
    // the file lacks, so that a key another program wrote meanwhile stays
    // as that one wrote it unless this one changed it too. Throws
    // std::runtime_error naming the file. The values assigned before stay in
    // force in memory either way.
    void Save();

    // A consistent copy of the three settings: a card read on a connection
    // thread never sees a half-assigned set while the dialog stores new ones.
    TValues Snapshot() const;
    void Assign(const TValues& values);

    // The reader library's number for a port name; letter case counts. A name
    // outside the 13 known ones gives -2, which the library refuses.
    static int32_t GetPortNo(const std::string& portName);

private:
    mutable std::mutex lock_;
    TValues values_;
    // The texts of Keys() as Load read them or the last Save wrote them;
    // used on the main thread only.
    std::vector<std::string> loaded_;
};

// The process's reader settings, made at start-up.
extern TOption* PoliceOption;

} // namespace tavrel

#include "police/OptionUnit.h"

#include <algorithm>

#include "common/IniFile.h"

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

constexpr int32_t UnknownPort = -2;

} // namespace

void TOption::Load() {
    TIniFile ini(FileName);
    TValues values;
    values.PortName = ini.ReadString(Section, "PortName", values.PortName);
    values.IsSavePhoto = ini.ReadBool(Section, "IsSavePhoto", values.IsSavePhoto);
    values.PhotoSavePath = ini.ReadString(Section, "PhotoSavePath", values.PhotoSavePath);
    values.ReadTimeoutSeconds = ini.ReadInteger(Section, "ReadTimeoutSeconds", 15);
    if (values.ReadTimeoutSeconds <= 0)
        values.ReadTimeoutSeconds = 15;
    values.PhotoKeepDays = std::max(ini.ReadInteger(Section, "PhotoKeepDays", 0), 0);
    Assign(values);
}

void TOption::Save() {
    TValues values = Snapshot();
    TIniFile ini(FileName);
    ini.WriteString(Section, "PortName", values.PortName);
    ini.WriteBool(Section, "IsSavePhoto", values.IsSavePhoto);
    ini.WriteString(Section, "PhotoSavePath", values.PhotoSavePath);
    ini.UpdateFile();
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
    for (const auto& [name, number] : Ports) {
        if (name == portName)
            return number;
    }
    return UnknownPort;
}

} // namespace tavrel

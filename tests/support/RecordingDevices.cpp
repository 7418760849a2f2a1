/*
 * Lets tests see what reaches a driver module and choose what it answers, with two text files in
 * the device's own folder as the channel. Each device call goes through Run: it writes the answers
 * to the control file, makes the base class's call, then rebuilds the public lists and counters
 * from the journal file. Tests therefore set the answer fields before a call and look at the lists
 * after it. Both files use the same field separator, and the order of the fields is the contract
 * with the module.
 */
#include "support/RecordingDevices.h"

#include <memory>

namespace tavrel::test {
namespace {

constexpr char FieldEnd = '\x1f';
constexpr char CallEnd = '\x1e';

std::unique_ptr<TDriverHost> RecordingHost(const TempDir& dir, int kind, const char* library) {
    TDriverHostOptions options;
    // The folder macros must be string literals, since they are joined to the text beside them at
    // compile time.
    options.Program = TAVREL_SUPPORT_BIN_DIR "/tavrel-driver-host";
    options.Library = std::string(TAVREL_SUPPORT_LIB_DIR "/") + library;
    options.DataFolder = dir.Path();
    options.Kind = kind;
    return std::make_unique<TDriverHost>(std::move(options), nullptr);
}

// The calls the module journalled, each as its fields.
std::vector<std::vector<std::string>> Calls(const TempDir& dir) {
    // An entry counts only once its CallEnd is there, and a field only once its FieldEnd is:
    // "read", FieldEnd, "1", FieldEnd, CallEnd gives {"read", "1"}. Text after the last CallEnd is
    // left out, and an empty or missing journal gives no calls.
    std::vector<std::vector<std::string>> calls;
    std::string all = ReadFile(dir.File("recording-journal.txt"));
    for (size_t at = 0, end; (end = all.find(CallEnd, at)) != std::string::npos; at = end + 1) {
        std::string call = all.substr(at, end - at);
        std::vector<std::string> fields;
        for (size_t from = 0, stop; (stop = call.find(FieldEnd, from)) != std::string::npos;
             from = stop + 1)
            fields.push_back(call.substr(from, stop - from));
        calls.push_back(fields);
    }
    return calls;
}

void WriteControl(const TempDir& dir, const std::vector<std::string>& fields) {
    // Each field is closed by FieldEnd, even the last, so an empty field keeps its place and the
    // ones after it do not shift.
    std::string control;
    for (const std::string& field : fields)
        control += field + FieldEnd;
    WriteFile(dir.File("recording-control.txt"), control);
}

TDateTime Time(const std::string& text) {
    TDriverTime t = DecodeDriverTime(text);
    // A date of all zeros means that no time was given and becomes a default TDateTime, whatever
    // the hour, minute and second say.
    if (t.Year == 0 && t.Month == 0 && t.Day == 0)
        return TDateTime();
    return TDateTime::FromParts({t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, 0});
}

} // namespace

RecordingDoorlock::RecordingDoorlock()
    : TDriverDoorlock(RecordingHost(dir_, DriverEncoderKind, "libtavrel-recording-doorlock.so"),
                      [this](TDriverHost&) { ++options; }) {}

// Stands before its callers because its auto return type has to be deduced before they use it. If
// the call throws, the journal is not read and the lists stay as they were.
template <typename Call> auto RecordingDoorlock::Run(Call&& call) {
    // Written before the call, so that the answers are in place when the module is asked. With
    // result true and cardNo 42 the fields are "1" and "42".
    WriteControl(dir_, {result ? "1" : "0", std::to_string(cardNo)});
    auto answer = call();
    // Calls returns the whole journal, so the lists start empty; otherwise entries still in it
    // from earlier calls would be counted again. `options` is left alone, as the callback counts
    // it in this process and not through the journal.
    writes.clear();
    reads = erases = opens = beeps = closes = 0;
    for (const std::vector<std::string>& f : Calls(dir_)) {
        if (f[0] == "write")
            writes.push_back({f[1], f[2], f[3], f[4], f[5], Time(f[6]), Time(f[7]), Time(f[8]),
                              Time(f[9]), f[10] == "1"});
        // Each comparison adds 1 or 0, so an entry raises only the counter of its own name.
        reads += f[0] == "read";
        erases += f[0] == "erase";
        opens += f[0] == "open";
        beeps += f[0] == "beep";
        closes += f[0] == "close";
    }
    return answer;
}

void RecordingDoorlock::OpenPort() {
    // The base call returns nothing, but Run keeps an answer to return; the comma expression gives
    // it a 0 to hold.
    Run([&] { return (TDriverDoorlock::OpenPort(), 0); });
}

void RecordingDoorlock::Beep() {
    Run([&] { return (TDriverDoorlock::Beep(), 0); });
}

void RecordingDoorlock::ClosePort() {
    Run([&] { return (TDriverDoorlock::ClosePort(), 0); });
}

bool RecordingDoorlock::WriteCard(const std::string& RegisterId,
                                  const std::string& RoomBuildingCode,
                                  const std::string& RoomFloorCode, const std::string& RoomNo,
                                  const std::string& GuestName, TDateTime StartTime,
                                  TDateTime StartTime2, TDateTime EndTime, TDateTime EndTime2,
                                  bool IsCopy, int64_t& CardNo) {
    // Runs before the control file is written, so a change it makes to `result` or `cardNo` still
    // applies to this write.
    if (duringWrite)
        duringWrite();
    return Run([&] {
        return TDriverDoorlock::WriteCard(RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo,
                                          GuestName, StartTime, StartTime2, EndTime, EndTime2,
                                          IsCopy, CardNo);
    });
}

bool RecordingDoorlock::ReadCard(int64_t& CardNo) {
    return Run([&] { return TDriverDoorlock::ReadCard(CardNo); });
}

bool RecordingDoorlock::EraseCard() {
    return Run([&] { return TDriverDoorlock::EraseCard(); });
}

RecordingMember::RecordingMember()
    : TDriverMember(RecordingHost(dir_, DriverMemberKind, "libtavrel-recording-member.so"),
                    [this](TDriverHost&) { ++options; }) {}

template <typename Call> auto RecordingMember::Run(Call&& call) {
    // Seven fields in a fixed order: the two flags as 1 or 0, then the texts that ReadCard is to
    // hand back.
    WriteControl(dir_, {result ? "1" : "0", setPassword ? "1" : "0", cardNo, password, expireDate,
                        guestName, score});
    auto answer = call();
    writes.clear();
    reads.clear();
    opens = closes = beeps = 0;
    for (const std::vector<std::string>& f : Calls(dir_)) {
        // A write needs its name and five more fields, the last a number, or std::stoi throws.
        if (f[0] == "write")
            writes.push_back({f[1], f[2], f[3], f[4], std::stoi(f[5])});
        if (f[0] == "read")
            reads.push_back({f[1] == "1", std::stoi(f[2]), f[3] == "1"});
        opens += f[0] == "open";
        closes += f[0] == "close";
        beeps += f[0] == "beep";
    }
    return answer;
}

void RecordingMember::OpenPort() {
    Run([&] { return (TDriverMember::OpenPort(), 0); });
}

void RecordingMember::ClosePort() {
    Run([&] { return (TDriverMember::ClosePort(), 0); });
}

void RecordingMember::Beep() {
    Run([&] { return (TDriverMember::Beep(), 0); });
}

bool RecordingMember::WriteCard(const std::string& CardNo, const std::string& Data2,
                                const std::string& Data3, const std::string& Data4,
                                int32_t Channel) {
    return Run([&] { return TDriverMember::WriteCard(CardNo, Data2, Data3, Data4, Channel); });
}

bool RecordingMember::ReadCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                               std::string& ExpireDate, std::string& GuestName, std::string& Score,
                               int32_t Channel) {
    return Run([&] {
        return TDriverMember::ReadCard(ReadFlag, CardNo, Password, ExpireDate, GuestName, Score,
                                       Channel);
    });
}

} // namespace tavrel::test

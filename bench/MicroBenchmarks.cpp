// The per-request pieces of work on their own: decoding a request, rendering
// the guest XML and the two response records, and appending a log entry.
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "member/MemberMessageHandlerUnit.h"
#include "police/BasePoliceUnit.h"
#include "settings/LogFileUnit.h"
#include "transport/request/FramingUnit.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace tavrel;

const std::string MemberWrite =
    "<MemberRequest type=\"WriteMemberCard\"><RequestID>1</RequestID><CardNo>M0001</CardNo>"
    "<Password>8888</Password><ExpireDate>2027-12-31</ExpireDate><GuestName>"
    "\xE6\x9E\x97\xE6\x99\x93\xE6\xA2\x85</GuestName><Channel>11</Channel></MemberRequest>";

const std::string DoorIssue =
    "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R0001</RegisterId><Building>01"
    "</Building><Floor>02</Floor><Room>08</Room><Guest>\xE6\x9E\x97\xE6\x99\x93\xE6\xA2\x85"
    "</Guest><InDate>2026-12-15</InDate><InTime>14:00:00</InTime><OutDate>2026-12-17</OutDate>"
    "<OutTime>12:00:00</OutTime><IsCopy>0</IsCopy></DoorRequest>";

// The longest request the server accepts, mostly Chinese text (3 bytes each).
std::string LongestRequest() {
    std::string text = "<MemberRequest><GuestName>";
    const std::string han = "\xE6\x9E\x97";
    while (text.size() + han.size() + 30 <= MaxRequestLength)
        text += han;
    text += "</GuestName></MemberRequest>";
    text.resize(MaxRequestLength, ' ');
    return text;
}

void BM_DecodeRequest_Member(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeRequest(MemberWrite));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MemberWrite.size()));
}
BENCHMARK(BM_DecodeRequest_Member);

void BM_DecodeRequest_Doorlock(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeRequest(DoorIssue));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DoorIssue.size()));
}
BENCHMARK(BM_DecodeRequest_Doorlock);

void BM_DecodeRequest_Longest(benchmark::State& state) {
    const std::string request = LongestRequest();
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeRequest(request));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request.size()));
}
BENCHMARK(BM_DecodeRequest_Longest);

// Invalid UTF-8 at the very end: the whole request is walked, then dropped.
void BM_DecodeRequest_InvalidAtEnd(benchmark::State& state) {
    std::string request = LongestRequest();
    request.back() = '\xFF';
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeRequest(request));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request.size()));
}
BENCHMARK(BM_DecodeRequest_InvalidAtEnd);

// Built in place rather than assigned field by field: GCC 12 warns falsely
// (-Wrestrict) about assigning literals to strings at -O2.
TGuest SampleGuest() {
    return TGuest{
        .RoomNo = "",
        .EnterTime = "",
        .IdCardTypeID = "11",
        .IdCardNo = "330106198803150028",
        .Name = "\xE6\x9E\x97\xE6\x99\x93\xE6\xA2\x85",
        .Nationality = "\xE6\xB1\x89",
        .GenderID = "1",
        .SalutationID = "2",
        .CountryCode = ChinaCountryCode,
        .ProvinceCode = "",
        .Address = "\xE6\xB5\x99\xE6\xB1\x9F\xE7\x9C\x81\xE6\x9D\xAD\xE5\xB7\x9E\xE5\xB8\x82"
                   "\xE8\xA5\xBF\xE6\xB9\x96\xE5\x8C\xBA\xE6\x96\x87\xE4\xB8\x89\xE8\xB7\xAF"
                   "100\xE5\x8F\xB7",
        .Birthday = "1988-03-15",
    };
}

void BM_GuestToXml(benchmark::State& state) {
    const TGuest guest = SampleGuest();
    for (auto _ : state)
        benchmark::DoNotOptimize(GuestToXml(guest));
}
BENCHMARK(BM_GuestToXml);

void BM_DoorlockResponseToXml(benchmark::State& state) {
    const doorlock::TResponse response{
        .RequestID = "1",
        .ResultCode = "200",
        .ResultMessage = "\xE5\x8F\x91\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F",
        .CardNo = 1234567890,
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(doorlock::ResponseToXml(response));
}
BENCHMARK(BM_DoorlockResponseToXml);

void BM_MemberResponseToXml(benchmark::State& state) {
    const member::TResponse response{
        .RequestID = "2",
        .ResultCode = "200",
        .ResultMessage = "\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F",
        .CardNo = "M0001",
        .Password = "8888",
        .ExpireDate = "2027-12-31",
        .GuestName = "\xE6\x9E\x97\xE6\x99\x93\xE6\xA2\x85",
        .Score = "0",
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(member::ResponseToXml(response));
}
BENCHMARK(BM_MemberResponseToXml);

// A fresh folder for the log, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavrel-microbench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern + "/";
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The entry the member handler writes for every request it receives.
const std::string ReceivedEntry =
    "\xE6\x94\xB6\xE5\x88\xB0\xE6\xB6\x88\xE6\x81\xAF: \r\n" + MemberWrite;

void BM_WriteLog(benchmark::State& state) {
    TempFolder folder;
    TLogFile log(folder.Path() + "20261215.LOG");
    for (auto _ : state)
        log.WriteLog(ReceivedEntry);
}
BENCHMARK(BM_WriteLog);

// The server hands each request to a thread of its own, so every request's
// first log entry is written on a thread that has never logged before. The
// difference to BM_ThreadOnly is what that first entry costs.
void BM_WriteLog_FreshThread(benchmark::State& state) {
    TempFolder folder;
    TLogFile log(folder.Path() + "20261215.LOG");
    for (auto _ : state)
        std::thread([&] { log.WriteLog(ReceivedEntry); }).join();
}
BENCHMARK(BM_WriteLog_FreshThread)->UseRealTime();

void BM_ThreadOnly(benchmark::State& state) {
    for (auto _ : state)
        std::thread([] { benchmark::ClobberMemory(); }).join();
}
BENCHMARK(BM_ThreadOnly)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

#include "doorlock/DoorlockRecordManagerUnit.h"

#include "doorlock/SqliteRecordDatabaseUnit.h"
#include "settings/LogFileUnit.h"

#include <algorithm>
#include <exception>
#include <future>
#include <utility>
#include <vector>

namespace tavrel {

TDoorlockRecordManager* DoorlockRecordManager = nullptr;

namespace {

// Writes taken into one transaction at the most.
constexpr size_t MaxBatch = 512;
// How soon a backlog is tried again when no new write comes to carry it.
constexpr auto BacklogRetry = std::chrono::seconds(5);

} // namespace

TDoorlockRecordManager::TDoorlockRecordManager(std::string databaseFile)
    : TDoorlockRecordManager(databaseFile, std::make_unique<TSqliteRecordDatabase>(databaseFile)) {}

TDoorlockRecordManager::TDoorlockRecordManager(std::string databaseFile,
                                               std::unique_ptr<TRecordDatabase> database)
    : DatabaseFile(std::move(databaseFile)), database_(std::move(database)) {
    writer_ = std::thread([this] { WriterLoop(); });
}

TDoorlockRecordManager::~TDoorlockRecordManager() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    writer_.join();
}

void TDoorlockRecordManager::Open() {
    database_->Open();
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto unwritten = unwrittenStamps_.find(RoomNo);
        if (unwritten != unwrittenStamps_.end())
            return unwritten->second.second;
    }
    try {
        return database_->ReadStamp(RoomNo);
    } catch (const std::exception& e) {
        WriteLog(e.what());
        return TDateTime();
    }
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& RoomNo,
                                                   TDateTime LastCheckInTime) {
    Write(TRecordWrite{TRoomStamp{RoomNo, LastCheckInTime}, std::nullopt});
}

void TDoorlockRecordManager::InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
    Write(TRecordWrite{TRoomStamp{RoomNo, LastCheckInTime}, std::nullopt});
}

void TDoorlockRecordManager::SaveIssueCardRecord(
    const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo,
    int32_t CardType, TDateTime LastCheckInTime, TDateTime CheckInTime, TDateTime CheckOutTime,
    bool IsCopy, const std::string& GuestName, TDateTime OpratingTime) {
    Write(TRecordWrite{std::nullopt, TIssueCardRecord{RegisterId, CardNo, RoomNo, CardType,
                                                      LastCheckInTime, CheckInTime, CheckOutTime,
                                                      IsCopy, GuestName, OpratingTime}});
}

void TDoorlockRecordManager::Submit(TRecordWrite write, std::function<void()> done) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        uint64_t sequence = nextSequence_++;
        if (write.Stamp)
            unwrittenStamps_[write.Stamp->RoomNo] = {sequence, write.Stamp->LastCheckInTime};
        queue_.push_back(TPending{sequence, std::move(write), std::move(done)});
    }
    wake_.notify_one();
}

void TDoorlockRecordManager::Write(TRecordWrite write) {
    std::promise<void> written;
    std::future<void> waited = written.get_future();
    Submit(std::move(write), [&written] { written.set_value(); });
    waited.wait();
}

void TDoorlockRecordManager::CreateDatabase(const std::string& databaseFile) {
    TSqliteRecordDatabase::Create(databaseFile);
}

void TDoorlockRecordManager::Forget(const TPending& written) {
    if (!written.Write.Stamp)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    auto unwritten = unwrittenStamps_.find(written.Write.Stamp->RoomNo);
    if (unwritten != unwrittenStamps_.end() && unwritten->second.first == written.Sequence)
        unwrittenStamps_.erase(unwritten);
}

void TDoorlockRecordManager::WriterLoop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (backlog_.empty())
            wake_.wait(guard, [&] { return stop_ || !queue_.empty(); });
        else
            wake_.wait_for(guard, BacklogRetry, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty() && backlog_.empty() && stop_)
            break;
        std::deque<TPending> fresh;
        while (!queue_.empty() && fresh.size() < MaxBatch) {
            fresh.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        bool last = stop_ && queue_.empty();
        guard.unlock();
        WriteRound(std::move(fresh));
        guard.lock();
        if (last)
            break;
    }
    guard.unlock();
    // What the database never took is in the log once more, as lost.
    for (const TPending& kept : backlog_)
        WriteLog("记录未能保存到数据库: " + DescribeRecordWrite(kept.Write));
}

void TDoorlockRecordManager::WriteRound(std::deque<TPending> fresh) {
    // The backlog goes first, then the new writes, in the order they came.
    std::vector<TPending*> round;
    for (TPending& kept : backlog_)
        round.push_back(&kept);
    size_t backlogSize = backlog_.size();
    for (TPending& write : fresh)
        round.push_back(&write);

    // Stamps are the room's last word by the order they were made: a kept
    // stamp older than one already stored for its room must not undo it, so
    // only its journal row is still written.
    for (size_t i = 0; i < backlogSize; ++i) {
        TPending& kept = *round[i];
        if (!kept.Write.Stamp)
            continue;
        auto stored = storedStamps_.find(kept.Write.Stamp->RoomNo);
        if (stored != storedStamps_.end() && stored->second > kept.Sequence)
            kept.Write.Stamp.reset();
    }
    std::vector<const TRecordWrite*> writes;
    for (TPending* pending : round)
        writes.push_back(&pending->Write);
    std::vector<TWriteResult> results;
    try {
        results = database_->WriteBatch(writes);
    } catch (const std::exception& e) {
        results.assign(round.size(), TWriteResult{false, false, e.what()});
    }

    // Whoever waits hears once the round is settled: committed, or kept and
    // logged.
    std::vector<std::function<void()>> done;
    for (TPending& write : fresh)
        if (write.Done)
            done.push_back(std::move(write.Done));

    std::deque<TPending> stillKept;
    size_t backlogWritten = 0;
    for (size_t i = 0; i < round.size(); ++i) {
        TPending& pending = *round[i];
        bool fromBacklog = i < backlogSize;
        if (results[i].Stored) {
            if (results[i].NewRoom)
                WriteLog("新建房间" + pending.Write.Stamp->RoomNo);
            if (pending.Write.Stamp) {
                uint64_t& newest = storedStamps_[pending.Write.Stamp->RoomNo];
                newest = std::max(newest, pending.Sequence);
            }
            backlogWritten += fromBacklog;
            Forget(pending);
        } else {
            if (!fromBacklog)
                WriteLog("记录数据库 " + database_->Name() + " 未能写入记录（" + results[i].Error +
                         "），暂存待写: " + DescribeRecordWrite(pending.Write));
            stillKept.push_back(std::move(pending));
        }
    }
    if (backlogWritten > 0)
        WriteLog("暂存的 " + std::to_string(backlogWritten) + " 条记录已写入记录数据库");
    for (auto& tell : done) {
        try {
            tell();
        } catch (...) {
        }
    }
    backlog_ = std::move(stillKept);
}

} // namespace tavrel

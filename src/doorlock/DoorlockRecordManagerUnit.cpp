#include "doorlock/DoorlockRecordManagerUnit.h"

#include "common/DurableFile.h"
#include "common/StrUtils.h"
#include "doorlock/SqliteRecordDatabaseUnit.h"

#include <algorithm>
#include <exception>
#include <future>
#include <utility>
#include <vector>

namespace tavrel {

TDoorlockRecordManager* DoorlockRecordManager = nullptr;

namespace {

// Writes taken into one transaction at the most, from the backlog and fresh
// each: a batch must fit in the database's time bound.
constexpr size_t MaxBatch = 512;
// How soon a backlog is tried again when no new write comes to carry it.
constexpr auto BacklogRetry = std::chrono::seconds(5);
// Room held in the spool for each write not yet stored: more than a line of
// the longest values the tables take.
constexpr off_t RoomPerWrite = 4 * 1024;
// And for the log lines and spool lines of a stop: what is left over from
// the writes' own room.
constexpr off_t SpoolFloor = 16 * 1024;
// Outcomes after which the intent file, every intent settled, is emptied.
constexpr size_t IntentsKept = 1000;

} // namespace

TDoorlockRecordManager::TDoorlockRecordManager(std::string databaseFile, TLogSink log)
    : TDoorlockRecordManager(databaseFile, std::make_unique<TSqliteRecordDatabase>(databaseFile),
                             FolderOf(databaseFile) + SpoolName, std::move(log)) {}

TDoorlockRecordManager::TDoorlockRecordManager(std::string databaseFile,
                                               std::unique_ptr<TRecordDatabase> database,
                                               std::string spoolFile, TLogSink log)
    : DatabaseFile(std::move(databaseFile)), log_(std::move(log)), database_(std::move(database)),
      spool_(std::move(spoolFile)) {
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

void TDoorlockRecordManager::LoadSpool() {
    std::lock_guard<std::mutex> spoolGuard(spoolLock_);
    if (spoolLoaded_)
        return;
    spoolLoaded_ = true;
    TRecordSpool::TContent content;
    try {
        content = spool_.Read();
    } catch (const std::exception& e) {
        log_(e.what());
        return;
    }
    KeepOpenIntents();
    bool setAside = true;
    for (const std::string& line : content.Damaged) {
        // Kept for a person to look at.
        try {
            spool_.RejectLine(line, "暂存文件中不完整的一行");
            log_("暂存文件 " + spool_.File() + " 中有一行不完整，已移至 " + spool_.RejectFile());
        } catch (const std::exception& e) {
            setAside = false;
            log_(e.what());
        }
    }
    if (!content.Damaged.empty() && setAside) {
        // Left in place, a torn last line would have the next append glued
        // to it, and that answered card's rows read back as damage.
        std::vector<const TRecordWrite*> whole;
        for (const TRecordWrite& write : content.Writes)
            whole.push_back(&write);
        try {
            spool_.Rewrite(whole);
        } catch (const std::exception& e) {
            log_(e.what());
        }
    }
    if (content.Writes.empty())
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (TRecordWrite& write : content.Writes) {
            uint64_t sequence = nextSequence_++;
            if (write.Stamp)
                unwrittenStamps_[write.Stamp->RoomNo] = {sequence, write.Stamp->LastCheckInTime};
            loaded_.push_back(TPending{sequence, std::move(write), nullptr, {}, true});
        }
    }
    log_("暂存文件 " + spool_.File() + " 中有 " + std::to_string(content.Writes.size()) +
         " 条记录待写入记录数据库");
    wake_.notify_one();
}

void TDoorlockRecordManager::KeepOpenIntents() {
    std::lock_guard<std::mutex> intentGuard(intentLock_);
    std::vector<TCardIntent> open;
    try {
        open = spool_.OpenIntents();
    } catch (const std::exception& e) {
        log_(e.what());
        return;
    }
    if (open.empty())
        return;
    std::string kept;
    std::string now = TDateTime::Now().Format();
    for (const TCardIntent& intent : open) {
        std::string line = "卡可能已写入，但程序在应答前终止: 房间 " + LogValue(intent.RoomNo) +
                           "，登记号 " + LogValue(intent.RegisterId) + "，" +
                           (intent.IsCopy ? "复制卡" : "新卡") + "，入住 " +
                           intent.CheckInTime.Format() + "，离店 " + intent.CheckOutTime.Format() +
                           "，写入标识 " + intent.WriteId;
        log_(line);
        kept += now + " " + line + "\n";
    }
    try {
        spool_.KeepUnanswered(kept);
        // Only once a person has them to look at.
        spool_.ClearIntents();
        log_(std::to_string(open.size()) + " 张可能已写入但未应答的卡已记入 " +
             spool_.UnansweredFile() + "，核对后请运行 tavrel-admin acknowledge-cards");
    } catch (const std::exception& e) {
        log_(e.what());
    }
}

bool TDoorlockRecordManager::Intend(const TCardIntent& intent) {
    std::lock_guard<std::mutex> intentGuard(intentLock_);
    try {
        spool_.Intend(intent);
        ++openIntents_;
        return true;
    } catch (const std::exception& e) {
        log_(std::string(e.what()) + "：发卡意图无法保存，拒绝发卡，卡未写入");
        return false;
    }
}

void TDoorlockRecordManager::Settled(const std::string& writeId) {
    // Called from a write's `done`, which the writer runs with the spool's
    // lock held.
    std::lock_guard<std::mutex> intentGuard(intentLock_);
    try {
        spool_.Settle(writeId);
        if (openIntents_ > 0)
            --openIntents_;
        // The file would grow with every card otherwise.
        if (++settled_ >= IntentsKept && openIntents_ == 0) {
            spool_.ClearIntents();
            settled_ = 0;
        }
    } catch (const std::exception& e) {
        log_(e.what());
    }
}

void TDoorlockRecordManager::Open() {
    LoadSpool();
    database_->Open();
}

std::optional<TDateTime> TDoorlockRecordManager::FindLastCheckInTime(const std::string& RoomNo) {
    std::optional<TDateTime> waiting;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto unwritten = unwrittenStamps_.find(RoomNo);
        if (unwritten != unwrittenStamps_.end())
            waiting = unwritten->second.second;
    }
    try {
        // Another desk may have stored a newer one meanwhile.
        TDateTime stored = database_->ReadStamp(RoomNo);
        reachable_ = true;
        return waiting ? std::max(*waiting, stored) : stored;
    } catch (const std::exception& e) {
        reachable_ = false;
        log_(e.what());
        return waiting;
    }
}

TRecordsStatus TDoorlockRecordManager::Status() {
    size_t unanswered = 0;
    try {
        std::string kept = spool_.Unanswered();
        unanswered = static_cast<size_t>(std::count(kept.begin(), kept.end(), '\n'));
    } catch (const std::exception&) {
        // Refused under its name: `check` and the start's log say why.
    }
    std::optional<std::chrono::milliseconds> clock = database_->ClockOffset();
    std::lock_guard<std::mutex> guard(lock_);
    return {database_->Engine(), reachable_,
            queue_.size() + inFlight_.size() + backlog_.size() + loaded_.size(), unanswered,
            clock ? std::optional(std::chrono::round<std::chrono::seconds>(*clock).count())
                  : std::nullopt};
}

void TDoorlockRecordManager::UpsertLastCheckInTime(const std::string& RoomNo,
                                                   TDateTime LastCheckInTime) {
    Write(TRecordWrite{TRoomStamp{RoomNo, LastCheckInTime}, std::nullopt, {}});
}

bool TDoorlockRecordManager::KeepRoomForWrite() {
    std::lock_guard<std::mutex> spoolGuard(spoolLock_);
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        waiting = queue_.size() + inFlight_.size();
        for (const TPending& kept : backlog_)
            waiting += !kept.Spooled;
    }
    off_t room = SpoolFloor + static_cast<off_t>(waiting + 1) * RoomPerWrite;
    uint64_t free = 0;
    try {
        if (spool_.KeepRoom(room, free))
            return true;
        log_("数据目录 " + FolderOf(spool_.File()) + " 已满（可用 " + std::to_string(free) +
             " 字节，暂存记录需保留 " + std::to_string(room) + " 字节）：拒绝发卡，卡未写入");
    } catch (const std::exception& e) {
        log_(std::string(e.what()) + "：记录无处暂存，拒绝发卡，卡未写入");
    }
    return false;
}

void TDoorlockRecordManager::Submit(TRecordWrite write, std::function<void(bool stored)> done,
                                    std::string unanswered) {
    if (write.WriteId.empty())
        write.WriteId = NewWriteId();
    if (abandoned_) {
        // The program is ending: the write is kept for the next start, and
        // its submitter is not told.
        std::lock_guard<std::mutex> spoolGuard(spoolLock_);
        KeepForNextStart({&write}, {unanswered});
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        uint64_t sequence = nextSequence_++;
        if (write.Stamp)
            unwrittenStamps_[write.Stamp->RoomNo] = {sequence, write.Stamp->LastCheckInTime};
        queue_.push_back(
            TPending{sequence, std::move(write), std::move(done), std::move(unanswered), false});
    }
    wake_.notify_one();
}

void TDoorlockRecordManager::Write(TRecordWrite write) {
    auto written = std::make_shared<std::promise<void>>();
    std::future<void> waited = written->get_future();
    Submit(std::move(write), [written](bool) { written->set_value(); });
    // Abandoned, the write is never told: the process ends meanwhile.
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

void TDoorlockRecordManager::Abandon() {
    std::lock_guard<std::mutex> spoolGuard(spoolLock_);
    std::vector<const TRecordWrite*> keep;
    std::vector<std::string> unanswered;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (abandoned_.exchange(true))
            return;
        // The writer cannot change any of these now: it settles a round
        // only under the spool's lock, and then sees that it is abandoned.
        for (const TPending& kept : backlog_)
            if (!kept.Spooled)
                keep.push_back(&kept.Write);
        for (const TPending* running : inFlight_) {
            keep.push_back(&running->Write);
            unanswered.push_back(running->Unanswered);
        }
        for (const TPending& waiting : queue_) {
            keep.push_back(&waiting.Write);
            unanswered.push_back(waiting.Unanswered);
        }
    }
    // A write of the running round may yet be committed too: its name keeps
    // the next start from storing it twice.
    KeepForNextStart(keep, unanswered);
}

void TDoorlockRecordManager::KeepForNextStart(const std::vector<const TRecordWrite*>& writes,
                                              const std::vector<std::string>& unanswered) {
    try {
        spool_.Append(writes);
    } catch (const std::exception& e) {
        for (const TRecordWrite* write : writes)
            log_("记录未能保存到数据库（" + std::string(e.what()) +
                 "）: " + DescribeRecordWrite(*write));
    }
    for (const std::string& line : unanswered)
        if (!line.empty())
            log_(line);
}

void TDoorlockRecordManager::WriterLoop() {
    std::unique_lock<std::mutex> guard(lock_);
    bool failed = false;
    for (;;) {
        while (!loaded_.empty()) {
            backlog_.push_front(std::move(loaded_.back()));
            loaded_.pop_back();
        }
        auto ready = [&] { return stop_ || !queue_.empty() || !loaded_.empty(); };
        if (backlog_.empty())
            wake_.wait(guard, ready);
        else if (failed)
            wake_.wait_for(guard, BacklogRetry, ready);
        if (!loaded_.empty())
            continue;
        if (queue_.empty() && backlog_.empty() && stop_)
            break;
        // New writes follow the whole backlog, never jump part of it.
        size_t fromBacklog = std::min(backlog_.size(), MaxBatch);
        bool withFresh = fromBacklog == backlog_.size();
        std::deque<TPending> fresh;
        while (withFresh && !queue_.empty() && fresh.size() < MaxBatch) {
            fresh.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        for (const TPending& write : fresh)
            inFlight_.push_back(&write);
        bool last = stop_ && queue_.empty();
        guard.unlock();
        failed = !WriteRound(std::move(fresh), fromBacklog);
        guard.lock();
        if (failed && !withFresh && !abandoned_) {
            // A long backlog the database did not take: the new writes must
            // not wait behind it for their answer, so they go to the spool
            // for the same reason.
            std::deque<TPending> waiting = std::move(queue_);
            queue_.clear();
            for (const TPending& write : waiting)
                inFlight_.push_back(&write);
            guard.unlock();
            WriteRound(std::move(waiting), 0, &lastError_);
            guard.lock();
            last = stop_ && queue_.empty();
        }
        if (abandoned_ || (last && (failed || backlog_.empty())))
            break;
    }
    if (!abandoned_)
        LogNotStored();
}

void TDoorlockRecordManager::LogNotStored() {
    // What the database never took waits in the spool for the next start.
    for (const TPending& kept : backlog_)
        log_("记录未能保存到数据库" +
             std::string(kept.Spooled ? "（已暂存于 " + spool_.File() + "）" : "") + ": " +
             DescribeRecordWrite(kept.Write));
}

void TDoorlockRecordManager::Settle(TPending& pending, const TWriteResult& result) {
    if (result.NewRoom)
        log_("新建房间" + LogValue(pending.Write.Stamp->RoomNo));
    if (result.Refused) {
        try {
            spool_.Reject(*result.Refused, result.Error);
            log_("记录数据库 " + database_->Name() + " 拒绝保存记录（" + result.Error +
                 "），已移至 " + spool_.RejectFile() + ": " + DescribeRecordWrite(*result.Refused));
        } catch (const std::exception& e) {
            log_("记录数据库 " + database_->Name() + " 拒绝保存记录（" + result.Error +
                 "），也未能移至 " + spool_.RejectFile() + "（" + e.what() +
                 "）: " + DescribeRecordWrite(*result.Refused));
        }
    }
    Forget(pending);
}

void TDoorlockRecordManager::KeepInSpool(std::deque<TPending>& fresh) {
    // Whatever is not on disk yet goes there now, before anybody hears of
    // it: the backlog's own (a spool that could not be written before) and
    // the fresh writes.
    std::vector<TPending*> unspooled;
    for (TPending& kept : backlog_)
        if (!kept.Spooled)
            unspooled.push_back(&kept);
    for (TPending& write : fresh)
        unspooled.push_back(&write);
    std::vector<const TRecordWrite*> writes;
    for (TPending* pending : unspooled)
        writes.push_back(&pending->Write);
    try {
        spool_.Append(writes);
        for (TPending* pending : unspooled)
            pending->Spooled = true;
    } catch (const std::exception& e) {
        // Their cards are not answered as issued; the writes are still
        // offered to the database with the next round.
        log_(std::string(e.what()) + "：记录未能暂存，仍待写入数据库");
    }
}

bool TDoorlockRecordManager::WriteRound(std::deque<TPending> fresh, size_t fromBacklog,
                                        const std::string* away) {
    // The backlog goes first, then the new writes, in the order they came.
    std::vector<TPending*> round;
    for (size_t i = 0; i < fromBacklog; ++i)
        round.push_back(&backlog_[i]);
    for (TPending& write : fresh)
        round.push_back(&write);
    std::vector<const TRecordWrite*> writes;
    for (TPending* pending : round)
        writes.push_back(&pending->Write);
    std::vector<TWriteResult> results;
    std::string error;
    if (away) {
        error = *away;
    } else {
        try {
            results = database_->WriteBatch(writes);
        } catch (const std::exception& e) {
            error = *e.what() ? e.what() : "?";
        }
    }
    bool committed = error.empty();
    if (!committed)
        lastError_ = error;
    // Not asked (`away`): what the last round found still holds.
    if (!away)
        reachable_ = committed;

    std::lock_guard<std::mutex> spoolGuard(spoolLock_);
    if (abandoned_)
        return committed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        inFlight_.clear();
    }
    // Told only once the writes are committed or flushed to the spool.
    std::vector<std::pair<std::function<void(bool)>, bool>> done;
    auto tell = [&] {
        for (TPending& write : fresh)
            if (write.Done)
                done.emplace_back(std::move(write.Done), committed || write.Spooled);
    };

    if (committed) {
        tell();
        bool spooled = false;
        for (size_t i = 0; i < round.size(); ++i) {
            spooled = spooled || round[i]->Spooled;
            Settle(*round[i], results[i]);
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            backlog_.erase(backlog_.begin(),
                           backlog_.begin() + static_cast<std::ptrdiff_t>(fromBacklog));
        }
        if (spooled) {
            // Only now may the spool forget them; until then a crash leaves
            // them there, and their names keep them from being stored twice.
            std::vector<const TRecordWrite*> left;
            for (const TPending& kept : backlog_)
                if (kept.Spooled)
                    left.push_back(&kept.Write);
            try {
                spool_.Rewrite(left);
            } catch (const std::exception& e) {
                log_(e.what());
            }
        }
    } else {
        for (const TPending& write : fresh)
            log_("记录数据库 " + database_->Name() + " 未能写入记录（" + error +
                 "），暂存待写: " + DescribeRecordWrite(write.Write));
        KeepInSpool(fresh);
        tell();
        std::lock_guard<std::mutex> guard(lock_);
        for (TPending& write : fresh)
            backlog_.push_back(std::move(write));
    }
    if (committed && fromBacklog > 0)
        log_("暂存的 " + std::to_string(fromBacklog) + " 条记录已写入记录数据库");
    for (auto& [told, stored] : done) {
        try {
            told(stored);
        } catch (...) {
        }
    }
    return committed;
}

} // namespace tavrel

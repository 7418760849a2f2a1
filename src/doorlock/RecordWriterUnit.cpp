#include "doorlock/RecordWriterUnit.h"

#include "common/StrUtils.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace tavrel {

namespace {

// Writes taken into one transaction at the most, from the backlog and fresh
// each: a batch must fit in the database's time bound.
constexpr size_t MaxBatch = 512;
// How soon a backlog is tried again when no new write comes to carry it.
constexpr auto BacklogRetry = std::chrono::seconds(5);

} // namespace

TRecordWriter::TRecordWriter(TRecordDatabase& database, TRecordSpool& spool,
                             std::atomic<bool>& reachable, TLogSink log)
    : database_(database), log_(log), reachable_(reachable), backlog_(spool, std::move(log)) {
    thread_ = std::thread([this] { Loop(); });
}

TRecordWriter::~TRecordWriter() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

TPendingWrite TRecordWriter::Queued(TRecordWrite write, std::function<void(bool)> done,
                                    std::string unanswered, bool spooled) {
    uint64_t sequence = nextSequence_++;
    if (write.Stamp)
        unwrittenStamps_[write.Stamp->RoomNo] = {sequence, write.Stamp->LastCheckInTime};
    return TPendingWrite{sequence, std::move(write), std::move(done), std::move(unanswered),
                         spooled};
}

void TRecordWriter::LoadSpool(TCardIntents& intents) {
    std::lock_guard<std::mutex> spoolGuard(spoolLock_);
    if (spoolLoaded_)
        return;
    spoolLoaded_ = true;
    std::vector<TRecordWrite> writes = backlog_.Load(intents);
    if (writes.empty())
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (TRecordWrite& write : writes)
            loaded_.push_back(Queued(std::move(write), nullptr, {}, true));
    }
    backlog_.LogLoaded(writes.size());
    wake_.notify_one();
}

void TRecordWriter::Submit(TRecordWrite write, std::function<void(bool stored)> done,
                           std::string unanswered) {
    if (write.WriteId.empty())
        write.WriteId = NewWriteId();
    if (abandoned_) {
        // The program is ending: the write is kept for the next start, and
        // its submitter is not told.
        std::lock_guard<std::mutex> spoolGuard(spoolLock_);
        backlog_.KeepForNextStart({&write}, {unanswered});
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(Queued(std::move(write), std::move(done), std::move(unanswered), false));
    }
    wake_.notify_one();
}

bool TRecordWriter::KeepRoomForWrite() {
    std::lock_guard<std::mutex> spoolGuard(spoolLock_);
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        waiting = queue_.size() + inFlight_.size() + backlog_.Unspooled();
    }
    return backlog_.KeepRoom(waiting);
}

void TRecordWriter::Abandon() {
    std::lock_guard<std::mutex> spoolGuard(spoolLock_);
    std::vector<const TRecordWrite*> keep;
    std::vector<std::string> unanswered;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (abandoned_.exchange(true))
            return;
        // The writer cannot change any of these now: it settles a round
        // only under the spool's lock, and then sees that it is abandoned.
        backlog_.AddUnspooled(keep);
        for (const TPendingWrite* running : inFlight_) {
            keep.push_back(&running->Write);
            unanswered.push_back(running->Unanswered);
        }
        for (const TPendingWrite& waiting : queue_) {
            keep.push_back(&waiting.Write);
            unanswered.push_back(waiting.Unanswered);
        }
    }
    // A write of the running round may yet be committed too: its name keeps
    // the next start from storing it twice.
    backlog_.KeepForNextStart(keep, unanswered);
}

std::optional<TDateTime> TRecordWriter::WaitingStamp(const std::string& RoomNo) {
    std::lock_guard<std::mutex> guard(lock_);
    auto unwritten = unwrittenStamps_.find(RoomNo);
    if (unwritten == unwrittenStamps_.end())
        return std::nullopt;
    return unwritten->second.second;
}

size_t TRecordWriter::Waiting() {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size() + inFlight_.size() + backlog_.Size() + loaded_.size();
}

void TRecordWriter::Forget(const TPendingWrite& written) {
    if (!written.Write.Stamp)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    auto unwritten = unwrittenStamps_.find(written.Write.Stamp->RoomNo);
    if (unwritten != unwrittenStamps_.end() && unwritten->second.first == written.Sequence)
        unwrittenStamps_.erase(unwritten);
}

void TRecordWriter::Loop() {
    std::unique_lock<std::mutex> guard(lock_);
    bool failed = false;
    for (;;) {
        while (!loaded_.empty()) {
            backlog_.PutFirst(std::move(loaded_.back()));
            loaded_.pop_back();
        }
        auto ready = [&] { return stop_ || !queue_.empty() || !loaded_.empty(); };
        if (backlog_.Empty())
            wake_.wait(guard, ready);
        else if (failed)
            wake_.wait_for(guard, BacklogRetry, ready);
        if (!loaded_.empty())
            continue;
        if (queue_.empty() && backlog_.Empty() && stop_)
            break;
        // New writes follow the whole backlog, never jump part of it.
        size_t fromBacklog = std::min(backlog_.Size(), MaxBatch);
        bool withFresh = fromBacklog == backlog_.Size();
        std::deque<TPendingWrite> fresh;
        while (withFresh && !queue_.empty() && fresh.size() < MaxBatch) {
            fresh.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        for (const TPendingWrite& write : fresh)
            inFlight_.push_back(&write);
        bool last = stop_ && queue_.empty();
        guard.unlock();
        failed = !WriteRound(std::move(fresh), fromBacklog);
        guard.lock();
        if (failed && !withFresh && !abandoned_) {
            KeepQueued(guard);
            last = stop_ && queue_.empty();
        }
        if (abandoned_ || (last && (failed || backlog_.Empty())))
            break;
    }
    // What the database never took waits in the spool for the next start.
    if (!abandoned_)
        backlog_.LogNotStored();
}

void TRecordWriter::KeepQueued(std::unique_lock<std::mutex>& guard) {
    // A long backlog the database did not take: the new writes must not
    // wait behind it for their answer, so they go to the spool for the same
    // reason.
    std::deque<TPendingWrite> waiting = std::move(queue_);
    queue_.clear();
    for (const TPendingWrite& write : waiting)
        inFlight_.push_back(&write);
    guard.unlock();
    WriteRound(std::move(waiting), 0, &lastError_);
    guard.lock();
}

TRecordWriter::TTold TRecordWriter::TakeDone(std::deque<TPendingWrite>& fresh, bool committed) {
    TTold done;
    for (TPendingWrite& write : fresh)
        if (write.Done)
            done.emplace_back(std::move(write.Done), committed || write.Spooled);
    return done;
}

bool TRecordWriter::WriteRound(std::deque<TPendingWrite> fresh, size_t fromBacklog,
                               const std::string* away) {
    // The backlog goes first, then the new writes, in the order they came.
    std::vector<TPendingWrite*> round = backlog_.Oldest(fromBacklog);
    for (TPendingWrite& write : fresh)
        round.push_back(&write);
    std::vector<TWriteResult> results;
    std::string error = away ? *away : Commit(round, results);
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
    TTold told;
    if (committed) {
        told = TakeDone(fresh, true);
        Committed(round, results, fromBacklog);
    } else {
        told = Kept(fresh, error);
    }
    for (auto& [tell, stored] : told) {
        try {
            tell(stored);
        } catch (...) {
        }
    }
    return committed;
}

std::string TRecordWriter::Commit(const std::vector<TPendingWrite*>& round,
                                  std::vector<TWriteResult>& results) {
    std::vector<const TRecordWrite*> writes;
    for (const TPendingWrite* pending : round)
        writes.push_back(&pending->Write);
    try {
        results = database_.WriteBatch(writes);
    } catch (const std::exception& e) {
        return *e.what() ? e.what() : "?";
    }
    return {};
}

void TRecordWriter::Committed(const std::vector<TPendingWrite*>& round,
                              const std::vector<TWriteResult>& results, size_t fromBacklog) {
    bool spooled = false;
    for (size_t i = 0; i < round.size(); ++i) {
        spooled = spooled || round[i]->Spooled;
        Settle(*round[i], results[i]);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        backlog_.DropOldest(fromBacklog);
    }
    if (spooled)
        backlog_.ForgetCommitted();
    if (fromBacklog > 0)
        log_("暂存的 " + std::to_string(fromBacklog) + " 条记录已写入记录数据库");
}

TRecordWriter::TTold TRecordWriter::Kept(std::deque<TPendingWrite>& fresh,
                                         const std::string& error) {
    for (const TPendingWrite& write : fresh)
        log_("记录数据库 " + database_.Name() + " 未能写入记录（" + error +
             "），暂存待写: " + DescribeRecordWrite(write.Write));
    backlog_.Spool(fresh);
    TTold told = TakeDone(fresh, false);
    std::lock_guard<std::mutex> guard(lock_);
    backlog_.Add(std::move(fresh));
    return told;
}

void TRecordWriter::Settle(const TPendingWrite& pending, const TWriteResult& result) {
    if (result.NewRoom)
        log_("新建房间" + LogValue(pending.Write.Stamp->RoomNo));
    if (result.Refused)
        backlog_.Reject(*result.Refused, result.Error, database_.Name());
    Forget(pending);
}

} // namespace tavrel

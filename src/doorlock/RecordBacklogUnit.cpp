#include "doorlock/RecordBacklogUnit.h"

#include "common/DurableFile.h"
#include "doorlock/CardIntentsUnit.h"

#include <exception>
#include <iterator>
#include <utility>

namespace tavrel {

namespace {

// Room held in the spool for each write not yet stored: more than a line of
// the longest values the tables take.
constexpr off_t RoomPerWrite = 4 * 1024;
// And for the log lines and spool lines of a stop: what is left over from
// the writes' own room.
constexpr off_t SpoolFloor = 16 * 1024;

} // namespace

TRecordBacklog::TRecordBacklog(TRecordSpool& spool, TLogSink log)
    : spool_(spool), log_(std::move(log)) {}

std::vector<TRecordWrite> TRecordBacklog::Load(TCardIntents& intents) {
    TRecordSpool::TContent content;
    try {
        content = spool_.Read();
    } catch (const std::exception& e) {
        log_(e.what());
        return {};
    }
    intents.KeepOpen();
    if (!content.Damaged.empty() && RejectDamaged(content.Damaged)) {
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
    return std::move(content.Writes);
}

void TRecordBacklog::LogLoaded(size_t count) const {
    log_("暂存文件 " + spool_.File() + " 中有 " + std::to_string(count) +
         " 条记录待写入记录数据库");
}

bool TRecordBacklog::RejectDamaged(const std::vector<std::string>& damaged) {
    bool setAside = true;
    for (const std::string& line : damaged) {
        // Kept for a person to look at.
        try {
            spool_.RejectLine(line, "暂存文件中不完整的一行");
            log_("暂存文件 " + spool_.File() + " 中有一行不完整，已移至 " + spool_.RejectFile());
        } catch (const std::exception& e) {
            setAside = false;
            log_(e.what());
        }
    }
    return setAside;
}

size_t TRecordBacklog::Unspooled() const {
    size_t count = 0;
    for (const TPendingWrite& kept : writes_)
        count += !kept.Spooled;
    return count;
}

void TRecordBacklog::AddUnspooled(std::vector<const TRecordWrite*>& writes) const {
    for (const TPendingWrite& kept : writes_)
        if (!kept.Spooled)
            writes.push_back(&kept.Write);
}

std::vector<TPendingWrite*> TRecordBacklog::Oldest(size_t count) {
    std::vector<TPendingWrite*> oldest;
    for (size_t i = 0; i < count; ++i)
        oldest.push_back(&writes_[i]);
    return oldest;
}

void TRecordBacklog::PutFirst(TPendingWrite write) {
    writes_.push_front(std::move(write));
}

void TRecordBacklog::Spool(std::deque<TPendingWrite>& fresh) {
    // Whatever is not on disk yet goes there now, before anybody hears of
    // it: the backlog's own (a spool that could not be written before) and
    // the fresh writes.
    std::vector<TPendingWrite*> unspooled;
    for (TPendingWrite& kept : writes_)
        if (!kept.Spooled)
            unspooled.push_back(&kept);
    for (TPendingWrite& write : fresh)
        unspooled.push_back(&write);
    std::vector<const TRecordWrite*> writes;
    for (TPendingWrite* pending : unspooled)
        writes.push_back(&pending->Write);
    try {
        spool_.Append(writes);
        for (TPendingWrite* pending : unspooled)
            pending->Spooled = true;
    } catch (const std::exception& e) {
        // Their cards are not answered as issued; the writes are still
        // offered to the database with the next round.
        log_(std::string(e.what()) + "：记录未能暂存，仍待写入数据库");
    }
}

void TRecordBacklog::Add(std::deque<TPendingWrite> fresh) {
    std::move(fresh.begin(), fresh.end(), std::back_inserter(writes_));
}

void TRecordBacklog::DropOldest(size_t count) {
    writes_.erase(writes_.begin(), writes_.begin() + static_cast<std::ptrdiff_t>(count));
}

void TRecordBacklog::ForgetCommitted() {
    // Only now may the spool forget them; until then a crash leaves them
    // there, and their names keep them from being stored twice.
    std::vector<const TRecordWrite*> left;
    for (const TPendingWrite& kept : writes_)
        if (kept.Spooled)
            left.push_back(&kept.Write);
    try {
        spool_.Rewrite(left);
    } catch (const std::exception& e) {
        log_(e.what());
    }
}

void TRecordBacklog::Reject(const TRecordWrite& refused, const std::string& error,
                            const std::string& databaseName) {
    try {
        spool_.Reject(refused, error);
        log_("记录数据库 " + databaseName + " 拒绝保存记录（" + error + "），已移至 " +
             spool_.RejectFile() + ": " + DescribeRecordWrite(refused));
    } catch (const std::exception& e) {
        log_("记录数据库 " + databaseName + " 拒绝保存记录（" + error + "），也未能移至 " +
             spool_.RejectFile() + "（" + e.what() + "）: " + DescribeRecordWrite(refused));
    }
}

bool TRecordBacklog::KeepRoom(size_t waiting) {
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

void TRecordBacklog::KeepForNextStart(const std::vector<const TRecordWrite*>& writes,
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

void TRecordBacklog::LogNotStored() const {
    // What the database never took waits in the spool for the next start.
    for (const TPendingWrite& kept : writes_)
        log_("记录未能保存到数据库" +
             std::string(kept.Spooled ? "（已暂存于 " + spool_.File() + "）" : "") + ": " +
             DescribeRecordWrite(kept.Write));
}

} // namespace tavrel

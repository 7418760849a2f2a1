#include "doorlock/DoorlockRecordManagerUnit.h"

#include "common/DurableFile.h"
#include "doorlock/SqliteRecordDatabaseUnit.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <utility>

namespace tavrel {

TDoorlockRecordManager* DoorlockRecordManager = nullptr;

TDoorlockRecordManager::TDoorlockRecordManager(std::string databaseFile, TLogSink log)
    : TDoorlockRecordManager(databaseFile, std::make_unique<TSqliteRecordDatabase>(databaseFile),
                             FolderOf(databaseFile) + SpoolName, std::move(log)) {}

TDoorlockRecordManager::TDoorlockRecordManager(std::string databaseFile,
                                               std::unique_ptr<TRecordDatabase> database,
                                               std::string spoolFile, TLogSink log)
    : DatabaseFile(std::move(databaseFile)), log_(std::move(log)), database_(std::move(database)),
      spool_(std::move(spoolFile)), intents_(spool_, log_),
      writer_(*database_, spool_, reachable_, log_) {}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

void TDoorlockRecordManager::Open() {
    writer_.LoadSpool(intents_);
    database_->Open();
}

bool TDoorlockRecordManager::Intend(const TCardIntent& intent) {
    return intents_.Intend(intent);
}

void TDoorlockRecordManager::Settled(const std::string& writeId) {
    intents_.Settled(writeId);
}

std::optional<TDateTime> TDoorlockRecordManager::FindLastCheckInTime(const std::string& RoomNo) {
    std::optional<TDateTime> waiting = writer_.WaitingStamp(RoomNo);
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
    return {database_->Engine(), reachable_, writer_.Waiting(), unanswered,
            clock ? std::optional(std::chrono::round<std::chrono::seconds>(*clock).count())
                  : std::nullopt};
}

void TDoorlockRecordManager::UpsertLastCheckInTime(const std::string& RoomNo,
                                                   TDateTime LastCheckInTime) {
    Write(TRecordWrite{TRoomStamp{RoomNo, LastCheckInTime}, std::nullopt, {}});
}

bool TDoorlockRecordManager::KeepRoomForWrite() {
    return writer_.KeepRoomForWrite();
}

void TDoorlockRecordManager::Submit(TRecordWrite write, std::function<void(bool stored)> done,
                                    std::string unanswered) {
    writer_.Submit(std::move(write), std::move(done), std::move(unanswered));
}

void TDoorlockRecordManager::Write(TRecordWrite write) {
    auto written = std::make_shared<std::promise<void>>();
    std::future<void> waited = written->get_future();
    Submit(std::move(write), [written](bool) { written->set_value(); });
    // Abandoned, the write is never told: the process ends meanwhile.
    waited.wait();
}

void TDoorlockRecordManager::Abandon() {
    writer_.Abandon();
}

void TDoorlockRecordManager::CreateDatabase(const std::string& databaseFile) {
    TSqliteRecordDatabase::Create(databaseFile);
}

} // namespace tavrel

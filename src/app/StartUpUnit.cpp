#include "app/StartUpUnit.h"

#include "common/DateTime.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/PostgresRecordDatabaseUnit.h"
#include "police/OptionUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/RetentionUnit.h"
#include "settings/SysOptionUnit.h"

#include "app/InterfaceUnit.h"

#include <cstdio>
#include <exception>
#include <string_view>

namespace tavrel {
namespace {

// Why the day's log cannot be opened (another operator's link under its
// name, say) cannot stand in it: standard error keeps it, which a service
// manager's journal or the desktop session's error file records.
void TellOutsideTheLog(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

} // namespace

TStartUp::TStartUp(const std::string& folder) : folder_(folder) {
    policeOption_ = std::make_unique<TOption>(folder + "Option.ini");
    policeOption_->Load();
    PoliceOption = policeOption_.get();

    logFile_ = std::make_unique<TLogFile>(TLogFile::FileNameFor(folder, TDateTime::Now()),
                                          TellOutsideTheLog);
    LogFile = logFile_.get();

    sysOption_ = std::make_unique<TSysOption>(folder + "Option.ini");
    sysOption_->Load();
    for (const std::string& refused : sysOption_->Refused)
        Announce(refused);
    SysOption = sysOption_.get();

    // Made in every kind, for the door-lock dialogs and handler, but opened
    // only by the door-lock kind (OpenDoorlockDatabase): the other kinds never
    // use the records, and a missing Client.mdb in their log misleads.
    TLogSink log = Log();
    if (SysOption->RecordDatabase.empty()) {
        recordManager_ = std::make_unique<TDoorlockRecordManager>(folder + "Client.mdb", log);
    } else {
        auto database = std::make_unique<TPostgresRecordDatabase>(SysOption->RecordDatabase, log);
        std::string name = database->Name();
        recordManager_ = std::make_unique<TDoorlockRecordManager>(
            name, std::move(database), folder + TDoorlockRecordManager::SpoolName, log);
    }
    DoorlockRecordManager = recordManager_.get();
}

TLogSink TStartUp::Log() const {
    return [file = logFile_.get()](std::string_view line) { file->WriteLog(line); };
}

void TStartUp::RemoveExpiredFiles() const {
    TDateTime now = TDateTime::Now();
    TLogSink log = Log();
    RemoveOldDayLogs(folder_, sysOption_->LogKeepDays, now, log);
    TOption::TValues photos = policeOption_->Snapshot();
    // The reader leaves its last photo here; the saved ones lie where the
    // settings say, when they are saved at all.
    RemoveOldPhotos(folder_, photos.PhotoKeepDays, now, log);
    if (photos.IsSavePhoto && !photos.PhotoSavePath.empty())
        RemoveOldPhotos(photos.PhotoSavePath, photos.PhotoKeepDays, now, log);
}

void OpenDoorlockDatabase() {
    // A failure is logged and the start goes on: every later operation tries
    // to open the database again.
    try {
        DoorlockRecordManager->Open();
    } catch (const std::exception& e) {
        WriteLog(e.what());
    }
}

TStartUp::~TStartUp() {
    DoorlockRecordManager = nullptr;
    recordManager_.reset();
    LogFile = nullptr;
    logFile_.reset();
    // The settings live as long as this object, which lives as long as the
    // process.
    SysOption = nullptr;
    PoliceOption = nullptr;
}

} // namespace tavrel

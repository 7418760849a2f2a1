#pragma once

#include "common/LogSink.h"

#include <memory>
#include <string>

namespace tavrel {

class TOption;
class TLogFile;
class TSysOption;
class TDoorlockRecordManager;

// The process's shared objects, made in their binding order when the process
// starts and released in reverse when it ends: the reader settings, the log
// file of the start-up day, the system settings, then the record database
// (made, not opened: see OpenDoorlockDatabase).
// Each global (PoliceOption, LogFile, SysOption, DoorlockRecordManager)
// refers to the object owned here for as long as this lives.
class TStartUp {
public:
    // `folder` is the program's data folder with its trailing separator.
    explicit TStartUp(const std::string& folder);
    ~TStartUp();
    TStartUp(const TStartUp&) = delete;
    TStartUp& operator=(const TStartUp&) = delete;

    // Removes the day logs and card photos past their keeping periods
    // (LogKeepDays, PhotoKeepDays), each removal logged: at start and once a
    // day.
    void RemoveExpiredFiles() const;

private:
    // The start-up day's log file as a sink for the parts made here.
    TLogSink Log() const;

    std::string folder_;
    std::unique_ptr<TOption> policeOption_;
    std::unique_ptr<TLogFile> logFile_;
    std::unique_ptr<TSysOption> sysOption_;
    std::unique_ptr<TDoorlockRecordManager> recordManager_;
};

// The door-lock kind's start step: opens the record database of the start-up
// objects, logging a failure.
void OpenDoorlockDatabase();

} // namespace tavrel

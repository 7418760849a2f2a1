#pragma once

#include "common/DateTime.h"
#include "common/LogSink.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tavrel {

// How long the guests' data the program leaves on disk stays: the day logs
// (names, ID numbers, addresses) and the card photos (faces). The PMS keeps
// the guest register; these are only the desk's traces of it.

// Removes the day logs ("yyyymmdd.LOG") in `folder` of days more than
// `keepDays` before `today`, each removal logged with the file's name. 0 or
// less keeps every one.
void RemoveOldDayLogs(const std::string& folder, int32_t keepDays, TDateTime today,
                      const TLogSink& log);

// Removes the card photos in `folder` (a photo saved under its card's ID
// number, "<number>.bmp", and the reader's last photo "zp.bmp") last
// written more than `keepDays` days before `now`, each removal logged. 0 or
// less keeps every one. No other file is touched, whatever else lies there.
void RemoveOldPhotos(const std::string& folder, int32_t keepDays, TDateTime now,
                     const TLogSink& log);

// The name of the oldest day log in `folder`, if any.
std::optional<std::string> OldestDayLog(const std::string& folder);
// The name and the time of the oldest card photo in `folder`, if any.
std::optional<std::pair<std::string, TDateTime>> OldestPhoto(const std::string& folder);

} // namespace tavrel

#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel {

// A room's check-in stamp: the row of T_Room.
struct TRoomStamp {
    std::string RoomNo;
    TDateTime LastCheckInTime;
};

// One card in the journal: the row of T_IssueCardRecord, every column.
struct TIssueCardRecord {
    std::string RegisterId;
    std::string CardNo;
    std::string RoomNo;
    int32_t CardType = 1;
    TDateTime LastCheckInTime;
    TDateTime CheckInTime;
    TDateTime CheckOutTime;
    bool IsCopy = false;
    std::string GuestName;
    TDateTime OpratingTime;
};

// What one door-lock operation writes: stored together or not at all.
struct TRecordWrite {
    std::optional<TRoomStamp> Stamp;
    std::optional<TIssueCardRecord> Record;
};

// The rows of a write as one line of text with every column, so that the log
// alone can rebuild them.
std::string DescribeRecordWrite(const TRecordWrite& write);

// How one write of a batch went.
struct TWriteResult {
    bool Stored = false;
    // The stamp made the room's first row.
    bool NewRoom = false;
    // Why it was not stored.
    std::string Error;
};

// Where the door-lock records are kept: the two tables of the record
// database, on one engine or another. The handler and the test dialog never
// see which; TDoorlockRecordManager is their front.
class TRecordDatabase {
public:
    virtual ~TRecordDatabase() = default;

    // Where the records are, for the log: never a password.
    virtual std::string Name() const = 0;
    // Connects if not connected; throws std::runtime_error with a message for
    // the log when the database cannot be used.
    virtual void Open() = 0;
    // The room's stamp, zero when it has none; one statement, so a stamp is
    // never seen half-written. Throws std::runtime_error on failure.
    virtual TDateTime ReadStamp(const std::string& RoomNo) = 0;
    // Writes in order, in one transaction, each write in a savepoint of its
    // own, so one that fails loses no other; then one commit. Throws
    // std::runtime_error when nothing could be stored (no connection, a
    // failed commit).
    virtual std::vector<TWriteResult>
    WriteBatch(const std::vector<const TRecordWrite*>& writes) = 0;
};

} // namespace tavrel

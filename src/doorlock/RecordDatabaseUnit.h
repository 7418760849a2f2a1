#pragma once

#include "common/DateTime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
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

// One column of the journal: its name in every engine, and the field that
// holds its value. The field's type says how the value is kept (text,
// integer, date-time, Boolean); each engine gives each of those a type of its
// own.
struct TJournalColumn {
    using TField = std::variant<std::string TIssueCardRecord::*, int32_t TIssueCardRecord::*,
                                TDateTime TIssueCardRecord::*, bool TIssueCardRecord::*>;
    const char* Name;
    TField Field;

    // How the value is kept, in the order of TField's alternatives.
    enum class TKind { Text, Integer, DateTime, Boolean };
    constexpr TKind Kind() const { return static_cast<TKind>(Field.index()); }
};

// The journal's columns in the table's order: the schema, every statement,
// the log's description of a write, the spool's lines and the import follow
// it. A spool line holds the columns in this order, so a change here wants a
// new layout of the spool.
inline constexpr TJournalColumn JournalColumns[] = {
    {"RegisterId", &TIssueCardRecord::RegisterId},
    {"CardNo", &TIssueCardRecord::CardNo},
    {"RoomNo", &TIssueCardRecord::RoomNo},
    {"CardType", &TIssueCardRecord::CardType},
    {"LastCheckInTime", &TIssueCardRecord::LastCheckInTime},
    {"CheckInTime", &TIssueCardRecord::CheckInTime},
    {"CheckOutTime", &TIssueCardRecord::CheckOutTime},
    {"IsCopy", &TIssueCardRecord::IsCopy},
    {"GuestName", &TIssueCardRecord::GuestName},
    // Misspelt so in the stored schema, which every engine's table and the
    // desks' existing files keep: spelt here only.
    {"OpratingTime", &TIssueCardRecord::OpratingTime},
};

// The journal's columns, each as `item` shows it (given the column and its
// position, counted from 1), joined by ", ": a column list, a parameter list
// or a schema.
std::string
JoinJournalColumns(const std::function<std::string(const TJournalColumn&, size_t)>& item);

// A column's value as text: date-times to the millisecond, a Boolean as 1 or
// 0. SetJournalText reads it back; it throws EConvertError for a text the
// column cannot hold.
std::string JournalText(const TIssueCardRecord& record, const TJournalColumn& column);
void SetJournalText(TIssueCardRecord& record, const TJournalColumn& column,
                    const std::string& text);

// The rows of both tables as an engine stores them, each column as its text
// or NULL, in the order of the table's columns: what an import copies from
// one engine to another.
using TStoredRow = std::vector<std::optional<std::string>>;
struct TStoredRows {
    std::vector<TStoredRow> Rooms;
    std::vector<TStoredRow> Records;
};

// What one door-lock operation writes: stored together or not at all.
// `WriteId` names the write wherever it goes (the database keeps the names
// of the writes it stored, so a write sent twice, say after a commit whose
// answer was lost, is stored once).
struct TRecordWrite {
    std::optional<TRoomStamp> Stamp;
    std::optional<TIssueCardRecord> Record;
    std::string WriteId;
};

// A fresh name for a write, unique across desks.
std::string NewWriteId();

// The rows of a write as one line of text with every column, so that the log
// alone can rebuild them. No value can break the line or pass for another
// entry: control characters and the backslash are shown escaped.
std::string DescribeRecordWrite(const TRecordWrite& write);

// The widest values a record may hold, in characters; a request with a longer
// one is refused before a card is written, because no row could keep it.
constexpr size_t MaxRegisterIdLength = 64;
constexpr size_t MaxRoomNoLength = 64;
constexpr size_t MaxGuestNameLength = 128;

// A failure of a record database, by what it means for the rows.
class ERecordDatabase : public std::runtime_error {
public:
    enum class TKind {
        // May pass later (server away, disk full, a wait ran out).
        Passing,
        // The row itself can never be stored (a value the column cannot
        // hold, a constraint).
        RowRefused,
        // Two writers got in each other's way (deadlock): the batch may be
        // tried again at once.
        Conflict,
    };
    ERecordDatabase(const std::string& message, TKind kind)
        : std::runtime_error(message), Kind(kind) {}
    TKind Kind;
};

// How one write of a committed batch went: stored, wholly or as much as the
// database would take, or found stored before.
struct TWriteResult {
    // The stamp made the room's first row.
    bool NewRoom = false;
    // The database had this write already.
    bool AlreadyStored = false;
    // Why part of it was refused.
    std::string Error;
    // The parts the database refused for good.
    std::optional<TRecordWrite> Refused;
};

// Where the door-lock records are kept: the two tables of the record
// database, on one engine or another. The handler and the test dialog never
// see which; TDoorlockRecordManager is their front. The engines give the
// statements; how a batch is written is the same for all.
class TRecordDatabase {
public:
    virtual ~TRecordDatabase() = default;

    // Where the records are, for the log: never a password.
    virtual std::string Name() const = 0;
    // "sqlite" or "postgresql".
    virtual std::string Engine() const = 0;
    // Connects if not connected; throws std::runtime_error with a message for
    // the log when the database cannot be used.
    virtual void Open() = 0;
    // The room's stamp, zero when it has none; one statement, so a stamp is
    // never seen half-written. Throws std::runtime_error on failure.
    virtual TDateTime ReadStamp(const std::string& RoomNo) = 0;
    // How far this computer's clock is ahead of the database's (behind when
    // negative), as last compared: new cards take their stamp from this
    // computer's clock, the other desks' from theirs. None before the first
    // comparison, and for a database without a clock of its own (SQLite).
    virtual std::optional<std::chrono::milliseconds> ClockOffset() const { return std::nullopt; }

    // Writes in order, in one transaction, each write in a savepoint of its
    // own, so one that fails loses no other; then one commit. A stamp older
    // than the room's stored one leaves it as it is. A write the database
    // already has is not stored again. A part of a write the database refuses
    // for good is left out and reported, so it never holds up the rest. A
    // batch that met another writer's locks in a deadlock is tried again.
    // Throws std::runtime_error when the batch could not be stored (no
    // connection, a full disk, a failed commit, a wait that ran out): then
    // none of it is, unless the commit's answer was what got lost.
    std::vector<TWriteResult> WriteBatch(const std::vector<const TRecordWrite*>& writes);

protected:
    // Connects if need be, begins the transaction and takes whatever locks
    // the batch's rooms need, in one order.
    virtual void BeginBatch(const std::vector<const TRecordWrite*>& writes) = 0;
    virtual void CommitBatch() = 0;
    // Rolls back what is open and drops the connection; never throws.
    virtual void AbortBatch() noexcept = 0;
    virtual void Savepoint() = 0;
    virtual void ReleaseSavepoint() = 0;
    virtual void RollbackToSavepoint() = 0;
    // Records that the write is stored; false when it was already.
    virtual bool ClaimWrite(const std::string& writeId) = 0;
    // Sets the room's stamp unless the stored one is newer; true when the
    // room's row was made.
    virtual bool WriteStamp(const TRoomStamp& stamp) = 0;
    virtual void WriteRecord(const TIssueCardRecord& record) = 0;

private:
    std::vector<TWriteResult> WriteBatchOnce(const std::vector<const TRecordWrite*>& writes);
    TWriteResult WriteOne(const TRecordWrite& write);
    // A write the database refused whole, tried again part by part.
    TWriteResult WritePartsApart(const TRecordWrite& write, std::string error);
    void InSavepoint(const std::function<void()>& work);
};

} // namespace tavrel

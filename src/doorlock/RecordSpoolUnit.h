#pragma once

#include "common/FileDescriptor.h"
#include "doorlock/RecordDatabaseUnit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrel {

// The door-lock records that the record database could not take yet, kept on
// disk so that an answered card keeps its rows through a stop, a kill or a
// power cut: one line per write, appended and flushed before the card is
// answered, with a checksum that tells a line torn by a crash from a whole
// one. Beside it, the reject file keeps the writes the database refused for
// good, for a person to look at. Both are the program's own text files; only
// the writer of the records changes them. What another operator of a shared
// folder put under either name (a link, a second name of another file, a
// FIFO) is refused, the file named: never read, written or copied.
// A card about to be written: what a person needs to find it when the
// program ends before its client hears of it.
struct TCardIntent {
    // The identity of the card's write (TRecordWrite::WriteId).
    std::string WriteId;
    std::string RegisterId;
    // The full room number: building, floor and room.
    std::string RoomNo;
    TDateTime CheckInTime;
    TDateTime CheckOutTime;
    bool IsCopy = false;
};

class TRecordSpool {
public:
    // Keeps its lines in `file`, its rejects in `file` + ".rejected".
    explicit TRecordSpool(std::string file);

    const std::string& File() const { return file_; }
    std::string RejectFile() const { return file_ + ".rejected"; }

    struct TContent {
        // The writes, oldest first.
        std::vector<TRecordWrite> Writes;
        // Lines that are not whole (a crash in the middle of an append, a
        // damaged disk), as they stand.
        std::vector<std::string> Damaged;
    };
    // What the spool holds; nothing when there is no file. Throws
    // std::runtime_error when it exists but cannot be read.
    TContent Read() const;
    // Adds the writes at the end and flushes them to disk. Throws
    // std::runtime_error when they are not all on disk.
    void Append(const std::vector<const TRecordWrite*>& writes);
    // Beside the spool: the intents of the cards being written, each with
    // its outcome once known; and the cards an earlier run may have written
    // without an answer, one line each, kept until a person acknowledges
    // them (tavrel-admin acknowledge-cards).
    std::string IntentFile() const { return file_ + ".intent"; }
    std::string UnansweredFile() const { return file_ + ".unanswered"; }
    // Adds the intent and flushes it to disk before the card is written.
    // Throws std::runtime_error.
    void Intend(const TCardIntent& intent);
    // Marks the intent's outcome known. Not flushed: it must outlive a crash
    // of the program, which the page cache does; after a power cut the card
    // may be named once too often, never once too few. Throws
    // std::runtime_error.
    void Settle(const std::string& writeId);
    // The intents without an outcome. Throws std::runtime_error.
    std::vector<TCardIntent> OpenIntents() const;
    // Forgets every intent. Throws std::runtime_error.
    void ClearIntents();
    // Adds lines to the unanswered file, flushed. Throws
    // std::runtime_error.
    void KeepUnanswered(const std::string& lines);
    // What the unanswered file holds; empty when there is none. Throws
    // std::runtime_error.
    std::string Unanswered() const;

    // Holds room for `bytes` past the spool's end (made empty when
    // missing), so that appends up to that much fit however full the data
    // folder gets. False when there is no such room, with what the folder
    // still has free in `free`. Throws std::runtime_error when the spool
    // cannot be opened.
    bool KeepRoom(off_t bytes, uint64_t& free);
    // Leaves exactly these writes in the spool, in this order, never less
    // than all of them at any moment. Throws std::runtime_error.
    void Rewrite(const std::vector<const TRecordWrite*>& writes);
    // Adds a refused write to the reject file with its reason, or a damaged
    // line as it stands. Throws std::runtime_error.
    void Reject(const TRecordWrite& write, const std::string& reason);
    void RejectLine(const std::string& line, const std::string& reason);

    // One write as one line (without its line end), checksum first.
    static std::string Encode(const TRecordWrite& write);
    // The write of a line, or none when the line is not whole.
    static std::optional<TRecordWrite> Decode(const std::string& line);

private:
    // A file appended to at every card, kept open between appends so that a
    // card costs its write and flush, not an open and its checks: opened and
    // checked again whenever its name no longer names the file held
    // (replaced by Rewrite, moved away by a person), never written through
    // a name another account changed.
    struct TAppendTarget {
        std::string Name;
        TFileDescriptor Fd;
        dev_t Device = 0;
        ino_t Inode = 0;
    };
    // The descriptor of the file `target` names, opened anew (made when
    // missing) when the one held is not that file. Throws
    // std::runtime_error.
    static int Writable(TAppendTarget& target);
    static void AppendTo(TAppendTarget& target, const std::string& text, bool flush = true);
    static void AppendTo(const std::string& file, const std::string& text);

    std::string file_;
    // The spool, under the record writer's spool lock; the intent file,
    // under the intents' lock: each used by one thread at a time.
    TAppendTarget spoolTarget_;
    TAppendTarget intentTarget_;
};

} // namespace tavrel

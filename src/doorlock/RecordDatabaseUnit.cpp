#include "doorlock/RecordDatabaseUnit.h"

#include "common/StrUtils.h"

#include <cerrno>
#include <cstdio>
#include <sys/random.h>

namespace tavrel {

namespace {

// A value as one quoted piece of a log line.
std::string Quoted(const std::string& value) {
    std::string text = "\"";
    for (unsigned char c : value) {
        switch (c) {
        case '\\':
            text += "\\\\";
            break;
        case '"':
            text += "\\\"";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                text += escaped;
            } else {
                text += static_cast<char>(c);
            }
        }
    }
    return text + "\"";
}

std::string AsText(const std::string& value) {
    return value;
}
std::string AsText(int32_t value) {
    return std::to_string(value);
}
std::string AsText(TDateTime value) {
    return value.FormatWithMilliseconds();
}
std::string AsText(bool value) {
    return value ? "1" : "0";
}

void FromText(const std::string& text, std::string& value) {
    value = text;
}
void FromText(const std::string& text, int32_t& value) {
    std::optional<int32_t> number = ParseDecimal32(text);
    if (!number)
        throw EConvertError(text + " is no number");
    value = *number;
}
void FromText(const std::string& text, TDateTime& value) {
    value = TDateTime::Parse(text);
}
void FromText(const std::string& text, bool& value) {
    value = text == "1";
}

} // namespace

std::string NewWriteId() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("getrandom failed");
        }
        got += static_cast<size_t>(n);
    }
    return ToHex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string
JoinJournalColumns(const std::function<std::string(const TJournalColumn&, size_t)>& item) {
    std::string text;
    size_t position = 0;
    for (const TJournalColumn& column : JournalColumns) {
        if (position++)
            text += ", ";
        text += item(column, position);
    }
    return text;
}

std::string JournalText(const TIssueCardRecord& record, const TJournalColumn& column) {
    return std::visit([&](auto field) { return AsText(record.*field); }, column.Field);
}

void SetJournalText(TIssueCardRecord& record, const TJournalColumn& column,
                    const std::string& text) {
    std::visit([&](auto field) { FromText(text, record.*field); }, column.Field);
}

std::string DescribeRecordWrite(const TRecordWrite& write) {
    std::string text;
    if (write.Stamp)
        text += "T_Room(RoomNo=" + Quoted(write.Stamp->RoomNo) +
                ", LastCheckInTime=" + write.Stamp->LastCheckInTime.FormatWithMilliseconds() + ")";
    if (write.Record) {
        if (!text.empty())
            text += " ";
        text += "T_IssueCardRecord(" +
                JoinJournalColumns([&](const TJournalColumn& column, size_t) {
                    std::string value = JournalText(*write.Record, column);
                    // Only a text can hold what would break the line.
                    bool isText = column.Kind() == TJournalColumn::TKind::Text;
                    return column.Name + ("=" + (isText ? Quoted(value) : value));
                }) +
                ")";
    }
    return text;
}

std::vector<TWriteResult>
TRecordDatabase::WriteBatch(const std::vector<const TRecordWrite*>& writes) {
    // Rooms are locked in one order at every desk, so a deadlock needs a
    // writer that does not (an import by hand, say); the batch is then only
    // repeated, never kept back for it.
    constexpr int Attempts = 3;
    for (int attempt = 1;; ++attempt) {
        try {
            return WriteBatchOnce(writes);
        } catch (const ERecordDatabase& e) {
            if (e.Kind != ERecordDatabase::TKind::Conflict || attempt == Attempts)
                throw;
        }
    }
}

std::vector<TWriteResult>
TRecordDatabase::WriteBatchOnce(const std::vector<const TRecordWrite*>& writes) {
    std::vector<TWriteResult> results;
    try {
        BeginBatch(writes);
        for (const TRecordWrite* write : writes)
            results.push_back(WriteOne(*write));
        CommitBatch();
    } catch (...) {
        AbortBatch();
        throw;
    }
    return results;
}

void TRecordDatabase::InSavepoint(const std::function<void()>& work) {
    Savepoint();
    try {
        work();
    } catch (const std::exception& e) {
        try {
            RollbackToSavepoint();
            ReleaseSavepoint();
        } catch (const std::exception&) {
            // The connection cannot go on (a statement that ran out of time
            // still runs on it, or it broke): the batch fails, and the log
            // says why the work failed, not why the rollback could not run.
            throw ERecordDatabase(e.what(), ERecordDatabase::TKind::Passing);
        }
        throw;
    }
    ReleaseSavepoint();
}

TWriteResult TRecordDatabase::WriteOne(const TRecordWrite& write) {
    TWriteResult result;
    try {
        InSavepoint([&] {
            if (!ClaimWrite(write.WriteId)) {
                result.AlreadyStored = true;
                return;
            }
            if (write.Stamp)
                result.NewRoom = WriteStamp(*write.Stamp);
            if (write.Record)
                WriteRecord(*write.Record);
        });
        return result;
    } catch (const ERecordDatabase& e) {
        // Anything but a refusal of this row (a full disk, a lock or a
        // server that does not answer) would meet the writes behind it too:
        // the batch fails and is kept whole.
        if (e.Kind != ERecordDatabase::TKind::RowRefused)
            throw;
        return WritePartsApart(write, e.what());
    }
}

TWriteResult TRecordDatabase::WritePartsApart(const TRecordWrite& write, std::string error) {
    // Refused for good: each part on its own, so that a stamp the database
    // cannot hold does not cost the card its journal row, nor the other way
    // round. What is still refused is handed back to be set aside.
    TWriteResult result;
    result.Error = std::move(error);
    TRecordWrite refused;
    refused.WriteId = write.WriteId;
    bool claimed = false;
    auto part = [&](const std::function<void()>& work, const std::function<void()>& refuse) {
        try {
            InSavepoint([&] {
                if (!claimed)
                    ClaimWrite(write.WriteId);
                work();
            });
            claimed = true;
        } catch (const ERecordDatabase& e) {
            if (e.Kind != ERecordDatabase::TKind::RowRefused)
                throw;
            refuse();
        }
    };
    if (write.Stamp)
        part([&] { result.NewRoom = WriteStamp(*write.Stamp); },
             [&] { refused.Stamp = write.Stamp; });
    if (write.Record)
        part([&] { WriteRecord(*write.Record); }, [&] { refused.Record = write.Record; });
    if (refused.Stamp || refused.Record)
        result.Refused = std::move(refused);
    return result;
}

} // namespace tavrel

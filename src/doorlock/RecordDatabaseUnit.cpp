#include "doorlock/RecordDatabaseUnit.h"

namespace tavrel {

std::string DescribeRecordWrite(const TRecordWrite& write) {
    std::string text;
    if (write.Stamp)
        text += "T_Room(RoomNo=" + write.Stamp->RoomNo +
                ", LastCheckInTime=" + write.Stamp->LastCheckInTime.FormatWithMilliseconds() + ")";
    if (write.Record) {
        const TIssueCardRecord& r = *write.Record;
        if (!text.empty())
            text += " ";
        text += "T_IssueCardRecord(RegisterId=" + r.RegisterId + ", CardNo=" + r.CardNo +
                ", RoomNo=" + r.RoomNo + ", CardType=" + std::to_string(r.CardType) +
                ", LastCheckInTime=" + r.LastCheckInTime.FormatWithMilliseconds() +
                ", CheckInTime=" + r.CheckInTime.FormatWithMilliseconds() +
                ", CheckOutTime=" + r.CheckOutTime.FormatWithMilliseconds() +
                ", IsCopy=" + (r.IsCopy ? "1" : "0") + ", GuestName=" + r.GuestName +
                ", OpratingTime=" + r.OpratingTime.FormatWithMilliseconds() + ")";
    }
    return text;
}

} // namespace tavrel

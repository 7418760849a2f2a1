/*
 * Turns each door lock operation into one named call on the driver host, with every argument sent
 * as text. Writing, reading and erasing a card return the reply's Ok flag; the port and beep calls
 * drop the reply. Writing and reading also pick a card number out of the reply's first output.
 */
#include "doorlock/DriverDoorlockUnit.h"

#include "common/StrUtils.h"

#include <charconv>

namespace tavrel {
namespace {

// The card number an operation handed back, when it gave one.
void TakeCardNo(const TDriverReply& reply, int64_t& CardNo) {
    if (reply.Outputs.empty())
        return;
    const std::string& text = reply.Outputs[0];
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: for "12a" parsing stops at the "a", short of the end, so
    // CardNo keeps the caller's value. Overflow, empty text and 0 leave it alone too.
    if (error == std::errc() && end == text.data() + text.size() && value != 0)
        CardNo = value;
}

} // namespace

// Takes sole ownership of host, which must not be null, since the operations dereference it
// unchecked; optionDialog may be empty.
TDriverDoorlock::TDriverDoorlock(std::unique_ptr<TDriverHost> host, TOptionDialog optionDialog)
    : host_(std::move(host)), optionDialog_(std::move(optionDialog)) {}

void TDriverDoorlock::ShowOptionDialog() {
    // Calling an empty std::function would throw.
    if (optionDialog_)
        optionDialog_(*host_);
}

void TDriverDoorlock::OpenPort() {
    host_->Call(driver_op::OpenPort, {});
}

void TDriverDoorlock::Beep() {
    host_->Call(driver_op::Beep, {});
}

void TDriverDoorlock::ClosePort() {
    host_->Call(driver_op::ClosePort, {});
}

bool TDriverDoorlock::WriteCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                                const std::string& RoomFloorCode, const std::string& RoomNo,
                                const std::string& GuestName, TDateTime StartTime,
                                TDateTime StartTime2, TDateTime EndTime, TDateTime EndTime2,
                                bool IsCopy, int64_t& CardNo) {
    TDriverReply reply = host_->Call(
        driver_op::EncoderWriteCard,
        {RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName,
         EncodeDriverTime(DriverTimeOf(StartTime)), EncodeDriverTime(DriverTimeOf(StartTime2)),
         EncodeDriverTime(DriverTimeOf(EndTime)), EncodeDriverTime(DriverTimeOf(EndTime2)),
         IsCopy ? "1" : "0"},
        // The full number: rooms 01-02-08 and 02-03-08 are not the same.
        "房间 " + LogValue(RoomBuildingCode + RoomFloorCode + RoomNo) + "，登记号 " +
            LogValue(RegisterId) + "，卡可能已写入");
    // Done before Ok is returned, so even a failed write can change CardNo.
    TakeCardNo(reply, CardNo);
    return reply.Ok;
}

bool TDriverDoorlock::ReadCard(int64_t& CardNo) {
    // As with a write, a number the module left is passed on whatever the
    // result: the caller judges.
    TDriverReply reply = host_->Call(driver_op::EncoderReadCard, {});
    TakeCardNo(reply, CardNo);
    return reply.Ok;
}

bool TDriverDoorlock::EraseCard() {
    return host_->Call(driver_op::EncoderEraseCard, {}).Ok;
}

} // namespace tavrel

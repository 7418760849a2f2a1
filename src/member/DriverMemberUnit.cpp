/*
 * Presents a driver module as a member-card device by turning each device call into a named
 * operation on the host. Arguments go as texts in the order in which the helper's Call reads them,
 * numbers in decimal.
 */
#include "member/DriverMemberUnit.h"

namespace tavrel {

TDriverMember::TDriverMember(std::unique_ptr<TDriverHost> host, TOptionDialog optionDialog)
    : host_(std::move(host)), optionDialog_(std::move(optionDialog)) {}

// The dialog callback may be empty, and calling an empty std::function would throw.
void TDriverMember::ShowOptionDialog() {
    if (optionDialog_)
        optionDialog_(*host_);
}

void TDriverMember::OpenPort() {
    host_->Call(driver_op::OpenPort, {});
}

void TDriverMember::ClosePort() {
    host_->Call(driver_op::ClosePort, {});
}

void TDriverMember::Beep() {
    host_->Call(driver_op::Beep, {});
}

// The four texts and the channel become arguments 1 to 5 of the operation; channel -1 travels as
// "-1".
bool TDriverMember::WriteCard(const std::string& CardNo, const std::string& Data2,
                              const std::string& Data3, const std::string& Data4, int32_t Channel) {
    // The card's password stays out of the log, as everywhere.
    return host_
        ->Call(driver_op::MemberWriteCard, {CardNo, Data2, Data3, Data4, std::to_string(Channel)},
               "会员卡 " + CardNo + "，有效期 " + Data3 + "，卡可能已写入")
        .Ok;
}

bool TDriverMember::ReadCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                             std::string& ExpireDate, std::string& GuestName, std::string& Score,
                             int32_t Channel) {
    TDriverReply reply =
        host_->Call(driver_op::MemberReadCard, {ReadFlag ? "1" : "0", std::to_string(Channel)});
    // The outputs are matched by position, so they are taken only when all five came. Otherwise
    // the caller's strings stay as they were. The test is on the count, not on Ok, so the result
    // must still be checked.
    if (reply.Outputs.size() == 5) {
        CardNo = reply.Outputs[0];
        Password = reply.Outputs[1];
        ExpireDate = reply.Outputs[2];
        GuestName = reply.Outputs[3];
        Score = reply.Outputs[4];
    }
    return reply.Ok;
}

} // namespace tavrel

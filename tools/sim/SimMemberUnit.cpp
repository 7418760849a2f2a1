/*
 * Both card operations follow one path: the settings file decides whether this call is to fail,
 * the single card held in memory is written or read, and the outcome goes to the journal, for
 * failed calls too. The card slot starts empty, so a read before the first successful write fails.
 * A write that fails leaves the earlier card in place.
 */
#include "SimMemberUnit.h"

#include "SimLog.h"

namespace tavrel {

TSimMember::TSimMember(std::string folder, TOptionDialog optionDialog)
    : folder_(std::move(folder)), optionDialog_(std::move(optionDialog)) {}

void TSimMember::ShowOptionDialog() {
    // Calling an empty std::function throws, so a device built without a dialog does nothing here.
    if (optionDialog_)
        optionDialog_(*this);
}

bool TSimMember::WriteCard(const std::string& CardNo, const std::string& Data2,
                           const std::string& Data3, const std::string& Data4, int32_t Channel) {
    bool ok = !SimShouldFail(SettingsFile(), "Device", JournalFile());
    if (ok)
        card_ = TCard{CardNo, Data2, Data3, Data4};
    // The card's password is journalled no more than it is logged.
    AppendSimLine(JournalFile(), {"WriteCard", "CardNo=" + CardNo, "Data2=******", "Data3=" + Data3,
                                  "Data4=" + Data4, "Channel=" + std::to_string(Channel),
                                  std::string("Result=") + (ok ? "1" : "0")});
    return ok;
}

bool TSimMember::ReadCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                          std::string& ExpireDate, std::string& GuestName, std::string& Score,
                          int32_t Channel) {
    bool ok = !SimShouldFail(SettingsFile(), "Device", JournalFile()) && card_.has_value();
    // On failure the caller's strings keep what they held, so only the result tells whether they
    // describe a card.
    if (ok) {
        CardNo = card_->CardNo;
        Password = card_->Data2;
        ExpireDate = card_->Data3;
        GuestName = card_->Data4;
        Score = "0";
    }
    AppendSimLine(JournalFile(), {"ReadCard", std::string("ReadFlag=") + (ReadFlag ? "1" : "0"),
                                  "Channel=" + std::to_string(Channel),
                                  std::string("Result=") + (ok ? "1" : "0")});
    return ok;
}

} // namespace tavrel

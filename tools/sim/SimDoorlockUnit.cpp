/*
 * Simulates the encoder with two numbers in memory: the next card to hand out and the card now
 * lying on it, 0 for none. Each card operation asks Failing first, then uses or changes those
 * numbers, and journals the outcome whether it succeeded or not. The numbers have no lock, so
 * calls on one object must not overlap.
 */
#include "SimDoorlockUnit.h"

#include "SimLog.h"

namespace tavrel {

namespace {

std::string Flag(bool value) {
    return value ? "1" : "0";
}

} // namespace

TSimDoorlock::TSimDoorlock(std::string folder, TOptionDialog optionDialog)
    : folder_(std::move(folder)), optionDialog_(std::move(optionDialog)) {}

void TSimDoorlock::ShowOptionDialog() {
    // Calling an empty std::function would throw, so without a dialog this does nothing.
    if (optionDialog_)
        optionDialog_(*this);
}

bool TSimDoorlock::Failing() const {
    // Can block: while the settings say Stall, the card operation waits here with its state
    // untouched.
    return SimShouldFail(SettingsFile(), "Encoder", JournalFile());
}

bool TSimDoorlock::WriteCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                             const std::string& RoomFloorCode, const std::string& RoomNo,
                             const std::string& GuestName, TDateTime StartTime,
                             TDateTime StartTime2, TDateTime EndTime, TDateTime EndTime2,
                             bool IsCopy, int64_t& CardNo) {
    bool ok = !Failing();
    if (ok) {
        // The first write gives 1, a second 2, replacing the card without an erase. A failed write
        // uses up no number.
        cardOnEncoder_ = nextCard_++;
        CardNo = cardOnEncoder_;
    }
    // After a failure, CardNo is journaled as the caller passed it in.
    AppendSimLine(JournalFile(),
                  {"WriteCard", "RegisterId=" + RegisterId, "RoomBuildingCode=" + RoomBuildingCode,
                   "RoomFloorCode=" + RoomFloorCode, "RoomNo=" + RoomNo, "GuestName=" + GuestName,
                   "StartTime=" + StartTime.Format(), "StartTime2=" + StartTime2.Format(),
                   "EndTime=" + EndTime.Format(), "EndTime2=" + EndTime2.Format(),
                   "IsCopy=" + Flag(IsCopy), "Result=" + Flag(ok),
                   "CardNo=" + std::to_string(CardNo)});
    return ok;
}

bool TSimDoorlock::ReadCard(int64_t& CardNo) {
    bool ok = !Failing() && cardOnEncoder_ != 0;
    if (ok)
        CardNo = cardOnEncoder_;
    AppendSimLine(JournalFile(),
                  {"ReadCard", "Result=" + Flag(ok), "CardNo=" + std::to_string(CardNo)});
    return ok;
}

bool TSimDoorlock::EraseCard() {
    bool ok = !Failing() && cardOnEncoder_ != 0;
    // Kept for the journal, as the next step clears the encoder; nextCard_ stays, so numbers are
    // not reused.
    int64_t erased = ok ? cardOnEncoder_ : 0;
    if (ok)
        cardOnEncoder_ = 0;
    AppendSimLine(JournalFile(),
                  {"EraseCard", "Result=" + Flag(ok), "CardNo=" + std::to_string(erased)});
    return ok;
}

} // namespace tavrel

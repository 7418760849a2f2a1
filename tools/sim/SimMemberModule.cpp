// The simulated member-card device, a driver module like any vendor's: for
// tests, demos and integrators without the hardware. It keeps the last card
// written in this run and reads it back: CardNo as written, Password = Data2,
// ExpireDate = Data3, GuestName = Data4, Score "0". member-sim.ini in the
// data folder ([Device] Fail=1) makes both card operations fail; both append
// a line to member-sim.txt.
#include "SimModuleSupport.h"

#include <optional>

namespace {

using namespace tavrel_sim;

struct TCard {
    std::string CardNo, Data2, Data3, Data4;
};

TSimFiles files;
std::optional<TCard> card;

int Start(const tavrel_setting_value*, size_t, tavrel_text folder, tavrel_text_out*) {
    files.Start(Text(folder), "member-sim.ini", "member-sim.txt", "Device");
    return TAVREL_OK;
}

int WriteCard(const tavrel_member_card* written, int32_t channel, tavrel_text_out*) {
    bool ok = !files.Failing();
    if (ok)
        card = TCard{Text(written->card_no), Text(written->data2), Text(written->data3),
                     Text(written->data4)};
    // The card's password is journalled no more than it is logged.
    files.Append({"WriteCard", "CardNo=" + Text(written->card_no), "Data2=******",
                  "Data3=" + Text(written->data3), "Data4=" + Text(written->data4),
                  "Channel=" + std::to_string(channel), std::string("Result=") + Flag(ok)});
    return ok ? TAVREL_OK : TAVREL_FAILED;
}

int ReadCard(int readFlag, int32_t channel, tavrel_member_card_out* out, tavrel_text_out*) {
    bool ok = !files.Failing() && card.has_value();
    if (ok) {
        Put(&out->card_no, card->CardNo);
        Put(&out->password, card->Data2);
        Put(&out->expire_date, card->Data3);
        Put(&out->guest_name, card->Data4);
        Put(&out->score, "0");
    }
    files.Append({"ReadCard", std::string("ReadFlag=") + Flag(readFlag != 0),
                  "Channel=" + std::to_string(channel), std::string("Result=") + Flag(ok)});
    return ok ? TAVREL_OK : TAVREL_FAILED;
}

const tavrel_driver Table = {
    TAVREL_DRIVER_ABI_MAJOR,
    TAVREL_DRIVER_ABI_MINOR,
    TAVREL_KIND_MEMBER,
    "模拟会员卡读写器",
    nullptr,
    0,
    Start,
    nullptr,
    NoPortWork,
    NoPortWork,
    NoPortWork,
    nullptr,
    nullptr,
    nullptr,
    WriteCard,
    ReadCard,
};

} // namespace

extern "C" TAVREL_DRIVER_EXPORT const tavrel_driver* tavrel_driver_entry(void) {
    return &Table;
}

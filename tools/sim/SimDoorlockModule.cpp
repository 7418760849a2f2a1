// The simulated lock card encoder, a driver module like any vendor's: for
// tests, demos and integrators without the hardware. Cards are numbered 1, 2,
// 3, ... in the order of writes of one run; the last card written stays on
// the encoder until it is erased. doorlock-sim.ini in the data folder
// ([Encoder] Fail=1) makes every card operation fail, StallAfterWrite=1 holds
// a card write after the card is written; every card operation
// appends a line to doorlock-sim.txt.
#include "SimModuleSupport.h"

#include <cstdio>

namespace {

using namespace tavrel_sim;

TSimFiles files;
int64_t nextCard = 1;
int64_t cardOnEncoder = 0;

std::string Format(const tavrel_time& t) {
    // The zero date of the PMS's date-times.
    if (t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0)
        return "1899-12-30 00:00:00";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

int Start(const tavrel_setting_value*, size_t, tavrel_text folder, tavrel_text_out*) {
    files.Start(Text(folder), "doorlock-sim.ini", "doorlock-sim.txt", "Encoder");
    return TAVREL_OK;
}

int WriteCard(const tavrel_encoder_card* card, int64_t* cardNo, tavrel_text_out*) {
    bool ok = !files.Failing();
    if (ok) {
        cardOnEncoder = nextCard++;
        *cardNo = cardOnEncoder;
    }
    files.Append({"WriteCard", "RegisterId=" + Text(card->register_id),
                  "RoomBuildingCode=" + Text(card->room_building_code),
                  "RoomFloorCode=" + Text(card->room_floor_code), "RoomNo=" + Text(card->room_no),
                  "GuestName=" + Text(card->guest_name), "StartTime=" + Format(card->start_time),
                  "StartTime2=" + Format(card->start_time2), "EndTime=" + Format(card->end_time),
                  "EndTime2=" + Format(card->end_time2),
                  std::string("IsCopy=") + Flag(card->is_copy != 0),
                  std::string("Result=") + Flag(ok), "CardNo=" + std::to_string(*cardNo)});
    if (ok)
        files.HoldAfterWrite();
    return ok ? TAVREL_OK : TAVREL_FAILED;
}

int ReadCard(int64_t* cardNo, tavrel_text_out*) {
    bool ok = !files.Failing() && cardOnEncoder != 0;
    if (ok)
        *cardNo = cardOnEncoder;
    files.Append(
        {"ReadCard", std::string("Result=") + Flag(ok), "CardNo=" + std::to_string(*cardNo)});
    return ok ? TAVREL_OK : TAVREL_FAILED;
}

int EraseCard(tavrel_text_out*) {
    bool ok = !files.Failing() && cardOnEncoder != 0;
    int64_t erased = ok ? cardOnEncoder : 0;
    if (ok)
        cardOnEncoder = 0;
    files.Append(
        {"EraseCard", std::string("Result=") + Flag(ok), "CardNo=" + std::to_string(erased)});
    return ok ? TAVREL_OK : TAVREL_FAILED;
}

const tavrel_driver Table = {
    TAVREL_DRIVER_ABI_MAJOR,
    TAVREL_DRIVER_ABI_MINOR,
    TAVREL_KIND_ENCODER,
    "模拟门锁发卡器",
    nullptr,
    0,
    Start,
    nullptr,
    NoPortWork,
    NoPortWork,
    NoPortWork,
    WriteCard,
    ReadCard,
    EraseCard,
    nullptr,
    nullptr,
};

} // namespace

extern "C" TAVREL_DRIVER_EXPORT const tavrel_driver* tavrel_driver_entry(void) {
    return &Table;
}

// A driver module for the handler and window tests: it journals every call
// with what reached it, and answers as the test's control file says. Built
// from the public header alone, once as an encoder and once (with
// RECORDING_MEMBER) as a member-card device; see RecordingDevices.h.
#include <tavrel/tavrel_driver.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Fields end with a unit separator, calls with a record separator, so that
// any text the tests use passes unharmed.
constexpr char FieldEnd = '\x1f';
constexpr char CallEnd = '\x1e';

// Empty until Start fills it, so Start has to come before any call that journals or reads the
// control file. File names are joined straight on, so the text must end with a slash: "/tmp/d/"
// gives /tmp/d/recording-journal.txt.
std::string folder;

// Goes by the size given and not by a terminator.
std::string Text(tavrel_text text) {
    return std::string(text.data, text.size);
}

// {"write", "0101"} becomes write, FieldEnd, 0101, FieldEnd, CallEnd. An empty field still leaves
// its FieldEnd, so the positions of later fields hold.
void Journal(const std::vector<std::string>& fields) {
    std::string call;
    for (const std::string& field : fields)
        call += field + FieldEnd;
    // The stream is a temporary, flushed and closed at the end of this statement, so the call is
    // in the file before the driver function returns.
    std::ofstream(folder + "recording-journal.txt", std::ios::app) << call << CallEnd;
}

// The answer the test asked for, one field each.
std::vector<std::string> Control() {
    std::ifstream in(folder + "recording-control.txt");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    // Only a field closed by FieldEnd counts; text after the last one is dropped.
    for (size_t at = 0, end; (end = all.find(FieldEnd, at)) != std::string::npos; at = end + 1)
        fields.push_back(all.substr(at, end - at));
    // Fills up with empty fields, so the indexes used below, up to 6, are valid even when the file
    // is missing or short.
    fields.resize(8);
    return fields;
}

// Reads the file afresh, so a test can change the answer between two calls. Anything but "1" in
// the first field, or no file at all, means failure.
int Result() {
    return Control()[0] == "1" ? TAVREL_OK : TAVREL_FAILED;
}

int Start(const tavrel_setting_value*, size_t, tavrel_text data_folder, tavrel_text_out*) {
    folder = Text(data_folder);
    return TAVREL_OK;
}

int Open(tavrel_text_out*) {
    Journal({"open"});
    return TAVREL_OK;
}

int Close(tavrel_text_out*) {
    Journal({"close"});
    return TAVREL_OK;
}

int Beep(tavrel_text_out*) {
    Journal({"beep"});
    return TAVREL_OK;
}

#ifndef RECORDING_MEMBER

// Numbers are not padded: 2026-12-16 10:00:00 becomes "2026 12 16 10 0 0".
std::string Time(const tavrel_time& t) {
    return std::to_string(t.year) + " " + std::to_string(t.month) + " " + std::to_string(t.day) +
           " " + std::to_string(t.hour) + " " + std::to_string(t.minute) + " " +
           std::to_string(t.second);
}

// The card number the test set, when it set one.
void CardNo(int64_t* cardNo) {
    std::string given = Control()[1];
    // An empty field and "0" both leave the caller's number as it came. Other text must begin with
    // a number, since std::stoll throws otherwise.
    long long number = given.empty() ? 0 : std::stoll(given);
    if (number)
        *cardNo = number;
}

int WriteCard(const tavrel_encoder_card* card, int64_t* cardNo, tavrel_text_out*) {
    // Journalled before CardNo runs, so the last field is the number the caller passed in and not
    // the one the test set.
    Journal({"write", Text(card->register_id), Text(card->room_building_code),
             Text(card->room_floor_code), Text(card->room_no), Text(card->guest_name),
             Time(card->start_time), Time(card->start_time2), Time(card->end_time),
             Time(card->end_time2), card->is_copy ? "1" : "0", std::to_string(*cardNo)});
    CardNo(cardNo);
    // The card number may have been replaced by now even if this reports a failure.
    return Result();
}

int ReadCard(int64_t* cardNo, tavrel_text_out*) {
    Journal({"read"});
    CardNo(cardNo);
    return Result();
}

int EraseCard(tavrel_text_out*) {
    Journal({"erase"});
    return Result();
}

// Filled by position, so the order must follow the fields of tavrel_driver. The last two entries
// are WriteCard and ReadCard in the member build and null here; there the three encoder operations
// are null instead.
const tavrel_driver Table = {TAVREL_DRIVER_ABI_MAJOR,
                             TAVREL_DRIVER_ABI_MINOR,
                             TAVREL_KIND_ENCODER,
                             "recording encoder",
                             nullptr,
                             0,
                             Start,
                             nullptr,
                             Open,
                             Close,
                             Beep,
                             WriteCard,
                             ReadCard,
                             EraseCard,
                             nullptr,
                             nullptr};

#else

void Put(tavrel_text_out* out, const std::string& text) {
    // Cuts text longer than the capacity, adds no terminator and records the length written:
    // "abcdef" into a capacity of 4 gives "abcd" and size 4.
    out->size = text.copy(out->data, out->capacity);
}

int WriteCard(const tavrel_member_card* card, int32_t channel, tavrel_text_out*) {
    Journal({"write", Text(card->card_no), Text(card->data2), Text(card->data3), Text(card->data4),
             std::to_string(channel)});
    return Result();
}

int ReadCard(int readFlag, int32_t channel, tavrel_member_card_out* out, tavrel_text_out*) {
    // Taken before any Put, which would change the sizes. It journals whether the caller handed
    // over cleared output fields.
    bool empty = out->card_no.size == 0 && out->password.size == 0 && out->expire_date.size == 0 &&
                 out->guest_name.size == 0 && out->score.size == 0;
    Journal({"read", readFlag ? "1" : "0", std::to_string(channel), empty ? "1" : "0"});
    std::vector<std::string> control = Control();
    Put(&out->card_no, control[2]);
    // Without the "1" the password stays as the caller passed it, data and size alike.
    if (control[1] == "1")
        Put(&out->password, control[3]);
    Put(&out->expire_date, control[4]);
    Put(&out->guest_name, control[5]);
    Put(&out->score, control[6]);
    return Result();
}

const tavrel_driver Table = {TAVREL_DRIVER_ABI_MAJOR,
                             TAVREL_DRIVER_ABI_MINOR,
                             TAVREL_KIND_MEMBER,
                             "recording member",
                             nullptr,
                             0,
                             Start,
                             nullptr,
                             Open,
                             Close,
                             Beep,
                             nullptr,
                             nullptr,
                             nullptr,
                             WriteCard,
                             ReadCard};

#endif

} // namespace

// C linkage keeps the name unmangled, so a host can look it up as tavrel_driver_entry. The table
// is static and stays valid while the module is loaded.
extern "C" TAVREL_DRIVER_EXPORT const tavrel_driver* tavrel_driver_entry(void) {
    return &Table;
}

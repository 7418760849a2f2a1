// A reader library for tests that hands the driver raw bytes: a card is
// always on the reader, and each text getter writes the bytes the field
// library holds, untrimmed and unterminated, so that what the driver makes of
// them is the driver's own doing.
#include "TermbFields.h"

#define TERMB_EXPORT extern "C" __attribute__((visibility("default")))

TERMB_EXPORT int CVR_InitComm(int) {
    return 1;
}
TERMB_EXPORT int CVR_Authenticate() {
    return 1;
}
TERMB_EXPORT int CVR_Read_Content(int active) {
    return active == 2 ? 1 : 0;
}
TERMB_EXPORT int GetPeopleName(char* buffer, int*) {
    return TermbFieldsGet(TermbName, buffer);
}
TERMB_EXPORT int GetPeopleSex(char* buffer, int*) {
    return TermbFieldsGet(TermbSex, buffer);
}
TERMB_EXPORT int GetPeopleNation(char* buffer, int*) {
    return TermbFieldsGet(TermbNation, buffer);
}
TERMB_EXPORT int GetPeopleBirthday(char* buffer, int*) {
    return TermbFieldsGet(TermbBirthday, buffer);
}
TERMB_EXPORT int GetPeopleAddress(char* buffer, int*) {
    return TermbFieldsGet(TermbAddress, buffer);
}
TERMB_EXPORT int GetPeopleIDCode(char* buffer, int*) {
    return TermbFieldsGet(TermbIDCode, buffer);
}
TERMB_EXPORT int CVR_CloseComm() {
    return 1;
}

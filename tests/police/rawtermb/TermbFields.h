#pragma once

// The second library of the raw test reader: the bytes each card text
// getter writes, kept in a library of their own so that the reader library
// depends on another library, as a vendor's may.
#define TERMB_FIELDS_EXPORT extern "C" __attribute__((visibility("default")))

// Field numbers in the order the driver fetches them.
enum TermbField {
    TermbName,
    TermbSex,
    TermbNation,
    TermbBirthday,
    TermbAddress,
    TermbIDCode,
    TermbFieldCount
};

// Replaces a field's bytes (at most 71; no terminating zero is added).
TERMB_FIELDS_EXPORT void TermbFieldsSet(int field, const char* bytes, int size);

// Writes the field's bytes, exactly as set, to the start of `buffer` and
// nothing else: whatever the buffer held beyond them stays.
TERMB_FIELDS_EXPORT int TermbFieldsGet(int field, char* buffer);

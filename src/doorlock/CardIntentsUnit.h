#pragma once

#include "common/LogSink.h"
#include "doorlock/RecordSpoolUnit.h"

#include <cstddef>
#include <mutex>
#include <string>

namespace tavrel {

// The intents of the cards being written, in the spool's intent file: a card
// whose client never hears of it (the program ended between the card and the
// answer) is found there at the next start, and kept for a person in the
// spool's unanswered file. No operation lets an error escape: its message is
// logged.
class TCardIntents {
public:
    TCardIntents(TRecordSpool& spool, TLogSink log);

    // Flushes the intent to disk before the card is written; false, logged,
    // when it cannot be (the card is then not written).
    bool Intend(const TCardIntent& intent);
    // The card's client has been answered.
    void Settled(const std::string& writeId);
    // At the start: the intents an earlier run left open, logged one by one,
    // kept in the unanswered file, then forgotten.
    void KeepOpen();

private:
    TRecordSpool& spool_;
    TLogSink log_;
    // Taken by whoever changes the intent file (see the record path's lock
    // order in DoorlockRecordManagerUnit.h).
    std::mutex lock_;
    // Intents without an outcome, and outcomes since the intent file was
    // last emptied; `lock_`.
    size_t open_ = 0;
    size_t settled_ = 0;
};

} // namespace tavrel

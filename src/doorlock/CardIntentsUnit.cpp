#include "doorlock/CardIntentsUnit.h"

#include "common/DateTime.h"
#include "common/StrUtils.h"

#include <exception>
#include <utility>
#include <vector>

namespace tavrel {

namespace {

// Outcomes after which the intent file, every intent settled, is emptied.
constexpr size_t IntentsKept = 1000;

std::string OpenIntentLine(const TCardIntent& intent) {
    return "卡可能已写入，但程序在应答前终止: 房间 " + LogValue(intent.RoomNo) + "，登记号 " +
           LogValue(intent.RegisterId) + "，" + (intent.IsCopy ? "复制卡" : "新卡") + "，入住 " +
           intent.CheckInTime.Format() + "，离店 " + intent.CheckOutTime.Format() + "，写入标识 " +
           intent.WriteId;
}

} // namespace

TCardIntents::TCardIntents(TRecordSpool& spool, TLogSink log)
    : spool_(spool), log_(std::move(log)) {}

void TCardIntents::KeepOpen() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TCardIntent> open;
    try {
        open = spool_.OpenIntents();
    } catch (const std::exception& e) {
        log_(e.what());
        return;
    }
    if (open.empty())
        return;
    std::string kept;
    std::string now = TDateTime::Now().Format();
    for (const TCardIntent& intent : open) {
        std::string line = OpenIntentLine(intent);
        log_(line);
        kept += now + " " + line + "\n";
    }
    try {
        spool_.KeepUnanswered(kept);
        // Only once a person has them to look at.
        spool_.ClearIntents();
        log_(std::to_string(open.size()) + " 张可能已写入但未应答的卡已记入 " +
             spool_.UnansweredFile() + "，核对后请运行 tavrel-admin acknowledge-cards");
    } catch (const std::exception& e) {
        log_(e.what());
    }
}

bool TCardIntents::Intend(const TCardIntent& intent) {
    std::lock_guard<std::mutex> guard(lock_);
    try {
        spool_.Intend(intent);
        ++open_;
        return true;
    } catch (const std::exception& e) {
        log_(std::string(e.what()) + "：发卡意图无法保存，拒绝发卡，卡未写入");
        return false;
    }
}

void TCardIntents::Settled(const std::string& writeId) {
    // Called from a write's `done`, which the writer runs with the spool's
    // lock held.
    std::lock_guard<std::mutex> guard(lock_);
    try {
        spool_.Settle(writeId);
        if (open_ > 0)
            --open_;
        // The file would grow with every card otherwise.
        if (++settled_ >= IntentsKept && open_ == 0) {
            spool_.ClearIntents();
            settled_ = 0;
        }
    } catch (const std::exception& e) {
        log_(e.what());
    }
}

} // namespace tavrel

#include "doorlock/DoorlockMessageHandlerUnit.h"

#include "common/StrUtils.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "settings/SysOptionUnit.h"
#include "transport/request/RequestXmlUnit.h"

#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tavrel {

namespace doorlock {

std::string ResponseToXml(const TResponse& response) {
    return "<DoorResponse><RequestID>" + XmlEscape(response.RequestID) +
           "</RequestID><ResultCode>" + XmlEscape(response.ResultCode) +
           "</ResultCode><ResultMessage>" + XmlEscape(response.ResultMessage) +
           "</ResultMessage><CardNo>" + std::to_string(response.CardNo) +
           "</CardNo></DoorResponse>";
}

} // namespace doorlock

bool ReadCopyFlag(const std::string& text) {
    std::string value = Trim(text);
    // A number as a PMS writes it: sign, digits with an optional fraction,
    // optional exponent. strtod would also take nan, inf and hexadecimal
    // forms, which no PMS means as a number. The value is zero exactly when
    // every digit before the exponent is.
    size_t i = 0;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        ++i;
    bool digits = false, nonZero = false, point = false;
    for (; i < value.size(); ++i) {
        char c = value[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            nonZero = nonZero || c != '0';
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    bool number = digits;
    if (number && i < value.size()) {
        if (value[i] != 'e' && value[i] != 'E') {
            number = false;
        } else {
            size_t j = i + 1;
            if (j < value.size() && (value[j] == '+' || value[j] == '-'))
                ++j;
            size_t exponentDigits = j;
            while (j < value.size() && value[j] >= '0' && value[j] <= '9')
                ++j;
            number = j > exponentDigits && j == value.size();
        }
    }
    if (number)
        return nonZero;
    return SameText(value, "true");
}

namespace {

size_t Characters(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

bool Storable(TDateTime time) {
    static const TDateTime First = TDateTime::FromParts({1, 1, 1, 0, 0, 0, 0});
    static const TDateTime Last = TDateTime::FromParts({9999, 12, 31, 23, 59, 59, 999});
    return time >= First && time <= Last;
}

// What no record could hold is refused before the card is written: a card
// whose rows can never be stored would be a key without a trace.
void RequireStorable(const TLogSink& log, const TIssueCardOrder& order,
                     const std::string& fullRoomNo, std::optional<TDateTime> stamp) {
    auto refuse = [&](const std::string& why) {
        std::string line = "拒绝发卡: " + why;
        log(line);
        throw std::runtime_error(line);
    };
    if (Characters(order.RegisterId) > MaxRegisterIdLength)
        refuse("RegisterId 超过 " + std::to_string(MaxRegisterIdLength) + " 个字符");
    if (Characters(fullRoomNo) > MaxRoomNoLength)
        refuse("房间号（楼号、楼层与房号相连）超过 " + std::to_string(MaxRoomNoLength) + " 个字符");
    if (Characters(order.GuestName) > MaxGuestNameLength)
        refuse("GuestName 超过 " + std::to_string(MaxGuestNameLength) + " 个字符");
    if (!Storable(order.CheckInTime))
        refuse("入住时间（已减去 DelayMinutes）不在 1 至 9999 年之间: " +
               std::to_string(order.CheckInTime.Decode().Year) + " 年");
    if (!Storable(order.CheckOutTime))
        refuse("离店时间（已加上 DelayMinutes2）不在 1 至 9999 年之间: " +
               std::to_string(order.CheckOutTime.Decode().Year) + " 年");
    if (stamp && !Storable(*stamp))
        refuse("当前时间减去 DelayMinutes 不在 1 至 9999 年之间");
}

} // namespace

std::string UnansweredCardLine(const std::string& RegisterId, int64_t CardNo,
                               const std::string& RoomNo) {
    return "卡已写入但未能应答客户端: RegisterId=" + LogValue(RegisterId) +
           ", 卡号=" + std::to_string(CardNo) + ", 房间=" + LogValue(RoomNo);
}

namespace {

// The check-in stamp the card carries: the request's check-in time, or with
// the room stamps kept, the current time for a new card and the room's stamp
// for a copy. None when a copy's room stamp cannot be known.
std::optional<TDateTime> CardStamp(const TDoorlockContext& context, const TIssueCardOrder& order,
                                   const std::string& fullRoomNo, std::optional<TDateTime> now) {
    if (!now)
        return order.CheckInTime;
    if (!order.IsCopy)
        return now;
    // A copy opens the same lock as the room's earlier cards: without the
    // room's stamp it would carry a made-up one, which every later copy
    // would then get too.
    std::optional<TDateTime> known = context.records->FindLastCheckInTime(fullRoomNo);
    if (!known) {
        context.log("房间 " + LogValue(fullRoomNo) +
                    " 的入住时间无法从记录数据库读取，也没有暂存的入住时间：复制卡未写入");
        return std::nullopt;
    }
    // A room without one gets its stamp stored before the card is written.
    if (known->IsZero()) {
        known = now;
        context.records->UpsertLastCheckInTime(fullRoomNo, *known);
    }
    return known;
}

// The new stamp and the journal row of a card, to be stored together.
TRecordWrite CardRows(const TSysOption& option, const TIssueCardOrder& order,
                      const std::string& fullRoomNo, TDateTime stamp, bool written,
                      int64_t CardNo) {
    TRecordWrite rows;
    if (written && option.UseNativeDoorlockDb && !order.IsCopy)
        rows.Stamp = TRoomStamp{fullRoomNo, stamp};
    if (option.SaveDoorlockRecord)
        rows.Record = TIssueCardRecord{.RegisterId = order.RegisterId,
                                       .CardNo = std::to_string(CardNo),
                                       .RoomNo = fullRoomNo,
                                       .CardType = 1,
                                       .LastCheckInTime = stamp,
                                       .CheckInTime = order.CheckInTime,
                                       .CheckOutTime = order.CheckOutTime,
                                       .IsCopy = order.IsCopy,
                                       .GuestName = order.GuestName,
                                       .OpratingTime = TDateTime::Now()};
    return rows;
}

} // namespace

namespace {

// What a card may be written with: its stamp, and the identity of its write
// whose intent is on disk when rows are kept.
struct TCardPlan {
    TDateTime Stamp;
    std::string WriteId;
    bool RowsKept = false;
};

// None when the card must not be written (the reason is logged): no room
// for its rows, no stamp for a copy, or its intent not on disk.
std::optional<TCardPlan> PlanCard(const TDoorlockContext& context, const TIssueCardOrder& order,
                                  const std::string& fullRoomNo) {
    const TSysOption& option = context.option;
    std::optional<TDateTime> now;
    if (option.UseNativeDoorlockDb)
        now = TDateTime::Now().AddMinutes(-static_cast<int64_t>(option.DelayMinutes));
    RequireStorable(context.log, order, fullRoomNo, now);
    TCardPlan plan;
    // A card is a key: none is written whose rows could be kept nowhere
    // while the database cannot take them.
    plan.RowsKept = option.SaveDoorlockRecord || option.UseNativeDoorlockDb;
    if (plan.RowsKept && !context.records->KeepRoomForWrite())
        return std::nullopt;
    std::optional<TDateTime> stamp = CardStamp(context, order, fullRoomNo, now);
    if (!stamp)
        return std::nullopt;
    plan.Stamp = *stamp;
    // On disk before the encoder is called: a crash between the write and
    // the answer leaves the card known at the next start.
    plan.WriteId = NewWriteId();
    if (plan.RowsKept && !context.records->Intend({plan.WriteId, order.RegisterId, fullRoomNo,
                                                   plan.Stamp, order.CheckOutTime, order.IsCopy}))
        return std::nullopt;
    return plan;
}

// Answers the card once its rows are committed or flushed to the spool.
void StoreAndAnswer(const TDoorlockContext& context, const TIssueCardOrder& order,
                    const std::string& fullRoomNo, const TCardPlan& plan, bool written,
                    int64_t CardNo, TIssued issued) {
    TRecordWrite rows = CardRows(context.option, order, fullRoomNo, plan.Stamp, written, CardNo);
    rows.WriteId = plan.WriteId;
    TDoorlockRecordManager* records = context.records;
    if (!rows.Stamp && !rows.Record) {
        issued(written, CardNo);
        if (plan.RowsKept)
            records->Settled(plan.WriteId);
        return;
    }
    records->Submit(
        std::move(rows),
        [issued = std::move(issued), log = context.log, records, writeId = plan.WriteId, order,
         written, CardNo](bool stored) {
            // Rows neither committed nor spooled would be lost to a crash:
            // the card is not answered as issued, and the log names it.
            if (written && !stored)
                log("卡已写入，但其记录未能保存，应答为发卡失败: RegisterId=" +
                    LogValue(order.RegisterId) + ", 卡号=" + std::to_string(CardNo) +
                    ", 房间=" + LogValue(order.FullRoomNo()));
            issued(written && stored, CardNo);
            records->Settled(writeId);
        },
        written ? UnansweredCardLine(order.RegisterId, CardNo, order.FullRoomNo()) : std::string());
}

} // namespace

void IssueRoomCard(const TDoorlockContext& context, const TIssueCardOrder& order, TIssued issued) {
    std::string fullRoomNo = order.FullRoomNo();
    std::optional<TCardPlan> plan = PlanCard(context, order, fullRoomNo);
    if (!plan) {
        issued(false, 0);
        return;
    }
    int64_t CardNo = 0;
    bool written = false;
    if (context.encoder) {
        written = context.encoder->Exclusive([&](TBaseDoorlock& device) {
            return device.WriteCard(order.RegisterId, order.RoomBuildingCode, order.RoomFloorCode,
                                    order.RoomNo, order.GuestName, plan->Stamp, plan->Stamp,
                                    order.CheckOutTime, order.CheckOutTime, order.IsCopy, CardNo);
        });
    }
    StoreAndAnswer(context, order, fullRoomNo, *plan, written, CardNo, std::move(issued));
}

bool IssueRoomCard(const TDoorlockContext& context, const TIssueCardOrder& order, int64_t& CardNo) {
    std::promise<bool> settled;
    std::future<bool> written = settled.get_future();
    IssueRoomCard(context, order, [&](bool ok, int64_t cardNo) {
        CardNo = cardNo;
        settled.set_value(ok);
    });
    return written.get();
}

// Every request type this handler knows: each needs the encoder.
struct TDoorlockMessageHandler::TRequestType {
    std::string_view type;
    void (TDoorlockMessageHandler::*handle)(TConnection&, const TRequest&);
};

const TDoorlockMessageHandler::TRequestType*
TDoorlockMessageHandler::FindType(const std::string& type) {
    static const TRequestType types[] = {
        {"IssueCard", &TDoorlockMessageHandler::IssueCard},
        {"ReadCard", &TDoorlockMessageHandler::ReadCard},
        {"EraseCard", &TDoorlockMessageHandler::EraseCard},
    };
    for (const TRequestType& row : types)
        if (row.type == type)
            return &row;
    return nullptr;
}

void TDoorlockMessageHandler::HandleRequest(TConnection& connection, const TRequest& document) {
    const TLogSink& log = context_->log;
    log(ReceivedLine(connection) + document.Text());
    document.RequireWellFormed();
    log("执行操作->");
    if (const TRequestType* type = FindType(document.Type()))
        (this->*type->handle)(connection, document);
    else
        log("完成一次操作");
}

void TDoorlockMessageHandler::IssueCard(TConnection& connection, const TRequest& document) {
    TIssueCardOrder order = ReadIssueCardOrder(document);
    // The answer follows the commit of the card's rows. Kept, the
    // connection lets the encoder's worker go on with the next card
    // meanwhile; where it cannot be kept, the answer waits here.
    std::shared_ptr<TConnection> kept = connection.Keep();
    auto answer = [order, context = context_](TConnection& out, bool issued, int64_t cardNo) {
        doorlock::TResponse response;
        response.ResultCode = issued ? "200" : "500";
        response.ResultMessage = issued ? "发卡成功" : "发卡失败";
        response.CardNo = cardNo;
        Report(out, response);
        context->log("房间(" + LogValue(order.RoomNo) + (issued ? ")发卡成功" : ")发卡失败"));
        // A written card is a key: if its holder never hears of it, the
        // front desk must find it in the log.
        std::function<void()> undelivered;
        if (issued)
            undelivered = [order, cardNo, context] {
                context->log(UnansweredCardLine(order.RegisterId, cardNo, order.FullRoomNo()));
            };
        SendText(out, doorlock::ResponseToXml(response), std::move(undelivered));
        context->log("完成一次操作");
    };
    if (kept) {
        IssueRoomCard(*context_, order, [kept, answer](bool issued, int64_t cardNo) {
            answer(*kept, issued, cardNo);
        });
    } else {
        int64_t cardNo = 0;
        bool issued = IssueRoomCard(*context_, order, cardNo);
        answer(connection, issued, cardNo);
    }
}

void TDoorlockMessageHandler::ReadCard(TConnection& connection, const TRequest&) {
    int64_t cardNo = 0;
    TBaseDoorlock* encoder = context_->encoder;
    bool read = encoder &&
                encoder->Exclusive([&](TBaseDoorlock& device) { return device.ReadCard(cardNo); });
    doorlock::TResponse response;
    response.ResultCode = read ? "200" : "500";
    response.ResultMessage = read ? "读卡成功" : "读卡失败";
    if (read)
        response.CardNo = cardNo;
    context_->log(read ? "读卡成功，卡号为：" + std::to_string(cardNo) : "读卡失败");
    SendResponse(connection, response);
    context_->log("完成一次操作");
}

void TDoorlockMessageHandler::EraseCard(TConnection& connection, const TRequest&) {
    TBaseDoorlock* encoder = context_->encoder;
    bool erased =
        encoder && encoder->Exclusive([](TBaseDoorlock& device) { return device.EraseCard(); });
    doorlock::TResponse response;
    response.ResultCode = erased ? "200" : "500";
    response.ResultMessage = erased ? "注销卡成功 " : "注销卡失败 ";
    context_->log(erased ? "注销卡成功" : "注销卡失败");
    SendResponse(connection, response);
    context_->log("完成一次操作");
}

std::optional<std::string> TDoorlockMessageHandler::DeviceOperation(const TRequest& document) {
    // A request that is not well-formed fails in its handler, without the
    // device.
    std::string type = document.Type();
    try {
        document.RequireWellFormed();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (FindType(type))
        return type;
    return std::nullopt;
}

namespace {

// Where each value stands among an issue request's children, the request
// number first: the PMS names them by position, not by tag.
enum TIssueChild : size_t {
    RegisterIdChild = 1,
    BuildingChild,
    FloorChild,
    RoomChild,
    GuestNameChild,
    CheckInDateChild,
    CheckInTimeChild,
    CheckOutDateChild,
    CheckOutTimeChild,
    CopyFlagChild,
};

} // namespace

TIssueCardOrder TDoorlockMessageHandler::ReadIssueCardOrder(const TRequest& request) const {
    // Everything is read and converted before the database or the card is
    // touched, so a bad request changes nothing.
    const std::vector<std::string>& texts = request.ChildTexts();
    RequireChild(texts, CopyFlagChild);
    const TSysOption& option = context_->option;
    const TLogSink& log = context_->log;
    TIssueCardOrder order;
    order.RegisterId = texts[RegisterIdChild];
    order.RoomBuildingCode = texts[BuildingChild];
    order.RoomFloorCode = texts[FloorChild];
    order.RoomNo = texts[RoomChild];
    order.GuestName = texts[GuestNameChild];
    // A refused time ends the request unanswered: the log says why.
    auto parse = [&](const char* which, const std::string& date, const std::string& time) {
        try {
            return TDateTime::Parse(date + " " + time);
        } catch (const EConvertError& e) {
            log(std::string("发卡请求的") + which + "无效: " + e.what());
            throw;
        }
    };
    order.CheckInTime = parse("入住时间", texts[CheckInDateChild], texts[CheckInTimeChild])
                            .AddMinutes(-static_cast<int64_t>(option.DelayMinutes));
    order.CheckOutTime = parse("离店时间", texts[CheckOutDateChild], texts[CheckOutTimeChild])
                             .AddMinutes(option.DelayMinutes2);
    order.IsCopy = ReadCopyFlag(texts[CopyFlagChild]);
    return order;
}

void TDoorlockMessageHandler::Report(TConnection& connection, const doorlock::TResponse& response) {
    // Two of the messages end in a blank the wire needs and a person does not.
    connection.Report({response.ResultCode == "200", Trim(response.ResultMessage)});
}

void TDoorlockMessageHandler::SendResponse(TConnection& connection,
                                           const doorlock::TResponse& response) {
    Report(connection, response);
    SendText(connection, doorlock::ResponseToXml(response));
}

} // namespace tavrel

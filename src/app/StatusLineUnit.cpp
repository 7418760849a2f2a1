/*
 * Builds the status bar's text from a server snapshot and the figures of one kind. StatusLine
 * appends its parts in a fixed order and leaves out those with nothing to tell; DeviceText words
 * the device part from the state name DeviceState gives.
 */
#include "app/StatusLineUnit.h"

#include "doorlock/PostgresRecordDatabaseUnit.h"

#include <cstdlib>

namespace tavrel {

namespace {

// The time of day of a record: the date is today's, nearly always.
std::string TimeOfDay(const TDateTime& time) {
    // The first 11 characters are the date and a space: "2024-05-01 08:30:00" gives "08:30:00".
    // Shorter text is returned whole, since substr throws when it starts past the end.
    std::string text = time.Format();
    return text.size() > 11 ? text.substr(11) : text;
}

std::string DeviceText(const TStatusSnapshot& server, const TKindStatus& kind) {
    std::string state = DeviceState(server, kind);
    if (state == "absent")
        return "未配置设备";
    if (state == "idle")
        return "设备就绪";
    if (state == "busy")
        return "设备忙: " + server.deviceRunning->operation + "（自 " +
               TimeOfDay(server.deviceRunning->started) + " 起）";
    // Reached only after absent, idle and busy have returned: deviceLast must be set from here on,
    // and for "failed" its outcome too.
    const TRequestRecord& last = *server.deviceLast;
    if (state == "ok")
        return "设备正常";
    if (state == "failed")
        return "设备上次操作失败: " + last.outcome->text;
    return "设备上次操作未应答: " + last.operation;
}

} // namespace

std::string StatusLine(const TStatusSnapshot& server, const TKindStatus& kind) {
    std::string line = "今日已应答 " + std::to_string(server.answeredToday) + " 个请求";
    if (server.lastRequest && server.lastRequest->ended)
        line += "　最近: " + TimeOfDay(*server.lastRequest->ended) + " " +
                (server.lastRequest->outcome ? server.lastRequest->outcome->text : "未应答");
    line += "　" + DeviceText(server, kind);
    if (server.waiting > 0)
        line += "　排队 " + std::to_string(server.waiting) + " 个";
    if (kind.records) {
        line += "　待写记录: " + std::to_string(kind.records->waiting);
        if (!kind.records->reachable)
            line += "（记录数据库无法连接）";
        std::optional<int64_t> offset = kind.records->clockOffset;
        // An offset equal to the tolerance adds nothing. The word carries the sign and abs the
        // size, so -90 past the tolerance reads 慢 90 秒.
        if (offset && std::abs(*offset) > TPostgresRecordDatabase::ClockTolerance.count())
            line += "　本机时钟比记录数据库服务器" + std::string(*offset < 0 ? "慢 " : "快 ") +
                    std::to_string(std::abs(*offset)) + " 秒，请校准";
    }
    return line;
}

} // namespace tavrel

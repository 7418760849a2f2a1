/*
 * Recognises the one fixed status request and builds its XML answer. IsStatusRequest compares text
 * only, with no XML parser; StatusToXml formats a server snapshot and a kind's status, taking the
 * device's state word from DeviceState. Nothing here keeps state between calls, so an answer is
 * only as current as the two structures passed in.
 */
#include "transport/StatusRequestUnit.h"

#include "common/StrUtils.h"
#include "common/Version.h"

namespace tavrel {

namespace {

constexpr std::string_view StatusRequest = "<TavrelStatus/>";

bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only the value is escaped; the name goes in as it is, so it must already be a valid XML name.
std::string Element(std::string_view name, std::string_view value) {
    std::string n(name);
    return "<" + n + ">" + XmlEscape(value) + "</" + n + ">";
}

std::string Flag(bool value) {
    return value ? "1" : "0";
}

} // namespace

// Blanks around the element are dropped, but the rest must match byte for byte: "\n<TavrelStatus/>
// " is accepted, "<TavrelStatus />" is not.
bool IsStatusRequest(std::string_view request) {
    while (!request.empty() && IsXmlBlank(request.front()))
        request.remove_prefix(1);
    while (!request.empty() && IsXmlBlank(request.back()))
        request.remove_suffix(1);
    return request == StatusRequest;
}

// The order of the tests decides: a running operation hides the last one's outcome, and a kind
// without a device reports "absent" even while the server's device is busy.
std::string DeviceState(const TStatusSnapshot& server, const TKindStatus& kind) {
    if (!kind.deviceConfigured)
        return "absent";
    if (server.deviceRunning)
        return "busy";
    if (!server.deviceLast)
        return "idle";
    if (!server.deviceLast->outcome)
        return "unanswered";
    return server.deviceLast->outcome->succeeded ? "ok" : "failed";
}

std::string StatusToXml(const TStatusSnapshot& server, const TKindStatus& kind) {
    // The operation running, else the last one, and since when the device
    // is in its state.
    const std::optional<TRequestRecord>& device =
        server.deviceRunning ? server.deviceRunning : server.deviceLast;
    std::string operation, result, since;
    if (device) {
        operation = device->operation;
        if (device->outcome)
            result = device->outcome->text;
        // An operation that has not ended counts from its start.
        since = (device->ended ? *device->ended : device->started).Format();
    }
    std::string xml =
        "<TavrelStatus>" + Element("Version", ProgramVersion) + Element("Kind", kind.kind) +
        "<Device>" + Element("Configured", Flag(kind.deviceConfigured)) +
        Element("State", DeviceState(server, kind)) + Element("Operation", operation) +
        Element("Result", result) + Element("Since", since) + "</Device>";
    // Without records the whole element is left out, not sent empty.
    if (kind.records)
        xml += "<RecordDatabase>" + Element("Engine", kind.records->engine) +
               Element("Reachable", Flag(kind.records->reachable)) +
               Element("RowsWaiting", std::to_string(kind.records->waiting)) + "</RecordDatabase>";
    // Both stay empty when there was no request yet; one without an outcome gets a fixed text
    // instead.
    std::string last, lastResult;
    if (server.lastRequest) {
        last = server.lastRequest->ended ? server.lastRequest->ended->Format() : "";
        lastResult = server.lastRequest->outcome ? server.lastRequest->outcome->text : "未应答";
    }
    xml += "<Queue>" + Element("Waiting", std::to_string(server.waiting)) +
           Element("Limit", std::to_string(server.queueLimit)) + "</Queue>" + "<Requests>" +
           Element("AnsweredToday", std::to_string(server.answeredToday)) + Element("Last", last) +
           Element("LastResult", lastResult) + "</Requests>" + "</TavrelStatus>";
    return xml;
}

} // namespace tavrel

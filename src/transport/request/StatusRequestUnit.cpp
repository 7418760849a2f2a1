#include "transport/request/StatusRequestUnit.h"

#include "common/StrUtils.h"
#include "common/Version.h"

#include <cstdio>
#include <string>
#include <vector>

namespace tavrel {

namespace {

constexpr std::string_view StatusRequest = "<TavrelStatus/>";

bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Element(std::string_view name, std::string_view value) {
    std::string n(name);
    return "<" + n + ">" + XmlEscape(value) + "</" + n + ">";
}

std::string Flag(bool value) {
    return value ? "1" : "0";
}

} // namespace

bool IsStatusRequest(std::string_view request) {
    while (!request.empty() && IsXmlBlank(request.front()))
        request.remove_prefix(1);
    while (!request.empty() && IsXmlBlank(request.back()))
        request.remove_suffix(1);
    return request == StatusRequest;
}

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

namespace {

// The answer's values, each once, for either form.
struct TStatusFields {
    std::string operation, result, since, last, lastResult;
};

TStatusFields Fields(const TStatusSnapshot& server) {
    TStatusFields f;
    // The operation running, else the last one, and since when the device
    // is in its state.
    const std::optional<TRequestRecord>& device =
        server.deviceRunning ? server.deviceRunning : server.deviceLast;
    if (device) {
        f.operation = device->operation;
        if (device->outcome)
            f.result = device->outcome->text;
        f.since = (device->ended ? *device->ended : device->started).Format();
    }
    if (server.lastRequest) {
        f.last = server.lastRequest->ended ? server.lastRequest->ended->Format() : "";
        f.lastResult = server.lastRequest->outcome ? server.lastRequest->outcome->text : "未应答";
    }
    return f;
}

std::string JsonText(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonPair(std::string_view name, const std::string& value) {
    return JsonText(name) + ":" + value;
}

// The pairs, in their order, as one object.
std::string JsonObject(const std::vector<std::string>& pairs) {
    std::string object = "{";
    for (const std::string& pair : pairs) {
        if (object.size() > 1)
            object += ',';
        object += pair;
    }
    return object += '}';
}

} // namespace

std::string StatusToXml(const TStatusSnapshot& server, const TKindStatus& kind) {
    TStatusFields f = Fields(server);
    std::string xml =
        "<TavrelStatus>" + Element("Version", ProgramVersion) + Element("Kind", kind.kind) +
        "<Device>" + Element("Configured", Flag(kind.deviceConfigured)) +
        Element("State", DeviceState(server, kind)) + Element("Operation", f.operation) +
        Element("Result", f.result) + Element("Since", f.since) + "</Device>";
    if (kind.records)
        xml += "<RecordDatabase>" + Element("Engine", kind.records->engine) +
               Element("Reachable", Flag(kind.records->reachable)) +
               Element("RowsWaiting", std::to_string(kind.records->waiting)) +
               Element("CardsUnanswered", std::to_string(kind.records->unanswered)) +
               (kind.records->clockOffset
                    ? Element("ClockOffset", std::to_string(*kind.records->clockOffset))
                    : std::string()) +
               "</RecordDatabase>";
    xml += "<Queue>" + Element("Waiting", std::to_string(server.waiting)) +
           Element("Limit", std::to_string(server.queueLimit)) + "</Queue>" + "<Requests>" +
           Element("AnsweredToday", std::to_string(server.answeredToday)) +
           Element("Last", f.last) + Element("LastResult", f.lastResult) + "</Requests>" +
           "</TavrelStatus>";
    return xml;
}

std::string StatusToJson(const TStatusSnapshot& server, const TKindStatus& kind) {
    TStatusFields f = Fields(server);
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    std::vector<std::string> pairs{
        JsonPair("version", JsonText(ProgramVersion)), JsonPair("kind", JsonText(kind.kind)),
        JsonPair("device", JsonObject({JsonPair("configured", flag(kind.deviceConfigured)),
                                       JsonPair("state", JsonText(DeviceState(server, kind))),
                                       JsonPair("operation", JsonText(f.operation)),
                                       JsonPair("result", JsonText(f.result)),
                                       JsonPair("since", JsonText(f.since))}))};
    if (kind.records) {
        std::vector<std::string> records{
            JsonPair("engine", JsonText(kind.records->engine)),
            JsonPair("reachable", flag(kind.records->reachable)),
            JsonPair("rowsWaiting", std::to_string(kind.records->waiting)),
            JsonPair("cardsUnanswered", std::to_string(kind.records->unanswered))};
        if (kind.records->clockOffset)
            records.push_back(JsonPair("clockOffset", std::to_string(*kind.records->clockOffset)));
        pairs.push_back(JsonPair("recordDatabase", JsonObject(records)));
    }
    pairs.push_back(
        JsonPair("queue", JsonObject({JsonPair("waiting", std::to_string(server.waiting)),
                                      JsonPair("limit", std::to_string(server.queueLimit))})));
    pairs.push_back(JsonPair(
        "requests", JsonObject({JsonPair("answeredToday", std::to_string(server.answeredToday)),
                                JsonPair("last", JsonText(f.last)),
                                JsonPair("lastResult", JsonText(f.lastResult))})));
    return JsonObject(pairs);
}

} // namespace tavrel

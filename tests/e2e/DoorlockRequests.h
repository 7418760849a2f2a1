#pragma once

#include <string>

namespace tavrel::test {

// A new card for room 01/02/03 under `registerId`, as a PMS asks for it.
inline std::string Issue(const std::string& registerId) {
    return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>" + registerId +
           "</RegisterId><B>01</B><F>02</F><R>03</R><G>Guest</G><D>2026-12-15</D>"
           "<T>14:00:00</T><D>2026-12-16</D><T>12:00:00</T><C>0</C></DoorRequest>";
}

// A card for room 01/02/`room` under `registerId`, a copy when `copy`.
inline std::string IssueFor(const std::string& registerId, const std::string& room, bool copy) {
    return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>" + registerId +
           "</RegisterId><B>01</B><F>02</F><R>" + room +
           "</R><G>Guest</G><D>2026-12-15</D><T>14:00:00</T><D>2026-12-16</D>"
           "<T>12:00:00</T><C>" +
           (copy ? "1" : "0") + "</C></DoorRequest>";
}

inline bool Answered200(const std::string& answer) {
    return answer.find("<ResultCode>200</ResultCode>") != std::string::npos;
}

} // namespace tavrel::test

#pragma once

#include "doorlock/BaseDoorlockUnit.h"
#include "member/BaseMemberUnit.h"
#include "transport/request/MessageHandlerUnit.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrel::fuzz {

// Keeps what a handler writes instead of sending it.
class TMemoryConnection : public TConnection {
public:
    void Write(std::string_view bytes) override { written.append(bytes); }
    std::string written;
};

// Drivers that succeed or fail by the request's own bytes.
class TFuzzDoorlock : public TBaseDoorlock {
public:
    bool result = true;
    void ShowOptionDialog() override {}
    void OpenPort() override {}
    void Beep() override {}
    void ClosePort() override {}
    bool WriteCard(const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&, TDateTime, TDateTime, TDateTime, TDateTime, bool,
                   int64_t& CardNo) override {
        CardNo = 42;
        return result;
    }
    bool ReadCard(int64_t& CardNo) override {
        CardNo = -1;
        return result;
    }
    bool EraseCard() override { return result; }
};

class TFuzzMember : public TBaseMember {
public:
    bool result = true;
    void ShowOptionDialog() override {}
    void OpenPort() override {}
    void ClosePort() override {}
    void Beep() override {}
    bool WriteCard(const std::string&, const std::string&, const std::string&, const std::string&,
                   int32_t) override {
        return result;
    }
    bool ReadCard(bool, std::string& CardNo, std::string& Password, std::string&, std::string&,
                  std::string&, int32_t) override {
        CardNo = " 12-34 中AB";
        Password = "&";
        return result;
    }
};

// Hands the fuzz input to a handler as the request server would (cut to the
// longest request, decoded) and returns what it wrote. A failed request must
// have written nothing; anything written must be one well-formed document
// ended by one NUL.
std::string RunHandler(TMessageHandler& handler, const uint8_t* data, size_t size);

// A throw-away program folder with a fresh Client.mdb and the start-up
// objects, made once per fuzzing process; the log is switched off so that
// millions of requests do not fill the disk.
void StartUpOnce(const std::string& doorlockOption);

} // namespace tavrel::fuzz

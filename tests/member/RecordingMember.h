#pragma once

#include "member/BaseMemberUnit.h"

#include <string>
#include <vector>

namespace tavrel::test {

// A member-card driver that records what the system asks of it and answers
// as the test says.
class RecordingMember : public TBaseMember {
public:
    struct Write {
        std::string CardNo, Data2, Data3, Data4;
        int32_t Channel;
    };
    struct Read {
        bool ReadFlag;
        int32_t Channel;
        bool outputsEmpty;
    };
    std::vector<Write> writes;
    std::vector<Read> reads;
    int opens = 0, closes = 0, beeps = 0, options = 0;
    bool result = true;
    // What ReadCard hands back; Password stays unset when `setPassword` is off.
    std::string cardNo, password, expireDate, guestName, score;
    bool setPassword = true;

    void ShowOptionDialog() override { ++options; }
    void OpenPort() override { ++opens; }
    void ClosePort() override { ++closes; }
    void Beep() override { ++beeps; }
    bool WriteCard(const std::string& CardNo, const std::string& Data2, const std::string& Data3,
                   const std::string& Data4, int32_t Channel) override {
        writes.push_back({CardNo, Data2, Data3, Data4, Channel});
        return result;
    }
    bool ReadCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                  std::string& ExpireDate, std::string& GuestName, std::string& Score,
                  int32_t Channel) override {
        reads.push_back({ReadFlag, Channel,
                         CardNo.empty() && Password.empty() && ExpireDate.empty() &&
                             GuestName.empty() && Score.empty()});
        CardNo = cardNo;
        if (setPassword)
            Password = password;
        ExpireDate = expireDate;
        GuestName = guestName;
        Score = score;
        return result;
    }
};

} // namespace tavrel::test

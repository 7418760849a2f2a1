#include "police/CVR100PoliceUnit.h"

#include "common/Codepage.h"
#include "common/StrUtils.h"
#include "police/OptionUnit.h"
#include "police/Termb.h"
#include "settings/LogFileUnit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace tavrel {
namespace {

constexpr size_t FieldBufferSize = 71;
constexpr const char* MaleGbk = "\xC4\xD0"; // "男"

// Closes the reader's port at the end of every read attempt, errors included.
class PortCloser {
public:
    explicit PortCloser(TTermb* library) : library_(library) {}
    ~PortCloser() {
        if (library_)
            library_->CVR_CloseComm();
    }
    PortCloser(const PortCloser&) = delete;
    PortCloser& operator=(const PortCloser&) = delete;

private:
    TTermb* library_;
};

// Fetches one card text through the shared field buffer: the first 70 bytes
// are cleared, the 71st is never written by us, and the text is what stands
// before the first zero byte (or all 71 bytes), trimmed, in GBK.
std::string FetchGbk(TTermb::GetTextFn fetch, char (&buffer)[FieldBufferSize]) {
    std::memset(buffer, 0, FieldBufferSize - 1);
    int length = 0;
    fetch(buffer, &length);
    size_t size = strnlen(buffer, FieldBufferSize);
    return Trim(std::string_view(buffer, size));
}

bool IsLettersAndDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum)
            return false;
    }
    return true;
}

// A move that never replaces the target and creates no folder.
void MoveWithoutReplacing(const std::string& source, const std::string& target) {
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without RENAME_NOREPLACE: link refuses an existing
        // target just as well.
        if (::link(source.c_str(), target.c_str()) == 0)
            ::unlink(source.c_str());
    }
}

} // namespace

TCVR100Police::TCVR100Police(std::string folder, std::function<void()> optionDialog)
    : folder_(std::move(folder)), optionDialog_(std::move(optionDialog)) {}

TCVR100Police::~TCVR100Police() = default;

void TCVR100Police::ShowOptionDialog() {
    if (optionDialog_)
        optionDialog_();
}

TTermb* TCVR100Police::Library() {
    if (!termb_) {
        try {
            termb_ = std::make_unique<TTermb>(folder_ + "libtermb.so");
        } catch (const std::exception& e) {
            WriteLog(e.what());
        }
    }
    return termb_.get();
}

std::unique_ptr<TGuest> TCVR100Police::ReadCard() {
    TOption::TValues option = PoliceOption ? PoliceOption->Snapshot() : TOption::TValues{};
    TTermb* library = Library();
    PortCloser closer(library);

    if (!library || library->CVR_InitComm(TOption::GetPortNo(option.PortName)) != 1)
        WriteLog("端口打开失败: " + option.PortName);
    if (library)
        library->CVR_Authenticate();
    if (!library || library->CVR_Read_Content(2) != 1) {
        WriteLog("读卡内信息失败: ");
        return nullptr;
    }

    auto guest = std::make_unique<TGuest>();
    char buffer[FieldBufferSize] = {};
    guest->Name = GbkToUtf8(FetchGbk(library->GetPeopleName, buffer));
    guest->GenderID = FetchGbk(library->GetPeopleSex, buffer) == MaleGbk ? "0" : "1";
    guest->Nationality = GbkToUtf8(FetchGbk(library->GetPeopleNation, buffer));
    guest->Birthday = GbkToUtf8(FetchGbk(library->GetPeopleBirthday, buffer));
    guest->Address = GbkToUtf8(FetchGbk(library->GetPeopleAddress, buffer));
    guest->IdCardNo = GbkToUtf8(FetchGbk(library->GetPeopleIDCode, buffer));
    guest->CountryCode = ChinaCountryCode;
    if (option.IsSavePhoto)
        SavePhoto(guest->IdCardNo, option.PhotoSavePath);
    return guest;
}

void TCVR100Police::SavePhoto(const std::string& IdCardNo, const std::string& PhotoSavePath) {
    try {
        // The number comes from the card: only letters and digits may become
        // a file name, so that no card can place a file outside the folder.
        if (!IsLettersAndDigits(IdCardNo)) {
            WriteLog("照片未保存: 身份证号码不能用作文件名: " + IdCardNo);
            return;
        }
        MoveWithoutReplacing(folder_ + "zp.bmp", PhotoSavePath + "/" + IdCardNo + ".bmp");
    } catch (const std::exception& e) {
        WriteLog(e.what());
    }
}

} // namespace tavrel

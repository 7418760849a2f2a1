#include "police/CVR100PoliceUnit.h"

#include "common/Codepage.h"
#include "common/CrashTraceUnit.h"
#include "common/DurableFile.h"
#include "common/FileDescriptor.h"
#include "common/PrivateFolderUnit.h"
#include "common/ProgramFolder.h"
#include "common/SharedFile.h"
#include "common/StrUtils.h"
#include "police/OptionUnit.h"
#include "police/ReaderHostUnit.h"
#include "police/Termb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel {
namespace {

constexpr const char* MaleGbk = "\xC4\xD0"; // "男"

// One card text as the library left it in the shared buffer: what stands
// before the first zero byte (or all 71 bytes), trimmed, in GBK.
std::string TextGbk(const TCardRead& read, TReaderField field) {
    const auto& buffer = read.Texts[static_cast<size_t>(field)].Buffer;
    size_t size = strnlen(buffer.data(), buffer.size());
    return Trim(std::string_view(buffer.data(), size));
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

[[noreturn]] void MoveFailed(const std::string& target, int error) {
    throw std::runtime_error("照片移动失败: " + target + ": " + std::strerror(error));
}

// The photo as the library left it, opened without following a link and
// checked: in the data folder, where the library works without its helper,
// another operator may have put a link to a file of ours under its name.
TFileDescriptor OpenPhoto(const std::string& source, const std::string& target) {
    try {
        return OpenSharedFile(source, O_RDONLY);
    } catch (const std::system_error& e) {
        MoveFailed(target, e.code().value());
    }
}

// Copies what is left of `in` to `out`; false with errno set when it could
// not.
bool CopyRest(int in, int out) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!WriteAll(out, std::string_view(buffer, static_cast<size_t>(n))))
            return false;
    }
}

// The photo folder on another file system (a share, a data partition, a RAM
// disk), or a photo from the library's working folder: a durable copy that
// keeps the mode the photo had, as a move would, so that the photo is whole
// or absent, and never over one that is there. Made under a temporary name
// and then linked, never opened by its own: a link planted under the name
// refuses the copy as a photo there would.
void CopyAcross(const std::string& source, const std::string& target) {
    TFileDescriptor in = OpenPhoto(source, target);
    struct stat sourceStat {};
    if (::fstat(in.Get(), &sourceStat) != 0)
        MoveFailed(target, errno);
    auto copy = [&](int out) { return CopyRest(in.Get(), out); };
    try {
        WriteDurably(target, sourceStat.st_mode & 0777, TPlacing::NeverReplace, copy, "zp");
    } catch (const EDurableWrite& e) {
        MoveFailed(target, e.Error);
    }
    if (::unlink(source.c_str()) != 0)
        MoveFailed(target, errno);
}

// A move that never replaces the target and creates no folder. Throws
// std::runtime_error naming the target when the photo is not moved.
void MoveWithoutReplacing(const std::string& source, const std::string& target) {
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without RENAME_NOREPLACE: link refuses an existing
        // target just as well.
        if (::link(source.c_str(), target.c_str()) == 0) {
            ::unlink(source.c_str());
            return;
        }
        error = errno;
    }
    if (error == EXDEV) {
        CopyAcross(source, target);
        return;
    }
    MoveFailed(target, error);
}

} // namespace

TCVR100Police::TCVR100Police(std::string folder, const TOption& option, TLogSink log,
                             std::function<void()> optionDialog, const std::string& readerHost,
                             std::string libraryFolder)
    : option_(option), log_(std::move(log)), folder_(std::move(folder)),
      library_((libraryFolder.empty() ? folder_ : libraryFolder) + "libtermb.so"),
      optionDialog_(std::move(optionDialog)), photoFolder_(folder_) {
    if (readerHost.empty())
        return;
    if (::access(readerHost.c_str(), X_OK) != 0) {
        log_("找不到读卡进程 " + readerHost + "，读卡库在本进程中运行");
        return;
    }
    try {
        workFolder_ = std::make_unique<TPrivateFolder>("tavrel-reader-");
        photoFolder_ = workFolder_->Path();
    } catch (const std::system_error& e) {
        workFolderProblem_ = std::string("无法创建读卡库的工作文件夹: ") + e.what();
    }
    host_ = std::make_unique<TReaderHost>(readerHost, library_, photoFolder_);
}

TCVR100Police::~TCVR100Police() = default;

void TCVR100Police::ShowOptionDialog() {
    if (optionDialog_)
        optionDialog_();
}

TReaderCalls* TCVR100Police::Library(std::chrono::seconds limit) {
    if (host_) {
        // Never in the shared data folder instead: what the library writes
        // there could be another operator's link to a file of ours.
        if (!workFolder_) {
            log_(workFolderProblem_);
            return nullptr;
        }
        try {
            std::string note = host_->BeginRead(limit);
            if (!note.empty())
                log_(note);
            return host_.get();
        } catch (const std::exception& e) {
            log_(e.what());
            return nullptr;
        }
    }
    if (!termb_) {
        try {
            termb_ = std::make_unique<TTermb>(library_);
        } catch (const std::exception& e) {
            log_(e.what());
        }
    }
    return termb_.get();
}

std::unique_ptr<TGuest> TCVR100Police::ReadCard() {
    TOption::TValues option = option_.Snapshot();
    TCurrentOperation current("读身份证: libtermb.so");
    TReaderCalls* library = Library(std::chrono::seconds(option.ReadTimeoutSeconds));
    TCardRead read;
    try {
        if (library)
            read = library->Read(TOption::GetPortNo(option.PortName));
    } catch (const EReaderLost& lost) {
        // A hung or crashed library: no card, and the next read starts over.
        log_(lost.what());
        return nullptr;
    }
    if (!library || read.InitComm != 1)
        log_("端口打开失败: " + option.PortName);
    if (!library || read.ReadContent != 1) {
        log_("读卡内信息失败: ");
        return nullptr;
    }

    auto guest = std::make_unique<TGuest>();
    guest->Name = GbkToUtf8(TextGbk(read, TReaderField::Name));
    // Built as a string: GCC 12 warns, wrongly, of an overlapping copy when
    // the literal is assigned.
    guest->GenderID = std::string(TextGbk(read, TReaderField::Sex) == MaleGbk ? "0" : "1");
    guest->Nationality = GbkToUtf8(TextGbk(read, TReaderField::Nation));
    guest->Birthday = GbkToUtf8(TextGbk(read, TReaderField::Birthday));
    guest->Address = GbkToUtf8(TextGbk(read, TReaderField::Address));
    guest->IdCardNo = GbkToUtf8(TextGbk(read, TReaderField::IDCode));
    guest->CountryCode = ChinaCountryCode;
    // A photo an earlier read left is never taken for this guest's.
    bool fresh = photoFolder_ == folder_ || NewPhotoLeft();
    bool saved = fresh && option.IsSavePhoto && SavePhoto(guest->IdCardNo, option.PhotoSavePath);
    if (photoFolder_ != folder_) {
        // As where the library works in the data folder: zp.bmp there is
        // the last photo that was not saved, and none is after a saved one.
        if (saved)
            ::unlink((folder_ + "zp.bmp").c_str());
        else if (fresh)
            KeepLastPhoto();
    }
    return guest;
}

bool TCVR100Police::SavePhoto(const std::string& IdCardNo, const std::string& PhotoSavePath) {
    try {
        // The number comes from the card: only letters and digits may become
        // a file name, so that no card can place a file outside the folder.
        if (!IsLettersAndDigits(IdCardNo)) {
            log_("照片未保存: 身份证号码不能用作文件名: " + IdCardNo);
            return false;
        }
        std::string source = photoFolder_ + "zp.bmp";
        std::string target = PhotoSavePath + "/" + IdCardNo + ".bmp";
        // Out of the working folder by a copy, which takes the photo folder's
        // group as the library's own file in it would have.
        if (photoFolder_ == folder_)
            MoveWithoutReplacing(source, target);
        else
            CopyAcross(source, target);
        return true;
    } catch (const std::exception& e) {
        log_(e.what());
        return false;
    }
}

bool TCVR100Police::NewPhotoLeft() {
    struct stat photo {};
    if (::lstat((photoFolder_ + "zp.bmp").c_str(), &photo) != 0 || !S_ISREG(photo.st_mode))
        return false;
    bool same = photo.st_ino == lastPhoto_.st_ino && photo.st_dev == lastPhoto_.st_dev &&
                photo.st_size == lastPhoto_.st_size &&
                photo.st_mtim.tv_sec == lastPhoto_.st_mtim.tv_sec &&
                photo.st_mtim.tv_nsec == lastPhoto_.st_mtim.tv_nsec &&
                photo.st_ctim.tv_sec == lastPhoto_.st_ctim.tv_sec &&
                photo.st_ctim.tv_nsec == lastPhoto_.st_ctim.tv_nsec;
    lastPhoto_ = photo;
    return !same;
}

void TCVR100Police::KeepLastPhoto() {
    std::string source = photoFolder_ + "zp.bmp";
    std::string target = folder_ + "zp.bmp";
    TFileDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        return; // the library left no photo this time
    // Written over in place, as the library itself would leave it, and cut
    // to its length after: a rename over the old photo, or an emptied one
    // written again, has the file system flush it to disk at every read. A
    // name another account planted (a link, a second name of a file) is
    // never written through: it is removed and the photo made anew under it.
    mode_t mode = FileModeIn(folder_, 0660);
    std::string failure;
    try {
        TFileDescriptor out;
        try {
            out = OpenSharedFile(target, O_WRONLY | O_CREAT, mode);
        } catch (const EUnsafeFile&) {
            ::unlink(target.c_str());
            out = OpenSharedFile(target, O_WRONLY | O_CREAT | O_EXCL, mode);
        }
        off_t length = 0;
        struct stat photo {};
        if (::fstat(in.Get(), &photo) == 0)
            length = photo.st_size;
        if (!CopyRest(in.Get(), out.Get()) || ::ftruncate(out.Get(), length) != 0)
            failure = target + ": " + std::strerror(errno);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty())
        log_("照片保存失败: " + failure);
}

} // namespace tavrel

#include "app/InstanceLockUnit.h"

#include "common/DurableFile.h"
#include "common/ProgramFolder.h"
#include "common/SharedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>

namespace tavrel {

std::string TInstanceLock::FileNameFor(const std::string& folder, const std::string& kindName) {
    return folder + kindName + ".lock";
}

TInstanceLock::TInstanceLock(std::string fileName) : fileName_(std::move(fileName)) {
    // Opened for reading only: every operator of a shared folder can lock a
    // file another one made, and flock asks for no more. What another
    // operator planted under the name (a link, a second name of a file, a
    // FIFO that would hold the start) is refused.
    TFileDescriptor file;
    try {
        file = OpenSharedFile(fileName_, O_RDONLY | O_CREAT, FileModeIn(FolderOf(fileName_), 0600));
    } catch (const EUnsafeFile& e) {
        problem_ = e.what();
        return;
    } catch (const std::system_error& e) {
        problem_ = "无法打开锁文件 " + fileName_ + ": " + std::strerror(e.code().value());
        return;
    }
    int rc;
    do
        rc = ::flock(file.Get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        state_ = errno == EWOULDBLOCK ? TState::HeldElsewhere : TState::Unavailable;
        problem_ = "无法锁定锁文件 " + fileName_ + ": " + std::strerror(errno);
        return;
    }
    file_ = std::move(file);
    state_ = TState::Taken;
}

} // namespace tavrel

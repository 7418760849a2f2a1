#include "app/InstanceLockUnit.h"

#include "common/DurableFile.h"
#include "common/ProgramFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace tavrel {

std::string TInstanceLock::FileNameFor(const std::string& folder, const std::string& kindName) {
    return folder + kindName + ".lock";
}

TInstanceLock::TInstanceLock(std::string fileName) : fileName_(std::move(fileName)) {
    // Opened for reading only: every operator of a shared folder can lock a
    // file another one made, and flock asks for no more.
    TFileDescriptor file(::open(fileName_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                                FileModeIn(FolderOf(fileName_), 0600)));
    if (!file) {
        error_ = errno;
        return;
    }
    int rc;
    do
        rc = ::flock(file.Get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error_ = errno;
        state_ = errno == EWOULDBLOCK ? TState::HeldElsewhere : TState::Unavailable;
        return;
    }
    file_ = std::move(file);
    state_ = TState::Taken;
}

} // namespace tavrel

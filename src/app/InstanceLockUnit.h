#pragma once

#include "common/FileDescriptor.h"

#include <string>

namespace tavrel {

// Keeps a second process from serving the same kind out of the same data
// folder: an exclusive lock on the kind's lock file there, held for as long
// as this object lives. The kernel drops the lock with the last descriptor,
// however the process ends, so a crash never leaves a stale lock behind.
class TInstanceLock {
public:
    enum class TState {
        // This process holds the lock.
        Taken,
        // Another process holds it: that one serves the kind.
        HeldElsewhere,
        // The file cannot be opened (a read-only folder), or what stands
        // under its name is not the desk's own file (see OpenSharedFile):
        // nothing is locked.
        Unavailable,
    };

    // Tries once, without waiting. The file is made when missing and left in
    // place afterwards: removing it would let a third process lock a new
    // file while the second still holds the old one.
    explicit TInstanceLock(std::string fileName);

    const std::string& FileName() const { return fileName_; }
    TState State() const { return state_; }
    // Why the file could not be used when Unavailable, naming it.
    const std::string& Problem() const { return problem_; }

    // The lock file of the kind named `kindName` in `folder` (with its
    // trailing separator).
    static std::string FileNameFor(const std::string& folder, const std::string& kindName);

private:
    std::string fileName_;
    TFileDescriptor file_;
    TState state_ = TState::Unavailable;
    std::string problem_;
};

} // namespace tavrel

#include "common/DiskFlush.h"

#include <unistd.h>

namespace tavrel {

TDiskFlushCalls& DiskFlushCalls() {
    static TDiskFlushCalls calls{{::fdatasync}, {::fsync}};
    return calls;
}

int FlushData(int fd) {
    return DiskFlushCalls().Data.load()(fd);
}

int FlushAll(int fd) {
    return DiskFlushCalls().All.load()(fd);
}

} // namespace tavrel

#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors.h"

namespace qorl::sim {

state_file::~state_file() {
    if (fd_ >= 0) {
        close(fd_);
    }
    if (folder_fd_ >= 0) {
        close(folder_fd_);
    }
}

void state_file::choose_folder() {
    const char* folder = std::getenv("QORL_SIM_STATE");
    if (folder != nullptr && *folder != '\0') {
        folder_ = folder;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        folder_ = std::string(runtime) + "/qorl-sim";
    } else {
        // Anyone can make it first in /tmp: only a folder of this user's own.
        folder_ = "/tmp/qorl-sim-" + std::to_string(getuid());
        follow_folder_link_ = false;
    }
}

void state_file::set_folder(int fd) {
    if (folder_fd_ >= 0) {
        close(folder_fd_);
    }
    folder_fd_ = fd;
    path_ = folder_ + "/card.state";
}

int state_file::keep(int fd) {
    const int previous = fd_;
    fd_ = fd;
    return previous;
}

int state_file::reserve(uint64_t offset, uint64_t size, uint64_t total) {
    const uint64_t first = offset / 4096 * 4096;
    const uint64_t end = std::min<uint64_t>((offset + size + 4095) / 4096 * 4096, total);
    if (size == 0 || end <= first) {
        return 0;
    }
    int result = 0;
    do {
        result = fallocate(fd_, 0, static_cast<off_t>(first), static_cast<off_t>(end - first)) == 0
                     ? 0
                     : errno;
    } while (result == EINTR);
    // A file system that cannot reserve leaves the area sparse, as before.
    if (result == EOPNOTSUPP) {
        result = 0;
    }
    // Said once until there is room again: the write that needed the room
    // fails with the errno alone, which names no folder.
    if (result == 0) {
        room_told_.store(false, std::memory_order_relaxed);
    } else if (!room_told_.exchange(true)) {
        std::fprintf(stderr, "qorl-hw: cannot reserve %llu bytes for the card's state in %s: %s\n",
                     static_cast<unsigned long long>(end - first), folder_.c_str(),
                     std::strerror(result));
    }
    return result;
}

int state_file::read(uint64_t offset, void* out, size_t size) {
    auto* bytes = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < size) {
        ssize_t got = pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got < 0 ? errno : EIO;
        }
        done += static_cast<size_t>(got);
    }
    return 0;
}

int state_file::damaged(const char* what) const {
    if (!damage_told_.exchange(true)) {
        std::fprintf(stderr,
                     "qorl-hw: the card's state %s is damaged (%s); reset the card (qorl-sim "
                     "reset)\n",
                     path_.c_str(), what);
    }
    return hw::fail(EIO);
}

bool state_file::moved() const {
    struct stat info {};
    return stat(path_.c_str(), &info) != 0 || info.st_dev != device_ || info.st_ino != inode_;
}

bool state_file::look_for_replacement(uint64_t at) {
    if (stale_.load(std::memory_order_relaxed)) {
        return true;
    }
    next_check_us_.store(at + stale_check_us, std::memory_order_relaxed);
    // The file may have been replaced (a reset forced by another program)
    // or removed: this process's copy is then nobody's card.
    if (!moved()) {
        return false;
    }
    stale_.store(true);
    if (!replaced_told_.exchange(true)) {
        std::fprintf(stderr,
                     "qorl-hw: the card's state %s was replaced or removed while this program "
                     "used it; restart the program to use the new card\n",
                     path_.c_str());
    }
    return true;
}

}  // namespace qorl::sim

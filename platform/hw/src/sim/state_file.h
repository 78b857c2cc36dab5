// The file behind the card's shared state: the folder it lives in (as
// checked when the state was mapped), the file mapped, kept open to reserve
// room on disk for the sparse areas as they are written, and whether it was
// replaced or removed since.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace qorl::sim {

class state_file {
  public:
    state_file() = default;
    state_file(const state_file&) = delete;
    state_file& operator=(const state_file&) = delete;
    ~state_file();

    // The folder of QORL_SIM_STATE; without it, XDG_RUNTIME_DIR/qorl-sim or
    // else a folder of this user's own in /tmp, whose link is not followed.
    void choose_folder();
    const std::string& folder() const { return folder_; }
    bool follows_folder_link() const { return follow_folder_link_; }
    int folder_fd() const { return folder_fd_; }
    // The folder as opened now (the one before is closed): the state file's
    // path follows from it.
    void set_folder(int fd);
    const std::string& path() const { return path_; }

    int fd() const { return fd_; }
    // The file now mapped: the descriptor before, which the caller closes
    // once done with it.
    int keep(int fd);
    // The identity of the file installed at the path, which tells its
    // replacement.
    void identify(dev_t device, ino_t inode) {
        device_ = device;
        inode_ = inode;
    }
    // 0, or the errno with which the file system refuses room for the bytes
    // [offset, offset + size) of a state of total bytes (ENOSPC on a full disk),
    // said once on standard error, naming the folder, until there is room.
    int reserve(uint64_t offset, uint64_t size, uint64_t total);
    // The state's bytes read from the file (holes read as zeros and stay
    // holes): 0, or the errno of the read.
    int read(uint64_t offset, void* out, size_t size);

    // Fails with EIO, saying once that the state is damaged.
    int damaged(const char* what) const;

    // Whether the file at the path is another than the one mapped (or none).
    bool moved() const;
    // Whether the state file this process maps was replaced or removed:
    // looked at (now, or at most every stale_check_us), and said once on
    // standard error. From then on this process's sends, polls and accesses
    // fail with ESTALE: its card is nobody's.
    bool replaced(bool now = false) {
        return now ? look_for_replacement(coarse_us()) : replaced_at(coarse_us());
    }
    // The same on a reading of the coarse clock that the caller made: a send
    // or a poll reads it once for every look it takes.
    bool replaced_at(uint64_t coarse) {
        if (stale_.load(std::memory_order_relaxed)) {
            return true;
        }
        return coarse >= next_check_us_.load(std::memory_order_relaxed) &&
               look_for_replacement(coarse);
    }
    // Microseconds of the coarse monotonic clock, which costs next to nothing.
    static uint64_t coarse_us() {
        timespec clock{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &clock);
        return static_cast<uint64_t>(clock.tv_sec) * 1000000u +
               static_cast<uint64_t>(clock.tv_nsec) / 1000u;
    }

  private:
    bool look_for_replacement(uint64_t coarse);

    static constexpr uint64_t stale_check_us = 100000;
    std::string folder_;
    bool follow_folder_link_ = true;  // not for the default folder in /tmp
    int folder_fd_ = -1;
    std::string path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::atomic<bool> stale_{false};
    std::atomic<uint64_t> next_check_us_{0};
    std::atomic<bool> replaced_told_{false};
    mutable std::atomic<bool> damage_told_{false};
    std::atomic<bool> room_told_{false};
};

}  // namespace qorl::sim

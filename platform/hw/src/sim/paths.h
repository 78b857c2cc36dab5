// Paths that another user must not steer: walked a folder at a time through
// descriptors, each link read and followed here rather than by the kernel,
// so that every folder and link on the way is known and can be judged (the
// card's folder, the trace file, the calls folder of the tests).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qorl::sim {

// This user or root: nobody else can change what they own.
bool trusted_user(uid_t uid);
// Whether a folder lets someone other than this user or root change its
// entries: another user owns it, or its group or others can write it.
bool others_can_change(const struct stat& folder);

// An entry the walk went through: a folder or a link, with its holder.
struct path_step {
    std::string holder;          // the holder's path, as walked
    struct stat holder_info {};  // the holder's, as opened
    std::string entry;           // the entry's name in it
    struct stat info {};         // the entry's own (a link's, not its target's)
    bool last = false;           // the last entry of the path (or of a link's target)
    std::string path() const { return holder == "/" ? "/" + entry : holder + "/" + entry; }
};

// The end of a walk: the folder that holds the path's last entry, and that
// entry (not followed when it is a link the walk did not follow).
struct walked_path {
    walked_path() = default;
    walked_path(const walked_path&) = delete;
    walked_path& operator=(const walked_path&) = delete;
    walked_path(walked_path&& other) noexcept;
    walked_path& operator=(walked_path&& other) noexcept;
    ~walked_path();

    int holder_fd = -1;  // O_PATH
    std::string holder;  // its path, as walked
    struct stat holder_info {};
    std::string last;  // empty when the path names / itself
    int last_fd = -1;  // O_PATH, never through a link; -1 when there is none
    struct stat last_info {};
    // Each folder the walk went down to reach the holder, and each link it
    // followed with the folders that led to it, in the order met.
    std::vector<path_step> steps;
    // A link that the walk did not follow (follow said no) before the end:
    // last names it, and rest what was still to walk after it.
    std::string rest;
};

struct walk_rules {
    // Whether the link of this step is followed; null: every link is.
    std::function<bool(const path_step&)> follow;
    // Before a missing folder is made (missing: its holder and name), with
    // the steps so far: throws to refuse it. Null: nothing is made, and a
    // missing folder fails the walk with ENOENT. The last entry is never
    // made: the walk ends there.
    std::function<void(const std::vector<path_step>& steps, const path_step& missing)> make;
};

// A walk that failed: the errno, and the path at which it failed.
class walk_error : public std::system_error {
  public:
    walk_error(int error, std::string where)
        : std::system_error(error, std::generic_category(), where), where_(std::move(where)) {}
    const std::string& where() const { return where_; }

  private:
    std::string where_;
};

// Walks path (a relative one from the current folder's own path) to its last
// entry: "." and ".." as the kernel takes them (".." leads to the folder
// that holds the one reached), links followed as rules say, up to 40.
// Throws walk_error (ENOTDIR: a folder of the path is none); what the
// rules throw goes through.
walked_path walk_path(const std::string& path, const walk_rules& rules);

// "a regular file", "a socket", "a symbolic link"... of a mode.
std::string kind_text(mode_t mode);
// The permission bits of a mode, as chmod takes them ("0700").
std::string mode_text(mode_t mode);

// A file to which lines are appended (the trace, the calls of a test),
// opened for this user alone: in a folder that others can change, never
// through a link (none on the way to it either) and only a file of this
// user's own; never a FIFO, a socket or a device, and no open that blocks.
// The descriptor (close-on-exec), or -1 with refusal set to what to tell
// ("the trace file is not a regular file", say: noun names the file) and
// error to the errno, 0 for none.
int open_for_append(const std::string& path, const std::string& noun, std::string& refusal,
                    int& error);

// Tells once on standard error "qorl-hw: VARIABLE=VALUE: WHAT[: ERROR]".
void tell_once(const char* variable, const std::string& value, const std::string& what, int error);

}  // namespace qorl::sim

/*
 * Resolves a path one entry at a time, so that the caller's rules can judge symbolic links and the
 * making of missing folders before the walk goes on. The walk keeps a stack of open folder
 * descriptors, and each entry is opened relative to the top one, so a folder renamed meanwhile
 * does not divert it. Link targets are spliced into the list of names still to visit. The result
 * takes over the descriptors of the holding folder and of the last entry, and closes them when
 * destroyed. Opening a file for appending builds on this: it walks first, then opens the last name
 * relative to the holder's descriptor and checks what it got.
 */
#include "sim/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "sim/state.h"

namespace qorl::sim {

// The effective uid counts, not the real one, since it decides file access. Root is included
// because it can change any folder regardless of owner and mode.
bool trusted_user(uid_t uid) {
    return uid == geteuid() || uid == 0;
}

// A foreign owner counts even without write bits, as an owner can set them at will. The sticky bit
// makes no difference here: root's folder with mode 1777 gives true, with mode 0755 false. A
// caller that wants to allow for the sticky bit tests it itself.
bool others_can_change(const struct stat& folder) {
    return !trusted_user(folder.st_uid) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

walked_path::walked_path(walked_path&& other) noexcept {
    *this = std::move(other);
}

walked_path& walked_path::operator=(walked_path&& other) noexcept {
    if (this != &other) {
        this->~walked_path();
        holder_fd = std::exchange(other.holder_fd, -1);
        holder = std::move(other.holder);
        holder_info = other.holder_info;
        last = std::move(other.last);
        last_fd = std::exchange(other.last_fd, -1);
        last_info = other.last_info;
        steps = std::move(other.steps);
        rest = std::move(other.rest);
    }
    return *this;
}

// A descriptor of -1 means none is held, as for a last entry that does not exist.
walked_path::~walked_path() {
    if (holder_fd >= 0) {
        close(holder_fd);
        holder_fd = -1;
    }
    if (last_fd >= 0) {
        close(last_fd);
        last_fd = -1;
    }
}

namespace {

// Throwing unwinds through the walk's destructor, which closes only descriptors on its stack. One
// that is not on the stack yet must be closed before this call.
[[noreturn]] void fail(int error, const std::string& path) {
    throw walk_error(error, path);
}

// A folder the walk stands in, and the step that led there from the one
// before it.
struct frame {
    int fd;
    std::string path;
    struct stat info;
    // Empty for the root, which is not an entry of another folder; loops that collect steps
    // therefore start at index 1.
    path_step step;
};

// The root is a special case because it already ends in a slash: "/" and "etc" give "/etc", not
// "//etc".
std::string joined(const std::string& holder, const std::string& entry) {
    return holder == "/" ? "/" + entry : holder + "/" + entry;
}

// Puts the names of the path before those still to do, in their order. Empty parts vanish, so
// "/a//b/" gives "a", "b". With "c" left to do, a link target "../b" makes the list "..", "b",
// "c".
void split_into(std::deque<std::string>& todo, const std::string& path) {
    std::deque<std::string> parts;
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        if (slash > from) {
            parts.push_back(path.substr(from, slash - from));
        }
        from = slash + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

// Serves one run. The stack owns its descriptors, with the root at the bottom and the folder the
// walk stands in on top; a descriptor handed to the result must leave the stack, or it would be
// closed twice.
class walk {
  public:
    explicit walk(const walk_rules& rules) : rules_(rules) {}
    walk(const walk&) = delete;
    walk& operator=(const walk&) = delete;
    ~walk() {
        for (auto& f : stack_) {
            close(f.fd);
        }
    }

    walked_path run(const std::string& path) {
        std::string absolute = path;
        if (absolute.empty() || absolute[0] != '/') {
            char here[PATH_MAX];
            if (getcwd(here, sizeof here) == nullptr) {
                fail(errno, ".");
            }
            // An empty path becomes the current folder with a slash behind it, and so names that
            // folder itself.
            absolute = joined(here, absolute);
        }
        to_root();
        split_into(todo_, absolute);
        int links = 0;
        while (!todo_.empty()) {
            const std::string name = todo_.front();
            todo_.pop_front();
            if (name == ".") {
                continue;
            }
            if (name == "..") {
                // Going up drops a frame instead of opening "..". The stack holds folders with
                // links already resolved, so after a followed link this leads to the parent of its
                // target. At the root, ".." stays there.
                if (stack_.size() > 1) {
                    close(stack_.back().fd);
                    stack_.pop_back();
                }
                continue;
            }
            // Judged after the name is taken off the list: the final name of a link's target
            // counts as last too if nothing followed the link.
            const bool last = todo_.empty();
            frame& top = stack_.back();
            path_step step{top.path, top.info, name, {}, last};
            // O_PATH with O_NOFOLLOW gets hold of the entry itself, even a link, without opening
            // its contents. The checks below then all concern this one object, whatever happens to
            // the name.
            int fd = openat(top.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && last) {
                return end(step, -1);  // the caller makes it, or says there is none
            }
            if (fd < 0 && errno == ENOENT && rules_.make) {
                // The rule runs before the folder is made, so by throwing it can still prevent
                // that. EEXIST is accepted because another process may have been quicker; the
                // second open and the checks after it then judge what is really there.
                rules_.make(chain(), step);
                if (mkdirat(top.fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
                    fail(errno, step.path());
                }
                fd = openat(top.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                fail(errno, step.path());
            }
            if (fstat(fd, &step.info) != 0) {
                const int error = errno;
                close(fd);
                fail(error, step.path());
            }
            if (S_ISLNK(step.info.st_mode)) {
                if (rules_.follow && !rules_.follow(step)) {
                    std::string rest;
                    for (const auto& part : todo_) {
                        rest += "/" + part;
                    }
                    // The walk ends at the link itself, with the names behind it in rest. For
                    // "/a/l/b" with l refused, the last entry is "l" and rest is "/b"; rest stays
                    // empty when the link was the final name.
                    walked_path done = end(step, fd);
                    done.rest = rest;
                    return done;
                }
                // Links that lead to each other would keep the list filled for ever. Forty are
                // followed, as in Linux's own lookup; the next fails.
                if (++links > 40) {
                    close(fd);
                    fail(ELOOP, step.path());
                }
                char target[PATH_MAX];
                // The empty name reads the link held by the descriptor, not whatever now bears its
                // name. errno is saved at once, since close may change it.
                const ssize_t length = readlinkat(fd, "", target, sizeof target - 1);
                const int error = errno;
                close(fd);
                if (length <= 0) {
                    fail(length < 0 ? error : ENOENT, step.path());
                }
                // The folders that led to the link are recorded now, because an absolute target
                // empties the stack. With a relative target they stay on it and appear again: for
                // "/a/l" with l pointing to "b/c", the steps are a, l, a, b.
                for (size_t f = 1; f < stack_.size(); ++f) {
                    links_.push_back(stack_[f].step);
                }
                links_.push_back(step);
                const std::string to(target, static_cast<size_t>(length));
                if (to[0] == '/') {
                    to_root();
                }
                split_into(todo_, to);
                continue;
            }
            if (last) {
                return end(step, fd);
            }
            if (!S_ISDIR(step.info.st_mode)) {
                close(fd);
                fail(ENOTDIR, step.path());
            }
            stack_.push_back({fd, step.path(), step.info, step});
        }
        // The path ends with the folder reached ("/a/b/..", "/"): it is the
        // last entry, in the folder before it.
        if (stack_.size() == 1) {
            return end_at_root();
        }
        // The copy carries the descriptor on, so the frame is popped without closing it. Its step
        // was not the last when taken, hence the correction; popping first makes the folder before
        // it the holder.
        frame reached = stack_.back();
        stack_.pop_back();
        reached.step.last = true;
        return end(reached.step, reached.fd);
    }

  private:
    void to_root() {
        for (auto& f : stack_) {
            close(f.fd);
        }
        // Cleared before the open, which may fail: the destructor would otherwise close the same
        // descriptors again.
        stack_.clear();
        const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || fstat(fd, &info) != 0) {
            const int error = errno;
            if (fd >= 0) {
                close(fd);
            }
            fail(error, "/");
        }
        stack_.push_back({fd, "/", info, {}});
    }

    // The links followed and the folders that led to each, then the folders
    // down to where the walk stands.
    std::vector<path_step> chain() const {
        std::vector<path_step> steps = links_;
        for (size_t f = 1; f < stack_.size(); ++f) {
            steps.push_back(stack_[f].step);
        }
        return steps;
    }

    // Moves the top folder's descriptor into the result as the holder. The chain must be taken
    // before the pop, or the step to the holder would be missing. The last entry is not among the
    // steps.
    walked_path end(const path_step& step, int fd) {
        walked_path done;
        done.steps = chain();
        frame& top = stack_.back();
        done.holder_fd = top.fd;
        done.holder = top.path;
        done.holder_info = top.info;
        stack_.pop_back();
        done.last = step.entry;
        done.last_fd = fd;
        done.last_info = step.info;
        return done;
    }

    // The root has no folder before it, so it becomes the holder and the last name stays empty,
    // which callers must expect.
    walked_path end_at_root() {
        walked_path done;
        frame& top = stack_.back();
        done.holder_fd = top.fd;
        done.holder = top.path;
        done.holder_info = top.info;
        stack_.pop_back();
        done.steps = links_;
        return done;
    }

    const walk_rules& rules_;
    std::vector<frame> stack_;
    std::deque<std::string> todo_;
    std::vector<path_step> links_;
};

}  // namespace

walked_path walk_path(const std::string& path, const walk_rules& rules) {
    walk walking(rules);
    return walking.run(path);
}

std::string kind_text(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "a regular file";
        case S_IFDIR:
            return "a folder";
        case S_IFLNK:
            return "a symbolic link";
        case S_IFSOCK:
            return "a socket";
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        default:
            return "a file of an unknown kind";
    }
}

// The mask drops the file type and keeps the sticky and set-id bits: 0100644 gives "0644", 041777
// gives "1777".
std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Returns a descriptor the caller must close, or -1 with a refusal. error is nonzero only where an
// errno adds to the refusal's words.
int open_for_append(const std::string& path, const std::string& noun, std::string& refusal,
                    int& error) {
    refusal.clear();
    error = 0;
    const std::string not_followed =
        " is a symbolic link in a folder other users can write, which is not followed";
    walk_rules rules;
    // A link that another user could have put there, or put in its place,
    // is not followed. In a sticky folder of this user or root only the
    // owner renames an entry: a folder's link of this user's or root's there
    // is theirs (not the file's own: the trace is never through a link in
    // a folder that others can write).
    rules.follow = [](const path_step& step) {
        // In root's /tmp with mode 1777, a link to a folder made by this user is followed on the
        // way to a file, but one made by another user is not, nor any link that is the final name.
        return !others_can_change(step.holder_info) ||
               (!step.last && (step.holder_info.st_mode & S_ISVTX) != 0 &&
                trusted_user(step.holder_info.st_uid) && trusted_user(step.info.st_uid));
    };
    walked_path walked;
    try {
        walked = walk_path(path, rules);
    } catch (const std::system_error& failed) {
        refusal = "cannot open " + noun;
        error = failed.code().value();
        return -1;
    }
    if (!walked.rest.empty()) {
        refusal = joined(walked.holder, walked.last) + not_followed;
        return -1;
    }
    // Links that were followed are replaced by their targets, so a link found here is one the rule
    // refused as the final name.
    if (walked.last_fd >= 0 && S_ISLNK(walked.last_info.st_mode)) {
        refusal = noun + not_followed;
        return -1;
    }
    if (walked.last.empty() || (walked.last_fd >= 0 && S_ISDIR(walked.last_info.st_mode))) {
        refusal = "cannot open " + noun;
        error = EISDIR;
        return -1;
    }
    // In a folder that others can change, only a file of this user's own.
    const bool shared = others_can_change(walked.holder_info);
    // Not blocking: a FIFO without a reader would hold the program in the
    // open for ever. Only a regular file takes the lines.
    const int fd = openat(
        walked.holder_fd, walked.last.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0600);
    struct stat status {};
    if (fd < 0) {
        // Saved before fstatat, which may overwrite errno. The second look only picks the wording,
        // as the entry may have changed since the walk.
        const int failed = errno;
        const bool named =
            fstatat(walked.holder_fd, walked.last.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (failed == ELOOP && named && S_ISLNK(status.st_mode) && shared) {
            refusal = noun + not_followed;
        } else if (failed == ENXIO && named && !S_ISREG(status.st_mode)) {
            // ENXIO is what a non-blocking open for writing gives for a FIFO without a reader.
            refusal = noun + " is not a regular file";
        } else {
            refusal = "cannot open " + noun;
            error = failed;
        }
        return -1;
    }
    // A FIFO with a reader or a device may open without error, so the type is checked on the
    // descriptor.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        refusal = noun + " is not a regular file";
        return -1;
    }
    // A file just created belongs to this user and passes; this stops an existing one that another
    // user put there.
    if (shared && status.st_uid != geteuid()) {
        close(fd);
        refusal = noun + " belongs to " + user_text(status.st_uid) +
                  ", in a folder other users can write";
        return -1;
    }
    // O_NONBLOCK was needed for the open alone; the other status flags, O_APPEND among them, are
    // kept.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void tell_once(const char* variable, const std::string& value, const std::string& what, int error) {
    // Never freed: what is written at exit is told too.
    static auto* const told_mutex = new std::mutex;
    static auto* const told = new std::set<std::string>;
    std::lock_guard guard(*told_mutex);
    // The newlines keep the three texts apart in the key. The error is not part of it, so the same
    // message with another errno is not repeated.
    if (!told->insert(std::string(variable) + '\n' + value + '\n' + what).second) {
        return;
    }
    std::fprintf(stderr, "qorl-hw: %s=%s: %s%s%s\n", variable, value.c_str(), what.c_str(),
                 error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
}

}  // namespace qorl::sim

// The state file: its layout from the description and the models, making
// it, mapping it, and the reset values of every core.
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <system_error>
#include <tuple>

#include "sim/card_messages.h"
#include "sim/model_context.h"
#include "sim/paths.h"
#include "sim/registry.h"
#include "sim/state.h"

namespace qorl::sim {

namespace {

// The register map of a core as its models declare it, paging registers
// included; empty when no model declares one.
std::vector<qorl_hw_register_description> strict_map_of(const core_config& config) {
    std::vector<qorl_hw_register_description> map;
    bool declared = false;
    for (model* m : models_for(config.hardware_id)) {
        std::vector<qorl_hw_register_description> fields = m->fields(config);
        declared = declared || !fields.empty();
        map.insert(map.end(), fields.begin(), fields.end());
        for (const paged_block& block : m->paged_blocks(config)) {
            map.push_back(block.count);
            map.push_back(block.select);
            if (block.flag) {
                map.push_back(*block.flag);
            }
        }
    }
    if (!declared) {
        return {};
    }
    std::sort(map.begin(), map.end(), register_engine::field_less);
    return map;
}

}  // namespace

// The state laid out from its start: each part of it takes its bytes in turn,
// every sum checked, for a description's sizes may add up past what a card
// can have, or past 2^64. The signature names what was laid out.
class layout_cursor {
  public:
    explicit layout_cursor(const std::string& source) : source_(source) {}

    // The offset of count items of so many bytes, which the cursor passes.
    uint64_t take(uint64_t bytes, uint64_t count = 1) {
        const uint64_t at = offset_;
        uint64_t total = 0;
        if (__builtin_mul_overflow(bytes, count, &total) ||
            __builtin_add_overflow(at, total, &total) || total > max_state_size - 4096) {
            throw description_error(source_ + ": the card's state would be larger than " +
                                    std::to_string(max_state_size >> 20) + " MiB");
        }
        offset_ = align(total);
        return at;
    }
    uint64_t offset() const { return offset_; }

    std::string signature = "layout " + std::to_string(layout_version);

  private:
    const std::string& source_;
    uint64_t offset_ = align(sizeof(state_header));
};

namespace {

// The paged blocks of a core's model, their pages after its area.
void lay_out_blocks(layout_cursor& at, const std::string& source, model& m,
                    const core_config& config, register_engine::core_map& registers) {
    for (auto& block : m.paged_blocks(config)) {
        register_engine::block b;
        b.pages = block.pages == 0 ? 1 : block.pages;
        for (const auto& [first, last] : block.windows) {
            if (last < first || last >= registers.size) {
                throw description_error(source + ": core \"" + config.id +
                                        "\" is too small for a paged window of its model");
            }
            b.window_offsets.push_back(b.page_bytes);
            b.page_bytes += last - first + 1;
        }
        if (!valid_field(block.select, registers.size) ||
            !valid_field(block.count, registers.size)) {
            throw description_error(source + ": core \"" + config.id +
                                    "\" is too small for the page registers of its model");
        }
        b.paging = block;
        b.pages_offset = at.take(b.page_bytes, b.pages);
        at.signature += " block " + std::to_string(b.pages) + "x" + std::to_string(b.page_bytes);
        registers.blocks.push_back(std::move(b));
    }
}

// Reserves the state's bytes on disk now (but for the areas meant to stay
// sparse), so that no later access finds the disk full: 0, or the errno.
int reserve_state(int fd, uint64_t size, const std::vector<std::pair<uint64_t, uint64_t>>& sparse) {
    int reserved = ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
    uint64_t from = 0;
    for (size_t s = 0; s <= sparse.size() && reserved == 0; ++s) {
        uint64_t to = s < sparse.size() ? sparse[s].first : size;
        if (to > from) {
            reserved = posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(to - from));
            if (reserved == EOPNOTSUPP) {
                reserved = 0;  // a file system that cannot reserve: sparse as before
            }
        }
        from = s < sparse.size() ? sparse[s].first + sparse[s].second : size;
    }
    return reserved;
}

// The same description with another layout: a program whose models differ
// from this one's (a test program's own model) made the card. Both cannot
// share it, so say why the card starts afresh.
void warn_if_other_models(int fd, const std::string& path, uint64_t description_hash,
                          uint64_t hash) {
    state_header header{};
    if (pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
        header.magic == state_magic && header.version == layout_version && header.ready == 1 &&
        header.description_hash == description_hash && header.hash != hash) {
        std::fprintf(stderr,
                     "qorl-hw: %s was made by a program with other core models; "
                     "making the card anew\n",
                     path.c_str());
    }
}

}  // namespace

void card::build_layout() {
    const char* strict_text = std::getenv("QORL_SIM_STRICT");
    const bool strict =
        strict_text != nullptr && *strict_text != '\0' && std::string_view(strict_text) != "0";
    regs_.set_strict(strict);
    const auto& cores = board_->cores;
    cores_.resize(cores.size());
    regs_.set_cores(cores.size());
    layout_cursor at(board_->source);
    layout_.accelerators = at.take(sizeof(accelerator_state), board_->accelerators.size());
    layout_.mutexes = at.take(sizeof(mutex_state), mutex_slots);
    records_.place(layout_.accelerators, layout_.mutexes, board_->accelerators.size());
    const uint64_t due_lock_offset = at.take(sizeof(pthread_mutex_t));
    const uint64_t due_offset = at.take(sizeof(due_entry), cores.size());
    layout_.process = at.take(sizeof(card_process_state));
    for (size_t c = 0; c < cores.size(); ++c) {
        lay_out_core(at, static_cast<int>(c), strict);
    }
    lay_out_streams(at);
    build_groups(at.signature);
    rings_.set_groups(cores.size());
    for (size_t a = 0; a < board_->accelerators.size(); ++a) {
        const auto& c2a = board_->accelerators[a].c2a;
        for (size_t s = 0; s < c2a.size(); ++s) {
            if (c2a[s].loopback < 0 && c2a[s].core >= 0) {
                rings_.add_to_group(groups_.of(c2a[s].core), static_cast<int>(a),
                                    static_cast<int>(s));
            }
        }
    }
    at.signature += " card-process 1";
    view_.size = align(at.offset(), 4096);
    layout_.description_hash = fnv(0xcbf29ce484222325ull, board_->text);
    layout_.hash = fnv(layout_.description_hash, at.signature);
    ticks_.place(board_->accelerators, due_lock_offset, due_offset);
    index_accesses();
}

void card::lay_out_core(layout_cursor& at, int core, bool strict) {
    auto& rt = cores_[core];
    const auto& config = board_->configs[core];
    auto& registers = regs_.map(core);
    registers.size = board_->cores[core].size;
    rt.state_offset = at.take(sizeof(core_state));
    registers.regs_offset = at.take(registers.size);
    at.signature +=
        " core " + std::to_string(config.hardware_id) + ":" + std::to_string(registers.size);
    rt.bare = std::make_unique<model_context>(*this, core, -1);
    if (strict) {
        registers.strict_map = strict_map_of(config);
    }
    for (model* m : models_for(config.hardware_id)) {
        model_slot slot;
        slot.m = m;
        slot.area_size = m->area_size(config);
        slot.area_offset = at.take(slot.area_size);
        if (size_t reserved = m->area_reserved(config); reserved < slot.area_size) {
            // From the first whole page after the reserved bytes.
            const uint64_t first = align(slot.area_offset + reserved, 4096);
            if (first < at.offset()) {
                layout_.sparse.emplace_back(first, at.offset() - first);
            }
        }
        slot.first_block = registers.blocks.size();
        lay_out_blocks(at, board_->source, *m, config, registers);
        slot.block_count = registers.blocks.size() - slot.first_block;
        at.signature +=
            " model " + std::to_string(slot.area_size) + " v" + std::to_string(m->state_version());
        slot.context =
            std::make_unique<model_context>(*this, core, static_cast<int>(rt.slots.size()));
        rt.slots.push_back(std::move(slot));
    }
}

void card::lay_out_streams(layout_cursor& at) {
    rings_.set_accelerators(board_->accelerators.size());
    for (size_t a = 0; a < board_->accelerators.size(); ++a) {
        const auto& accelerator = board_->accelerators[a];
        for (int pass = 0; pass < 2; ++pass) {
            bool a2c = pass == 0;
            const auto& list = a2c ? accelerator.a2c : accelerator.c2a;
            for (size_t s = 0; s < list.size(); ++s) {
                rings_.add(static_cast<int>(a), a2c, at.take(sizeof(ring_state)));
                at.take(a2c ? list[s].size : c2a_capacity(list[s]));
                at.signature +=
                    std::string(" stream ") + (a2c ? "a" : "c") + std::to_string(list[s].size);
                if (list[s].core >= 0) {
                    cores_[list[s].core].streams.push_back(
                        {list[s].name, a2c, static_cast<uint32_t>(s), list[s].mtu});
                }
            }
        }
    }
}

void card::build_groups(std::string& signature) {
    const auto& cores = board_->cores;
    const size_t count = cores.size();
    std::vector<uint32_t> parent(count);
    for (size_t c = 0; c < count; ++c) {
        parent[c] = static_cast<uint32_t>(c);
    }
    auto find = [&](uint32_t c) {
        while (parent[c] != c) {
            parent[c] = parent[parent[c]];
            c = parent[c];
        }
        return c;
    };
    auto join = [&](uint32_t a, uint32_t b) {
        a = find(a);
        b = find(b);
        if (a != b) {
            parent[std::max(a, b)] = std::min(a, b);  // the first core names the group
        }
    };
    auto below = [&](int top, const std::vector<uint16_t>& kinds, uint32_t with) {
        std::vector<int> pending(cores[top].children.begin(), cores[top].children.end());
        while (!pending.empty()) {
            int c = pending.back();
            pending.pop_back();
            if (kinds.empty() || std::find(kinds.begin(), kinds.end(),
                                           cores[c].descriptor.hardware_id) != kinds.end()) {
                join(with, static_cast<uint32_t>(c));
            }
            pending.insert(pending.end(), cores[c].children.begin(), cores[c].children.end());
        }
    };
    std::map<uint16_t, std::vector<uint32_t>> by_kind;
    for (size_t c = 0; c < count; ++c) {
        by_kind[cores[c].descriptor.hardware_id].push_back(static_cast<uint32_t>(c));
    }
    bool whole_card = false;
    for (size_t c = 0; c < count && !whole_card; ++c) {
        auto self = static_cast<uint32_t>(c);
        for (model* m : models_for(board_->configs[c].hardware_id)) {
            for (const reach& r : m->reaches(board_->configs[c])) {
                switch (r.scope) {
                    case reach_scope::card:
                        if (r.kinds.empty()) {
                            whole_card = true;
                        }
                        for (uint16_t kind : r.kinds) {
                            for (uint32_t other : by_kind[kind]) {
                                join(self, other);
                            }
                        }
                        break;
                    case reach_scope::parent:
                        if (int up = cores[c].parent; up >= 0) {
                            if (r.kinds.empty() ||
                                std::find(r.kinds.begin(), r.kinds.end(),
                                          cores[up].descriptor.hardware_id) != r.kinds.end()) {
                                join(self, static_cast<uint32_t>(up));
                            }
                            below(up, r.kinds, self);
                        } else {
                            below(static_cast<int>(c), r.kinds, self);
                        }
                        break;
                    case reach_scope::subtree:
                        below(static_cast<int>(c), r.kinds, self);
                        break;
                }
            }
        }
    }
    std::vector<uint32_t> group_of(count, 0);
    // Part of the state's signature: programs that group the cores apart
    // must not share a card.
    signature += " groups";
    for (size_t c = 0; c < count; ++c) {
        group_of[c] = whole_card ? 0 : find(static_cast<uint32_t>(c));
        if (group_of[c] != c) {
            signature.append(" ").append(std::to_string(c));
            signature.append(":").append(std::to_string(group_of[c]));
        }
    }
    groups_.assign(std::move(group_of));
}

namespace {

// The users of a state file that another description (or other models) made,
// read without trusting its layout beyond the header (the same header and
// users since layout 4).
int users_of_other_card(int fd) {
    state_header header{};
    if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        header.magic != state_magic ||
        (header.version != layout_version && (header.version < 4 || header.version > 8)) ||
        header.ready != 1 || header.accelerators > 4096) {
        return 0;
    }
    int count = 0;
    accelerator_state users{};
    for (uint32_t a = 0; a < header.accelerators; ++a) {
        off_t at = static_cast<off_t>(align(sizeof(state_header)) + a * sizeof users);
        if (pread(fd, &users, sizeof users, at) != static_cast<ssize_t>(sizeof users)) {
            break;
        }
        count += live_users(users);
    }
    return count;
}

}  // namespace

std::string user_text(uid_t uid) {
    std::string text = "user " + std::to_string(uid);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        text += std::string(" (") + found->pw_name + ")";
    }
    return text;
}

namespace {

// The refusal of the card's folder or of a file in it: the text is the
// whole message.
class folder_refused : public std::system_error {
  public:
    folder_refused(int error, std::string text)
        : std::system_error(error, std::generic_category()), text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
};

const char* const own_folder_hint = "set QORL_SIM_STATE to a folder of your own";

// Whoever can change the folder that holds an entry of the card folder's
// path could rename the entry, or the link to it, and put one of theirs in
// its place. The holder is trusted when this user or root owns it and no
// other can write it, or when it is sticky (/tmp), this user's or root's,
// and the entry this user's or root's, which no other user may then rename;
// found false: nothing is there yet, and what this user makes in a sticky
// folder is its own.
void check_holder(const path_step& step, bool found, const std::string& folder) {
    const struct stat& info = step.holder_info;
    const bool sticky = (info.st_mode & S_ISVTX) != 0;
    if (!others_can_change(info) ||
        (sticky && trusted_user(info.st_uid) && (!found || trusted_user(step.info.st_uid)))) {
        return;
    }
    if (!trusted_user(info.st_uid)) {
        throw folder_refused(EACCES, "the card's folder " + folder + " lies in " + step.holder +
                                         ", which belongs to " + user_text(info.st_uid) + ": " +
                                         own_folder_hint);
    }
    if (sticky) {
        const bool link = S_ISLNK(step.info.st_mode);
        const std::string whose = " of " + user_text(step.info.st_uid) + " in " + step.holder +
                                  ", which other users can write: remove it, or " + own_folder_hint;
        if (step.last) {
            throw folder_refused(EACCES, "the card's folder " + folder + " is " +
                                             (link ? "a symbolic link" : "an entry") + whose);
        }
        throw folder_refused(EACCES, "the card's folder " + folder +
                                         (link ? " is reached through " : " lies in ") +
                                         step.path() + ", " + kind_text(step.info.st_mode) + whose);
    }
    throw folder_refused(EACCES, "the card's folder " + folder + " lies in " + step.holder +
                                     ", which other users can write (mode " +
                                     mode_text(info.st_mode) + "): " + own_folder_hint);
}

// Every folder and link of the path, the nearest to the card's folder first.
void check_steps(const std::vector<path_step>& steps, const std::string& folder) {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        check_holder(*step, true, folder);
    }
}

}  // namespace

// Another user who can write the folder could swap in a state, a lock or a
// link of theirs, and read or change this user's card; one who can change a
// folder on the way to it could swap the folder itself, or a link to it. The
// path is walked a folder at a time, each link read here, so that every
// folder and link on the way is judged, and nothing is made in a folder
// that another user could swap.
int open_card_folder(const std::string& folder, bool follow_link) {
    walk_rules rules;
    // The default folder in /tmp, which anyone could make first, is never a
    // link.
    rules.follow = [follow_link](const path_step& step) { return follow_link || !step.last; };
    rules.make = [&folder](const std::vector<path_step>& steps, const path_step& missing) {
        check_holder(missing, false, folder);
        check_steps(steps, folder);
    };
    for (int attempt = 0;; ++attempt) {
        walked_path walked;
        try {
            walked = walk_path(folder, rules);
        } catch (const folder_refused&) {
            throw;
        } catch (const walk_error& failed) {
            throw std::system_error(
                failed.code(),
                "cannot open the card's folder " + folder +
                    (failed.where() == folder ? std::string() : " (" + failed.where() + ")"));
        }
        if (walked.last.empty()) {
            throw folder_refused(EACCES, "the card's folder cannot be " + folder +
                                             (folder == "/" ? "" : ", which is /") + ": " +
                                             own_folder_hint);
        }
        // A folder named with "." or "..": what they lead to is named too.
        const std::string reached =
            walked.holder == "/" ? "/" + walked.last : walked.holder + "/" + walked.last;
        const bool dotted = ("/" + folder + "/").find("/./") != std::string::npos ||
                            ("/" + folder + "/").find("/../") != std::string::npos;
        const std::string& path = dotted ? reached : folder;
        const std::string named = dotted ? folder + " (" + reached + ")" : folder;
        const path_step self{walked.holder, walked.holder_info, walked.last, walked.last_info,
                             true};
        struct stat& there = walked.last_info;
        if (walked.last_fd < 0) {
            // Nothing is made in a folder that another user could swap.
            check_holder(self, false, named);
            check_steps(walked.steps, named);
            // Exactly 0700, whatever the umask took away (the owner's bits too).
            if (mkdirat(walked.holder_fd, walked.last.c_str(), 0700) == 0) {
                fchmodat(walked.holder_fd, walked.last.c_str(), 0700, 0);
            } else if (errno != EEXIST) {
                throw std::system_error(errno, std::generic_category(),
                                        "cannot create the card's folder " + named);
            }
            // Made, or put there meanwhile: what is there now is looked at
            // again, and named if it is no folder.
            if (fstatat(walked.holder_fd, walked.last.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
                S_ISDIR(there.st_mode)) {
                if (attempt < 100) {
                    continue;
                }
                throw folder_refused(EAGAIN, "the card's folder " + named +
                                                 " is made and taken away by another program "
                                                 "while this one opens it: " +
                                                 own_folder_hint);
            }
        }
        if (S_ISLNK(walked.last_info.st_mode)) {
            throw folder_refused(ELOOP, "the card's folder " + named + " is a symbolic link (of " +
                                            user_text(walked.last_info.st_uid) +
                                            "), which the card does not follow there: remove "
                                            "it, or " +
                                            own_folder_hint);
        }
        if (!S_ISDIR(walked.last_info.st_mode)) {
            throw folder_refused(ENOTDIR, "the card's folder " + named + " is " +
                                              kind_text(walked.last_info.st_mode) + " of " +
                                              user_text(walked.last_info.st_uid) +
                                              ", not a folder: remove it, or " + own_folder_hint);
        }
        // The folder looked at, not one put in its place since.
        const int fd = openat(walked.last_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot open the card's folder " + named);
        }
        struct closer {
            int fd;
            ~closer() {
                if (fd >= 0) {
                    close(fd);
                }
            }
        } folder_closer{fd};
        struct stat info {};
        if (fstat(fd, &info) != 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot open the card's folder " + named);
        }
        if (info.st_uid != geteuid()) {
            throw folder_refused(EACCES, "the card's folder " + named + " belongs to " +
                                             user_text(info.st_uid) + ", not to this " +
                                             user_text(geteuid()) + ": remove it, or " +
                                             own_folder_hint);
        }
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            // What others put there while they could write it stays there.
            throw folder_refused(
                EACCES, "the card's folder " + named + " can be written by other users (mode " +
                            mode_text(info.st_mode) + "): make it 0700 (chmod 700 " + path +
                            ") and remove what others may have put in it, or " + own_folder_hint);
        }
        check_holder(self, true, named);
        check_steps(walked.steps, named);
        folder_closer.fd = -1;
        return fd;
    }
}

std::string card_file_refusal(const struct stat& info, const std::string& path, mode_t kind) {
    if (S_ISLNK(info.st_mode)) {
        return path + " is a symbolic link, which the card never follows: remove it";
    }
    const uid_t me = geteuid();
    if ((info.st_mode & S_IFMT) == kind && info.st_uid == me && info.st_nlink == 1 &&
        (info.st_mode & 07777) == 0600) {
        return {};
    }
    return path + " is " + kind_text(info.st_mode) + " of " + user_text(info.st_uid) + ", mode " +
           mode_text(info.st_mode) + ", with " + std::to_string(info.st_nlink) +
           (info.st_nlink == 1 ? " link" : " links") + ": the card takes only " + kind_text(kind) +
           " of this " + user_text(me) + ", mode 0600, with one link: remove it";
}

int open_in_folder(int folder_fd, const std::string& folder, const char* name, int flags) {
    const std::string path = folder + "/" + name;
    // Non-blocking: a FIFO there must not hold the program in the open.
    const int always = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    bool made = false;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        if ((flags & O_CREAT) != 0) {
            fd = openat(folder_fd, name, flags | always | O_EXCL, 0600);
            made = fd >= 0;
            if (fd >= 0 || errno != EEXIST) {
                break;
            }
        }
        fd = openat(folder_fd, name, (flags & ~O_CREAT) | always);
        if (fd >= 0 || errno != ENOENT || (flags & O_CREAT) == 0) {
            break;
        }
    }
    if (fd < 0) {
        const int error = errno;
        struct stat there {};
        if (fstatat(folder_fd, name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
            if (std::string refused = card_file_refusal(there, path, S_IFREG); !refused.empty()) {
                throw folder_refused(S_ISLNK(there.st_mode) ? ELOOP : EACCES, refused);
            }
        }
        throw std::system_error(error, std::generic_category(), "cannot open " + path);
    }
    // Exactly 0600, whatever the umask took away.
    if (made) {
        fchmod(fd, 0600);
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        throw std::system_error(error, std::generic_category(), "cannot open " + path);
    }
    if (std::string refused = card_file_refusal(info, path, S_IFREG); !refused.empty()) {
        close(fd);
        throw folder_refused(EACCES, refused);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int check_card_socket(const state_file& file) {
    struct stat info {};
    if (fstatat(file.folder_fd(), socket_file, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return 0;  // none: the send says so
    }
    const std::string refused =
        card_file_refusal(info, file.folder() + "/" + socket_file, S_IFSOCK);
    if (refused.empty()) {
        return 0;
    }
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        std::fprintf(stderr, "qorl-hw: %s\n", refused.c_str());
    }
    return EACCES;
}

namespace {

// The holder of a flock on the file, from /proc/locks: "process PID (NAME)",
// or empty when none is seen.
std::string lock_holder(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return {};
    }
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return {};
    }
    std::string holder;
    char line[256];
    while (holder.empty() && std::fgets(line, sizeof line, locks) != nullptr) {
        const std::string text = line;
        const size_t at = text.find(id);
        if (at == std::string::npos || text.find("FLOCK") == std::string::npos ||
            text.find("->") != std::string::npos) {
            continue;
        }
        const size_t start = text.rfind(' ', at - 1);
        const std::string pid = text.substr(start + 1, at - start - 1);
        holder = "process " + pid;
        std::FILE* comm = std::fopen(("/proc/" + pid + "/comm").c_str(), "re");
        if (comm != nullptr) {
            char name[64] = {};
            if (std::fgets(name, sizeof name, comm) != nullptr) {
                holder += " (" + std::string(name, strcspn(name, "\n")) + ")";
            }
            std::fclose(comm);
        }
    }
    std::fclose(locks);
    return holder;
}

}  // namespace

void lock_card_folder(int lock_fd, const std::string& folder) {
    // A program holds the lock while it maps or makes the state, a card
    // process while it puts its socket in place: one that holds it longer
    // is stopped or hangs, and is named rather than waited for.
    constexpr uint64_t bound_us = 10000000;
    const uint64_t until = now_us() + bound_us;
    uint64_t pause = 100;
    while (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot lock " + folder + "/card.lock");
        }
        if (now_us() >= until) {
            const std::string holder = lock_holder(lock_fd);
            throw folder_refused(EBUSY,
                                 folder + "/card.lock has been held for " +
                                     std::to_string(bound_us / 1000000) + " s by " +
                                     (holder.empty() ? "another program" : holder) +
                                     ", which uses the card: let it end, or end it, and try again");
        }
        usleep(static_cast<useconds_t>(pause));
        pause = std::min<uint64_t>(pause * 2, 10000);
    }
}

void card::use_mapping(uint8_t* base) {
    view_.base = base;
    if (base == nullptr) {
        client_.place(nullptr, nullptr);
        return;
    }
    client_.place(reinterpret_cast<card_process_state*>(base + layout_.process),
                  &reinterpret_cast<state_header*>(base)->board);
}

void card::map_state(bool recreate, bool force) {
    const std::string& folder = file_.folder();
    const int folder_fd = open_card_folder(folder, file_.follows_folder_link());
    file_.set_folder(folder_fd);
    int lock_fd = open_in_folder(folder_fd, folder, "card.lock", O_RDWR | O_CREAT);
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } lock_closer{lock_fd};
    lock_card_folder(lock_fd, folder);

    if (!recreate && map_existing(folder_fd, force)) {
        return;
    }
    if (client_.is_card_process()) {
        throw std::system_error(ENOENT, std::generic_category(), "no card in " + folder);
    }
    make_state();
}

// The state file of the folder mapped, when it is the card that this
// description and these models make: whether it was. Another card is made
// anew, unless programs use it (or the card process asks): then refused.
bool card::map_existing(int folder_fd, bool force) {
    const std::string& folder = file_.folder();
    // A link is not followed: the state is made anew in its place.
    int fd = openat(folder_fd, "card.state", O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        throw std::system_error(error, std::generic_category(), "cannot open " + file_.path());
    }
    // One that another user put there, or that they can reach, is never
    // mapped: it would share this user's card with them.
    if (std::string refused = card_file_refusal(info, file_.path(), S_IFREG); !refused.empty()) {
        close(fd);
        throw folder_refused(EACCES, refused);
    }
    if (static_cast<uint64_t>(info.st_size) == view_.size) {
        void* mapped = mmap(nullptr, view_.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) {
            auto* header = static_cast<state_header*>(mapped);
            if (header->magic == state_magic && header->version == layout_version &&
                header->hash == layout_.hash && header->size == view_.size && header->ready == 1) {
                if (const int previous = file_.keep(fd); previous >= 0) {
                    close(previous);
                }
                use_mapping(static_cast<uint8_t*>(mapped));
                file_.identify(info.st_dev, info.st_ino);
                return true;
            }
            munmap(mapped, view_.size);
        }
    }
    // Programs using the card made from another description keep
    // their mapping: replacing it would split the card in two.
    if (int users = force ? 0 : users_of_other_card(fd); users > 0) {
        close(fd);
        throw std::system_error(
            EBUSY, std::generic_category(),
            "the card in " + folder + " is in use by " + std::to_string(users) +
                " program(s) with another board description or other core models; end "
                "them, or reset the card with qorl-sim reset --force");
    }
    if (client_.is_card_process()) {
        close(fd);
        throw std::system_error(ESTALE, std::generic_category(),
                                "the card in " + folder + " was made by other core models");
    }
    warn_if_other_models(fd, file_.path(), layout_.description_hash, layout_.hash);
    close(fd);
    return false;
}

// A fresh state file, mapped and initialised, put in the old one's place.
void card::make_state() {
    const std::string& folder = file_.folder();
    // Past the file-size limit (ulimit -f) the file system would end the
    // program with SIGXFSZ while the file is made.
    if (rlimit limit{}; getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                        view_.size > limit.rlim_cur) {
        throw std::system_error(EFBIG, std::generic_category(),
                                "the card's state needs " + std::to_string(view_.size) +
                                    " bytes, more than this program's file-size limit of " +
                                    std::to_string(limit.rlim_cur) + " bytes (ulimit -f)");
    }
    // A fresh file replaces the old one only once complete, so no process
    // ever maps a half-made card.
    std::string temporary = file_.path() + ".XXXXXX";
    // Not handed to a program this one runs.
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + temporary);
    }
    fchmod(fd, 0600);  // whatever the umask took away
    if (const int reserved = reserve_state(fd, view_.size, layout_.sparse); reserved != 0) {
        close(fd);
        unlink(temporary.c_str());
        throw std::system_error(reserved, std::generic_category(),
                                "cannot reserve " + std::to_string(view_.size) +
                                    " bytes for the card's state in " + folder);
    }
    struct stat made {};
    fstat(fd, &made);
    void* mapped = mmap(nullptr, view_.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int saved = errno;
    if (mapped == MAP_FAILED) {
        close(fd);
        unlink(temporary.c_str());
        throw std::system_error(saved, std::generic_category(), "cannot map " + temporary);
    }
    uint8_t* previous = view_.base;
    use_mapping(static_cast<uint8_t*>(mapped));
    const int previous_fd = file_.keep(fd);
    initialise_state(view_.base);
    if (rename(temporary.c_str(), file_.path().c_str()) != 0) {
        saved = errno;
        unlink(temporary.c_str());
        munmap(view_.base, view_.size);
        close(fd);
        use_mapping(previous);
        file_.keep(previous_fd);
        throw std::system_error(saved, std::generic_category(), "cannot install " + file_.path());
    }
    records_.unmap_unless_locked(previous, view_.size);
    if (previous_fd >= 0) {
        close(previous_fd);
    }
    file_.identify(made.st_dev, made.st_ino);
}

void card::initialise_state(uint8_t* base) {
    auto* header = reinterpret_cast<state_header*>(base);
    header->magic = state_magic;
    header->version = layout_version;
    header->size = view_.size;
    header->hash = layout_.hash;
    header->description_hash = layout_.description_hash;
    init_mutex(&header->board);
    init_mutex(reinterpret_cast<pthread_mutex_t*>(base + ticks_.due().lock_offset()));
    header->accelerators = static_cast<uint32_t>(board_->accelerators.size());
    header->next_due_us = UINT64_MAX;
    auto* mutexes = reinterpret_cast<mutex_state*>(base + layout_.mutexes);
    for (int m = 0; m < mutex_slots; ++m) {
        init_mutex(&mutexes[m].mutex);
    }
    for (auto& rt : cores_) {
        auto* state = reinterpret_cast<core_state*>(base + rt.state_offset);
        state->group.init();
        init_mutex(&state->lock);
    }
    init_mutex(&reinterpret_cast<card_process_state*>(base + layout_.process)->start);
    for (size_t a = 0; a < board_->accelerators.size(); ++a) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool a2c = pass == 0;
            const auto& offsets = rings_.offsets(static_cast<int>(a), a2c);
            for (size_t s = 0; s < offsets.size(); ++s) {
                auto* ring = reinterpret_cast<ring_state*>(base + offsets[s]);
                ring->capacity = a2c ? board_->accelerators[a].a2c[s].size
                                     : c2a_capacity(board_->accelerators[a].c2a[s]);
                init_mutex(&ring->head.lock);
                init_mutex(&ring->tail.lock);
            }
        }
    }
    // Nobody else sees the state before it is complete.
    held_groups saved = held;
    held = {&groups_, UINT32_MAX, true};
    for (size_t c = 0; c < cores_.size(); ++c) {
        init_core(base, static_cast<int>(c));
    }
    held = saved;
    header->last_tick_us = now_us();
    __atomic_store_n(&header->ready, 1u, __ATOMIC_RELEASE);
}

void card::init_core(uint8_t*, int core) {
    for (auto& slot : cores_[core].slots) {
        slot.m->init(*slot.context);
    }
    for (const auto& item : board_->init[core]) {
        regs_.set(core, item.field, item.value);
    }
}

}  // namespace qorl::sim

// The state file: its layout from the description and the models, making
// it, mapping it, and the reset values of every core.
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <system_error>
#include <tuple>

#include "sim/model_context.h"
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
                rings_.add_to_group(group_of_[c2a[s].core], static_cast<int>(a),
                                    static_cast<int>(s));
            }
        }
    }
    at.signature += " card-process 1";
    view_.size = align(at.offset(), 4096);
    layout_.description_hash = fnv(0xcbf29ce484222325ull, board_->text);
    layout_.hash = fnv(layout_.description_hash, at.signature);
    ticks_.place(due_lock_offset, due_offset);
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
    group_of_.assign(count, 0);
    // Part of the state's signature: programs that group the cores apart
    // must not share a card.
    signature += " groups";
    for (size_t c = 0; c < count; ++c) {
        group_of_[c] = whole_card ? 0 : find(static_cast<uint32_t>(c));
        if (group_of_[c] != c) {
            signature.append(" ").append(std::to_string(c));
            signature.append(":").append(std::to_string(group_of_[c]));
        }
    }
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

}  // namespace

namespace {

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A path split into the folder that holds its last entry and that entry
// (trailing slashes dropped): "/run/user/0/qorl-sim" is "/run/user/0" and
// "qorl-sim", "card" is "." and "card".
std::pair<std::string, std::string> holder_and_entry(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Whoever can write the folder that holds the card's folder could rename
// it, or the link to it, and put one of theirs in its place. The holder is
// trusted when this user or root owns it and no other can write it, or when
// it is sticky (/tmp) and the entry is this user's own, which no other user
// may then rename; entry null: nothing is there yet, and what this user makes
// in a sticky folder is its own.
void check_holder(int holder_fd, const std::string& holder, const std::string& folder,
                  const char* entry) {
    struct stat info {};
    if (fstat(holder_fd, &info) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot open the card's folder " + folder);
    }
    const uid_t me = geteuid();
    const bool others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool trusted_owner = info.st_uid == me || info.st_uid == 0;
    if (trusted_owner && !others_write) {
        return;
    }
    struct stat held {};
    const bool found =
        entry != nullptr && fstatat(holder_fd, entry, &held, AT_SYMLINK_NOFOLLOW) == 0;
    const bool mine = entry == nullptr || (found && held.st_uid == me);
    if ((info.st_mode & S_ISVTX) != 0 && mine) {
        return;
    }
    if (!trusted_owner) {
        throw folder_refused(EACCES, "the card's folder " + folder + " lies in " + holder +
                                         ", which belongs to " + user_text(info.st_uid) + ": " +
                                         own_folder_hint);
    }
    if ((info.st_mode & S_ISVTX) != 0 && found) {
        throw folder_refused(EACCES, "the card's folder " + folder + " is " +
                                         (S_ISLNK(held.st_mode) ? "a symbolic link" : "an entry") +
                                         " of " + user_text(held.st_uid) + " in " + holder +
                                         ", which other users can write: remove it, or " +
                                         own_folder_hint);
    }
    throw folder_refused(EACCES, "the card's folder " + folder + " lies in " + holder +
                                     ", which other users can write (mode " +
                                     mode_text(info.st_mode) + "): " + own_folder_hint);
}

// The folder that holds the card's folder, made as mkdir -p would when
// missing (make) and opened for the *at calls.
int open_holder(const std::string& holder, const std::string& folder, bool make) {
    int fd = ::open(holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && make) {
        // The parents as mkdir -p makes them under umask 022, whatever this
        // umask: never writable by others.
        for (size_t slash = holder.find('/', 1); slash != std::string::npos;
             slash = holder.find('/', slash + 1)) {
            mkdir(holder.substr(0, slash).c_str(), 0755);
        }
        mkdir(holder.c_str(), 0755);
        fd = ::open(holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot open the card's folder " + folder);
    }
    return fd;
}

}  // namespace

// Another user who can write the folder could swap in a state, a lock or a
// link of theirs, and read or change this user's card; one who can write the
// folder that holds it could swap the folder itself.
int open_card_folder(const std::string& folder, bool follow_link) {
    const auto [holder, entry] = holder_and_entry(folder);
    if (entry.empty()) {
        throw folder_refused(EACCES,
                             "the card's folder cannot be " + folder + ": " + own_folder_hint);
    }
    struct closer {
        int fd;
        ~closer() {
            if (fd >= 0) {
                close(fd);
            }
        }
    } holder_closer{open_holder(holder, folder, true)};
    const int holder_fd = holder_closer.fd;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    int fd = openat(holder_fd, entry.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        // Nothing is made in a folder that another user could swap.
        check_holder(holder_fd, holder, folder, nullptr);
        // Exactly 0700, whatever the umask took away (the owner's bits too).
        if (mkdirat(holder_fd, entry.c_str(), 0700) == 0) {
            fchmodat(holder_fd, entry.c_str(), 0700, 0);
        } else if (errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot create the card's folder " + folder);
        }
        fd = openat(holder_fd, entry.c_str(), flags);
    }
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        if (!follow_link && fstatat(holder_fd, entry.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            throw folder_refused(ELOOP, "the card's folder " + folder + " is a symbolic link (of " +
                                            user_text(link.st_uid) +
                                            "), which the card does not follow there: remove "
                                            "it, or " +
                                            own_folder_hint);
        }
        throw std::system_error(error, std::generic_category(),
                                "cannot open the card's folder " + folder);
    }
    closer folder_closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot open the card's folder " + folder);
    }
    if (info.st_uid != geteuid()) {
        throw folder_refused(EACCES, "the card's folder " + folder + " belongs to " +
                                         user_text(info.st_uid) + ", not to this " +
                                         user_text(geteuid()) + ": remove it, or " +
                                         own_folder_hint);
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw folder_refused(EACCES, "the card's folder " + folder + " can be written by other " +
                                         "users (mode " + mode_text(info.st_mode) +
                                         "): make it 0700 (chmod 700 " + folder + "), or " +
                                         own_folder_hint);
    }
    check_holder(holder_fd, holder, folder, entry.c_str());
    // Through a link: the folder it leads to is held by another folder, which
    // must be as safe.
    struct stat named {};
    if (fstatat(holder_fd, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(named.st_mode)) {
        char target[PATH_MAX];
        const std::string own = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(own.c_str(), target, sizeof target - 1);
        if (length > 0) {
            const auto [real_holder, real_entry] =
                holder_and_entry(std::string(target, static_cast<size_t>(length)));
            if (!real_entry.empty()) {
                const closer real{open_holder(real_holder, folder, false)};
                check_holder(real.fd, real_holder, folder, real_entry.c_str());
                struct stat at {};
                // The entry checked is the folder opened, not one put there since.
                if (fstatat(real.fd, real_entry.c_str(), &at, 0) != 0 || at.st_dev != info.st_dev ||
                    at.st_ino != info.st_ino) {
                    throw folder_refused(EACCES,
                                         "the card's folder " + folder +
                                             " changed while it was opened: " + own_folder_hint);
                }
            }
        }
    }
    folder_closer.fd = -1;
    return fd;
}

int open_in_folder(int folder_fd, const std::string& folder, const char* name, int flags) {
    // Non-blocking: a FIFO there must not hold the program in the open.
    int fd = openat(folder_fd, name, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        const int error = errno;
        const std::string path = folder + "/" + name;
        struct stat link {};
        if (error == ELOOP && fstatat(folder_fd, name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            throw folder_refused(ELOOP, path +
                                            " is a symbolic link, which the card never "
                                            "follows: remove it");
        }
        throw std::system_error(error, std::generic_category(), "cannot open " + path);
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        throw folder_refused(EINVAL, folder + "/" + name + " is not a plain file: remove it");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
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
    while (flock(lock_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } lock_closer{lock_fd};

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
    int fd = openat(folder_fd, "card.state", O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) == view_.size) {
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
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + temporary);
    }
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
        init_mutex(&state->access);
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
    held = {this, UINT32_MAX, true};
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

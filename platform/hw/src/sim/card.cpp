#include "sim/card.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "sim/registry.h"
#include "sim/trace.h"

namespace qorl::sim {

namespace {

constexpr uint64_t state_magic = 0x314d4953524f5143ull;
constexpr uint32_t layout_version = 2;
constexpr int user_slots = 64;
constexpr int mutex_slots = 64;
constexpr int fault_slots = 16;
constexpr uint64_t idle_tick_us = 200;

struct accelerator_state {
    int32_t users[user_slots];
};

struct mutex_state {
    uint32_t used;
    char name[124];
    pthread_mutex_t mutex;
};

struct fault_slot {
    uint32_t used;
    qorl_sim_fault fault;
};

uint64_t align(uint64_t value, uint64_t to = 64) {
    return (value + to - 1) / to * to;
}

uint64_t mask_of(uint8_t width) {
    return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
}

uint64_t now_us() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<uint64_t>(time.tv_sec) * 1000000u +
           static_cast<uint64_t>(time.tv_nsec) / 1000u;
}

uint64_t fnv(uint64_t hash, std::string_view text) {
    for (unsigned char c : text) {
        hash = (hash ^ c) * 0x100000001b3ull;
    }
    return hash;
}

void init_mutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// A holder that died leaves the mutex to the next locker, which takes over.
int lock_mutex(pthread_mutex_t* mutex, bool wait) {
    int result = wait ? pthread_mutex_lock(mutex) : pthread_mutex_trylock(mutex);
    if (result == EOWNERDEAD) {
        pthread_mutex_consistent(mutex);
        result = 0;
    }
    return result;
}

int fail(int error) {
    errno = error;
    return -1;
}

// Whether a value is written whole: no bit beyond the field's width.
bool fits(const qorl_hw_register_description& field, uint64_t value) {
    return field.width >= 64 || (value >> field.width) == 0;
}

// Handles outlive their card (a reload), so they live here and only point back.
std::deque<qorl_sim_core>& core_handles() {
    static std::deque<qorl_sim_core> handles;
    return handles;
}
std::mutex core_handles_mutex;

}  // namespace

struct state_header {
    uint64_t magic;
    uint64_t hash;
    uint64_t description_hash;
    uint64_t size;
    uint32_t version;
    uint32_t ready;
    pthread_mutex_t board;
    uint64_t last_tick_us;
};

struct core_state {
    pthread_mutex_t lock;
    uint32_t fault_count;
    uint32_t reserved;
    fault_slot faults[fault_slots];
};

struct ring_state {
    uint64_t head;  // bytes ever written
    uint64_t tail;  // bytes ever read
    uint64_t capacity;
    uint32_t packets;
    uint32_t backpressure;
    uint32_t fifo_errors;
    uint32_t truncated;
    uint32_t errors;
    int32_t fault_error;
    int32_t fault_count;
    uint32_t reserved;
};

struct card::block_rt {
    paged_block block;
    uint64_t pages_offset = 0;
    uint64_t page_bytes = 0;
    uint32_t pages = 0;
    std::vector<uint64_t> window_offsets;
};

struct card::slot_rt {
    model* m = nullptr;
    uint64_t area_offset = 0;
    size_t area_size = 0;
    size_t first_block = 0;
    size_t block_count = 0;
    std::unique_ptr<context_impl> context;
};

struct card::core_rt {
    uint64_t state_offset = 0;
    uint64_t regs_offset = 0;
    uint64_t size = 0;
    std::vector<slot_rt> slots;
    std::vector<block_rt> blocks;
    std::unique_ptr<context_impl> bare;  // for cores without a model
    std::vector<stream_ref> streams;
};

struct card::stream_rt {
    int accelerator = -1;
    bool a2c = false;
    int index = -1;
};

class card::board_guard {
  public:
    explicit board_guard(card& owner) : owner_(owner) {
        int result = lock_mutex(&header().board, true);
        ok_ = result == 0;
        if (!ok_) {
            errno = result;
        }
    }
    ~board_guard() {
        if (ok_) {
            pthread_mutex_unlock(&header().board);
        }
    }
    explicit operator bool() const { return ok_; }

  private:
    state_header& header() { return *reinterpret_cast<state_header*>(owner_.base_); }
    card& owner_;
    bool ok_ = false;
};

class context_impl final : public core_context {
  public:
    context_impl(card& owner, int core, int slot) : card_(owner), core_(core), slot_(slot) {}

    const core_config& config() const override { return card_.board_->configs[core_]; }
    uint64_t get(const qorl_hw_register_description& field) const override {
        return card_.field_get(core_, field);
    }
    void set(const qorl_hw_register_description& field, uint64_t value) override {
        card_.field_set(core_, field, value);
    }
    uint64_t get_page(size_t block, uint32_t page,
                      const qorl_hw_register_description& field) const override {
        int global = global_block(block);
        return global < 0 ? 0 : card_.field_get(core_, field, global, page);
    }
    void set_page(size_t block, uint32_t page, const qorl_hw_register_description& field,
                  uint64_t value) override {
        int global = global_block(block);
        if (global >= 0) {
            card_.field_set(core_, field, value, global, page);
        }
    }
    uint32_t selected_page(size_t block) const override {
        int global = global_block(block);
        return global < 0 ? 0 : card_.selected(card_.cores_[core_], static_cast<size_t>(global));
    }
    void* area() override {
        if (slot_ < 0 || slot().area_size == 0) {
            return nullptr;
        }
        return card_.at(slot().area_offset);
    }
    size_t area_size() const override { return slot_ < 0 ? 0 : slot().area_size; }

    std::vector<core_context*> cores_of_kind(uint16_t hardware_id) override {
        std::vector<core_context*> result;
        for (size_t c = 0; c < card_.cores_.size(); ++c) {
            if (card_.board_->cores[c].descriptor.hardware_id == hardware_id) {
                result.push_back(view_of(static_cast<int>(c)));
            }
        }
        return result;
    }
    core_context* parent() override {
        int parent = card_.board_->cores[core_].parent;
        return parent < 0 ? nullptr : view_of(parent);
    }
    std::vector<core_context*> children() override {
        std::vector<core_context*> result;
        for (int child : card_.board_->cores[core_].children) {
            result.push_back(view_of(child));
        }
        return result;
    }
    std::vector<stream_ref> streams() const override { return card_.cores_[core_].streams; }
    bool push_a2c(const stream_ref& stream, const void* data, size_t size) override {
        ring_state* ring = a2c_ring(stream);
        return ring != nullptr && card_.push(ring, data, size);
    }
    size_t a2c_room(const stream_ref& stream) const override {
        ring_state* ring = a2c_ring(stream);
        if (ring == nullptr) {
            return 0;
        }
        uint64_t used = ring->head - ring->tail;
        uint64_t free = ring->capacity - used;
        return free > 4 ? static_cast<size_t>(free - 4) : 0;
    }
    uint64_t now_ms() const override { return now_us() / 1000u; }

  private:
    const card::slot_rt& slot() const { return card_.cores_[core_].slots[slot_]; }
    int global_block(size_t block) const {
        if (slot_ < 0 || block >= slot().block_count) {
            return -1;
        }
        return static_cast<int>(slot().first_block + block);
    }
    ring_state* a2c_ring(const stream_ref& stream) const {
        if (!stream.a2c) {
            return nullptr;
        }
        int accelerator = card_.board_->cores[core_].accelerator;
        const auto& list = card_.a2c_offsets_[accelerator];
        if (stream.index >= list.size()) {
            return nullptr;
        }
        return card_.ring(accelerator, true, static_cast<int>(stream.index));
    }
    // Another core as a model of the same kind sees it (its own area on a
    // sibling of its kind), else as the first model of that core.
    core_context* view_of(int other) {
        auto& rt = card_.cores_[other];
        bool same_kind = card_.board_->cores[other].descriptor.hardware_id ==
                         card_.board_->cores[core_].descriptor.hardware_id;
        if (same_kind && slot_ >= 0 && static_cast<size_t>(slot_) < rt.slots.size()) {
            return rt.slots[slot_].context.get();
        }
        if (!rt.slots.empty()) {
            return rt.slots.front().context.get();
        }
        return rt.bare.get();
    }

    card& card_;
    int core_;
    int slot_;
};

card::card() = default;

card::~card() {
    if (base_ != nullptr) {
        munmap(base_, size_);
    }
    if (trace_fd_ >= 0) {
        close(trace_fd_);
    }
}

std::shared_ptr<card> card::open() {
    std::shared_ptr<card> result(new card());
    result->board_ = load_board();
    result->build_layout();
    const char* folder = std::getenv("QORL_SIM_STATE");
    if (folder != nullptr && *folder != '\0') {
        result->folder_ = folder;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        result->folder_ = std::string(runtime) + "/qorl-sim";
    } else {
        result->folder_ = "/tmp/qorl-sim-" + std::to_string(getuid());
    }
    result->map_state(false);
    if (const char* trace = std::getenv("QORL_SIM_TRACE"); trace != nullptr && *trace != '\0') {
        result->trace_fd_ = ::open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    std::lock_guard guard(core_handles_mutex);
    for (size_t c = 0; c < result->board_->cores.size(); ++c) {
        core_handles().push_back({result, static_cast<int>(c), result->board_->cores[c].id});
        result->handles_.push_back(&core_handles().back());
    }
    return result;
}

void card::build_layout() {
    const auto& cores = board_->cores;
    cores_.resize(cores.size());
    std::string signature = "layout " + std::to_string(layout_version);
    uint64_t offset = align(sizeof(state_header));
    accelerator_offset_ = offset;
    offset = align(offset + sizeof(accelerator_state) * board_->accelerators.size());
    mutex_offset_ = offset;
    offset = align(offset + sizeof(mutex_state) * mutex_slots);
    for (size_t c = 0; c < cores.size(); ++c) {
        auto& rt = cores_[c];
        const auto& config = board_->configs[c];
        rt.size = cores[c].size;
        rt.state_offset = offset;
        offset = align(offset + sizeof(core_state));
        rt.regs_offset = offset;
        offset = align(offset + rt.size);
        signature += " core " + std::to_string(config.hardware_id) + ":" + std::to_string(rt.size);
        rt.bare = std::make_unique<context_impl>(*this, static_cast<int>(c), -1);
        for (model* m : models_for(config.hardware_id)) {
            slot_rt slot;
            slot.m = m;
            slot.area_size = m->area_size(config);
            slot.area_offset = offset;
            offset = align(offset + slot.area_size);
            slot.first_block = rt.blocks.size();
            for (auto& block : m->paged_blocks(config)) {
                block_rt b;
                b.pages = block.pages == 0 ? 1 : block.pages;
                for (const auto& [first, last] : block.windows) {
                    if (last < first || last >= rt.size) {
                        throw description_error(board_->source + ": core \"" + config.id +
                                                "\" is too small for a paged window of its model");
                    }
                    b.window_offsets.push_back(b.page_bytes);
                    b.page_bytes += last - first + 1;
                }
                if (!valid_field(block.select, rt.size) || !valid_field(block.count, rt.size)) {
                    throw description_error(board_->source + ": core \"" + config.id +
                                            "\" is too small for the page registers of its model");
                }
                b.block = block;
                b.pages_offset = offset;
                offset = align(offset + b.page_bytes * b.pages);
                signature +=
                    " block " + std::to_string(b.pages) + "x" + std::to_string(b.page_bytes);
                rt.blocks.push_back(std::move(b));
            }
            slot.block_count = rt.blocks.size() - slot.first_block;
            signature += " model " + std::to_string(slot.area_size);
            slot.context = std::make_unique<context_impl>(*this, static_cast<int>(c),
                                                          static_cast<int>(rt.slots.size()));
            rt.slots.push_back(std::move(slot));
        }
    }
    a2c_offsets_.resize(board_->accelerators.size());
    c2a_offsets_.resize(board_->accelerators.size());
    for (size_t a = 0; a < board_->accelerators.size(); ++a) {
        const auto& accelerator = board_->accelerators[a];
        for (int pass = 0; pass < 2; ++pass) {
            bool a2c = pass == 0;
            const auto& list = a2c ? accelerator.a2c : accelerator.c2a;
            for (size_t s = 0; s < list.size(); ++s) {
                (a2c ? a2c_offsets_ : c2a_offsets_)[a].push_back(offset);
                offset = align(offset + sizeof(ring_state));
                if (a2c) {
                    offset = align(offset + list[s].size);
                }
                signature +=
                    std::string(" stream ") + (a2c ? "a" : "c") + std::to_string(list[s].size);
                streams_.push_back({static_cast<int>(a), a2c, static_cast<int>(s)});
                if (list[s].core >= 0) {
                    cores_[list[s].core].streams.push_back(
                        {list[s].name, a2c, static_cast<uint32_t>(s)});
                }
            }
        }
    }
    size_ = align(offset, 4096);
    description_hash_ = fnv(0xcbf29ce484222325ull, board_->text);
    hash_ = fnv(description_hash_, signature);
    for (auto& rt : cores_) {
        for (auto& slot : rt.slots) {
            tickers_.emplace_back(slot.m, slot.context.get());
        }
    }
}

void card::map_state(bool recreate) {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) {
        throw std::system_error(error.value(), std::generic_category(),
                                "cannot create the card state folder " + folder_);
    }
    std::string lock_path = folder_ + "/card.lock";
    state_path_ = folder_ + "/card.state";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + lock_path);
    }
    while (flock(lock_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } lock_closer{lock_fd};

    if (!recreate) {
        int fd = ::open(state_path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            struct stat info {};
            if (fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) == size_) {
                void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                if (mapped != MAP_FAILED) {
                    auto* header = static_cast<state_header*>(mapped);
                    if (header->magic == state_magic && header->version == layout_version &&
                        header->hash == hash_ && header->size == size_ && header->ready == 1) {
                        close(fd);
                        base_ = static_cast<uint8_t*>(mapped);
                        return;
                    }
                    munmap(mapped, size_);
                }
            }
            warn_if_other_models(fd);
            close(fd);
        }
    }
    // A fresh file replaces the old one only once complete, so no process
    // ever maps a half-made card.
    std::string temporary = state_path_ + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + temporary);
    }
    if (ftruncate(fd, static_cast<off_t>(size_)) != 0) {
        int saved = errno;
        close(fd);
        unlink(temporary.c_str());
        throw std::system_error(saved, std::generic_category(), "cannot size " + temporary);
    }
    void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int saved = errno;
    close(fd);
    if (mapped == MAP_FAILED) {
        unlink(temporary.c_str());
        throw std::system_error(saved, std::generic_category(), "cannot map " + temporary);
    }
    uint8_t* previous = base_;
    base_ = static_cast<uint8_t*>(mapped);
    initialise_state(base_);
    if (rename(temporary.c_str(), state_path_.c_str()) != 0) {
        saved = errno;
        unlink(temporary.c_str());
        munmap(base_, size_);
        base_ = previous;
        throw std::system_error(saved, std::generic_category(), "cannot install " + state_path_);
    }
    if (previous != nullptr) {
        munmap(previous, size_);
    }
}

// The same description with another layout: a program whose models differ
// from this one's (a test program's own model) made the card. Both cannot
// share it, so say why the card starts afresh.
void card::warn_if_other_models(int fd) {
    state_header header{};
    if (pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
        header.magic == state_magic && header.version == layout_version && header.ready == 1 &&
        header.description_hash == description_hash_ && header.hash != hash_) {
        std::fprintf(stderr,
                     "qorl-hw: %s was made by a program with other core models; "
                     "making the card anew\n",
                     state_path_.c_str());
    }
}

void card::initialise_state(uint8_t* base) {
    auto* header = reinterpret_cast<state_header*>(base);
    header->magic = state_magic;
    header->version = layout_version;
    header->size = size_;
    header->hash = hash_;
    header->description_hash = description_hash_;
    init_mutex(&header->board);
    auto* mutexes = reinterpret_cast<mutex_state*>(base + mutex_offset_);
    for (int m = 0; m < mutex_slots; ++m) {
        init_mutex(&mutexes[m].mutex);
    }
    for (auto& rt : cores_) {
        init_mutex(&reinterpret_cast<core_state*>(base + rt.state_offset)->lock);
    }
    for (size_t a = 0; a < board_->accelerators.size(); ++a) {
        for (size_t s = 0; s < a2c_offsets_[a].size(); ++s) {
            reinterpret_cast<ring_state*>(base + a2c_offsets_[a][s])->capacity =
                board_->accelerators[a].a2c[s].size;
        }
    }
    for (size_t c = 0; c < cores_.size(); ++c) {
        init_core(base, static_cast<int>(c));
    }
    header->last_tick_us = now_us();
    __atomic_store_n(&header->ready, 1u, __ATOMIC_RELEASE);
}

void card::init_core(uint8_t*, int core) {
    for (auto& slot : cores_[core].slots) {
        slot.m->init(*slot.context);
    }
    for (const auto& item : board_->init[core]) {
        field_set(core, item.field, item.value);
    }
}

void card::tick() {
    auto* header = reinterpret_cast<state_header*>(base_);
    if (tickers_.empty()) {
        return;
    }
    __atomic_store_n(&header->last_tick_us, now_us(), __ATOMIC_RELAXED);
    for (auto& [m, context] : tickers_) {
        m->tick(*context);
    }
}

bool card::check_core(int core) const {
    return core >= 0 && static_cast<size_t>(core) < cores_.size();
}

bool card::check_field(int core, const qorl_hw_register_description& field) const {
    return check_core(core) && valid_field(field, cores_[core].size);
}

bool card::check_page_field(int core, size_t block,
                            const qorl_hw_register_description& field) const {
    return check_field(core, field) && block < cores_[core].blocks.size();
}

uint32_t card::selected(const core_rt& rt, size_t block) {
    const auto& select = rt.blocks[block].block.select;
    uint64_t raw = 0;
    std::memcpy(&raw, at(rt.regs_offset + select.address), (select.low + select.width + 7u) / 8u);
    uint64_t page = (raw >> select.low) & mask_of(select.width);
    return page > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(page);
}

uint8_t* card::byte(const core_rt& rt, uint64_t address, int block, uint32_t page,
                    uint8_t& scratch) {
    for (size_t b = 0; b < rt.blocks.size(); ++b) {
        const auto& blk = rt.blocks[b];
        for (size_t w = 0; w < blk.block.windows.size(); ++w) {
            const auto& [first, last] = blk.block.windows[w];
            if (address < first || address > last) {
                continue;
            }
            uint32_t p = static_cast<int>(b) == block ? page : selected(rt, b);
            if (p >= blk.pages) {
                scratch = 0;
                return &scratch;  // no such page: reads 0, writes vanish
            }
            return at(blk.pages_offset + p * blk.page_bytes + blk.window_offsets[w] +
                      (address - first));
        }
    }
    return at(rt.regs_offset + address);
}

uint64_t card::field_get(int core, const qorl_hw_register_description& field, int block,
                         uint32_t page) {
    const auto& rt = cores_[core];
    if (!valid_field(field, rt.size)) {
        return 0;
    }
    unsigned bytes = (field.low + field.width + 7u) / 8u;
    uint64_t raw = 0;
    if (rt.blocks.empty()) {
        std::memcpy(&raw, at(rt.regs_offset + field.address), bytes);
    } else {
        for (unsigned i = 0; i < bytes; ++i) {
            uint8_t scratch = 0;
            raw |= uint64_t{*byte(rt, field.address + i, block, page, scratch)} << (8 * i);
        }
    }
    return (raw >> field.low) & mask_of(field.width);
}

void card::field_set(int core, const qorl_hw_register_description& field, uint64_t value, int block,
                     uint32_t page) {
    const auto& rt = cores_[core];
    if (!valid_field(field, rt.size)) {
        return;
    }
    unsigned bytes = (field.low + field.width + 7u) / 8u;
    uint64_t mask = mask_of(field.width) << field.low;
    uint64_t bits = (value & mask_of(field.width)) << field.low;
    if (rt.blocks.empty()) {
        uint8_t* target = at(rt.regs_offset + field.address);
        uint64_t raw = 0;
        std::memcpy(&raw, target, bytes);
        raw = (raw & ~mask) | bits;
        std::memcpy(target, &raw, bytes);
        return;
    }
    for (unsigned i = 0; i < bytes; ++i) {
        uint8_t scratch = 0;
        uint8_t* target = byte(rt, field.address + i, block, page, scratch);
        uint8_t byte_mask = static_cast<uint8_t>(mask >> (8 * i));
        *target = static_cast<uint8_t>((*target & ~byte_mask) | ((bits >> (8 * i)) & byte_mask));
    }
}

int card::take_fault(int core, int kind, const qorl_hw_register_description* field) {
    auto* state = reinterpret_cast<core_state*>(at(cores_[core].state_offset));
    if (__atomic_load_n(&state->fault_count, __ATOMIC_RELAXED) == 0) {
        return 0;
    }
    for (auto& slot : state->faults) {
        if (slot.used == 0 || slot.fault.kind != kind) {
            continue;
        }
        if (field != nullptr && !overlaps(*field, slot.fault.field)) {
            continue;
        }
        int error = slot.fault.error;
        if (slot.fault.count > 0 && --slot.fault.count == 0) {
            slot.used = 0;
            __atomic_fetch_sub(&state->fault_count, 1u, __ATOMIC_RELAXED);
        }
        return error;
    }
    return 0;
}

void card::apply_held_fields(int core) {
    auto* state = reinterpret_cast<core_state*>(at(cores_[core].state_offset));
    if (__atomic_load_n(&state->fault_count, __ATOMIC_RELAXED) == 0) {
        return;
    }
    for (auto& slot : state->faults) {
        if (slot.used == 0 || slot.fault.kind != QORL_SIM_FAULT_HOLD_FIELD) {
            continue;
        }
        field_set(core, slot.fault.field, slot.fault.value);
        if (slot.fault.count > 0 && --slot.fault.count == 0) {
            slot.used = 0;
            __atomic_fetch_sub(&state->fault_count, 1u, __ATOMIC_RELAXED);
        }
    }
}

void card::trace(char kind, int core, const qorl_hw_register_description* field, uint64_t value) {
    bool capturing = trace_capturing();
    if (trace_fd_ < 0 && !capturing) {
        return;
    }
    char line[512];
    int length;
    const char* id = board_->cores[core].id.c_str();
    if (field != nullptr) {
        length =
            std::snprintf(line, sizeof line, "%c %s 0x%" PRIx64 " %u %u 0x%" PRIx64 "\n", kind, id,
                          field->address, unsigned{field->low}, unsigned{field->width}, value);
    } else {
        length = std::snprintf(line, sizeof line, "%c %s\n", kind, id);
    }
    if (length < 0) {
        return;
    }
    size_t size = std::min(static_cast<size_t>(length), sizeof line - 1);
    if (trace_fd_ >= 0) {
        ssize_t ignored = ::write(trace_fd_, line, size);
        (void)ignored;
    }
    if (capturing) {
        trace_capture(std::string_view(line, size));
    }
}

int card::read(int core, const qorl_hw_register_description& field, uint64_t& value) {
    if (!check_field(core, field)) {
        return fail(EINVAL);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    tick();
    if (int error = take_fault(core, QORL_SIM_FAULT_READ, &field)) {
        return fail(error);
    }
    uint64_t result = field_get(core, field);
    for (auto& slot : cores_[core].slots) {
        if (auto live = slot.m->on_read(*slot.context, field)) {
            result = *live & mask_of(field.width);
            break;
        }
    }
    trace('R', core, &field, result);
    value = result;
    return 0;
}

int card::write(int core, const qorl_hw_register_description& field, uint64_t value) {
    if (!check_field(core, field)) {
        return fail(EINVAL);
    }
    if (!fits(field, value)) {
        return fail(ERANGE);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    tick();
    if (int error = take_fault(core, QORL_SIM_FAULT_WRITE, &field)) {
        return fail(error);
    }
    field_set(core, field, value);
    for (auto& slot : cores_[core].slots) {
        slot.m->on_write(*slot.context, field, value);
    }
    apply_held_fields(core);
    trace('W', core, &field, value);
    return 0;
}

int card::lock_core(int core, bool wait) {
    if (!check_core(core)) {
        return fail(EINVAL);
    }
    auto* state = reinterpret_cast<core_state*>(at(cores_[core].state_offset));
    if (__atomic_load_n(&state->fault_count, __ATOMIC_RELAXED) != 0) {
        board_guard guard(*this);
        if (!guard) {
            return -1;
        }
        int error = take_fault(core, wait ? QORL_SIM_FAULT_LOCK : QORL_SIM_FAULT_TRY_LOCK, nullptr);
        if (error != 0) {
            return fail(error);
        }
    }
    int result = lock_mutex(&state->lock, wait);
    if (result != 0) {
        return fail(result);
    }
    trace(wait ? 'L' : 'T', core, nullptr, 0);
    return 0;
}

int card::unlock_core(int core) {
    if (!check_core(core)) {
        return fail(EINVAL);
    }
    auto* state = reinterpret_cast<core_state*>(at(cores_[core].state_offset));
    if (__atomic_load_n(&state->fault_count, __ATOMIC_RELAXED) != 0) {
        board_guard guard(*this);
        if (!guard) {
            return -1;
        }
        if (int error = take_fault(core, QORL_SIM_FAULT_UNLOCK, nullptr)) {
            return fail(error);
        }
    }
    int result = pthread_mutex_unlock(&state->lock);
    if (result != 0) {
        return fail(result);
    }
    trace('U', core, nullptr, 0);
    return 0;
}

int card::reset_core(int core) {
    if (!check_core(core)) {
        return fail(EINVAL);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    tick();
    if (int error = take_fault(core, QORL_SIM_FAULT_RESET, nullptr)) {
        return fail(error);
    }
    for (auto& slot : cores_[core].slots) {
        slot.m->on_reset(*slot.context);
    }
    trace('X', core, nullptr, 0);
    return 0;
}

int card::open_accelerator(int accelerator) {
    pthread_mutex_lock(&open_mutex_);
    open_counts_.resize(board_->accelerators.size());
    bool first = open_counts_[accelerator]++ == 0;
    pthread_mutex_unlock(&open_mutex_);
    if (!first) {
        return 0;
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    auto& users = reinterpret_cast<accelerator_state*>(at(accelerator_offset_))[accelerator].users;
    int32_t self = getpid();
    int32_t* free_slot = nullptr;
    for (auto& user : users) {
        if (user == self) {
            return 0;
        }
        if (user == 0 && free_slot == nullptr) {
            free_slot = &user;
        }
    }
    if (free_slot == nullptr) {
        // Make room from processes that died without closing.
        for (auto& user : users) {
            if (kill(user, 0) != 0 && errno == ESRCH) {
                user = 0;
                free_slot = free_slot == nullptr ? &user : free_slot;
            }
        }
    }
    if (free_slot != nullptr) {
        *free_slot = self;
    }
    return 0;
}

void card::close_accelerator(int accelerator) {
    pthread_mutex_lock(&open_mutex_);
    open_counts_.resize(board_->accelerators.size());
    bool last = open_counts_[accelerator] > 0 && --open_counts_[accelerator] == 0;
    pthread_mutex_unlock(&open_mutex_);
    if (!last) {
        return;
    }
    board_guard guard(*this);
    if (!guard) {
        return;
    }
    auto& users = reinterpret_cast<accelerator_state*>(at(accelerator_offset_))[accelerator].users;
    for (auto& user : users) {
        if (user == getpid()) {
            user = 0;
        }
    }
}

int card::count_users(int accelerator) {
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    auto& users = reinterpret_cast<accelerator_state*>(at(accelerator_offset_))[accelerator].users;
    int count = 0;
    int32_t self = getpid();
    for (auto& user : users) {
        if (user == 0 || user == self) {
            continue;
        }
        if (kill(user, 0) != 0 && errno == ESRCH) {
            user = 0;
            continue;
        }
        ++count;
    }
    return count;
}

int card::reset_accelerator(int accelerator) {
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    for (size_t c = 0; c < cores_.size(); ++c) {
        if (board_->cores[c].accelerator != accelerator) {
            continue;
        }
        auto& rt = cores_[c];
        std::memset(at(rt.regs_offset), 0, rt.size);
        for (auto& block : rt.blocks) {
            std::memset(at(block.pages_offset), 0, block.page_bytes * block.pages);
        }
    }
    for (uint64_t offset : a2c_offsets_[accelerator]) {
        auto* ring = reinterpret_cast<ring_state*>(at(offset));
        uint64_t capacity = ring->capacity;
        std::memset(ring, 0, sizeof *ring);
        ring->capacity = capacity;
    }
    for (size_t c = 0; c < cores_.size(); ++c) {
        if (board_->cores[c].accelerator == accelerator) {
            init_core(base_, static_cast<int>(c));
        }
    }
    return 0;
}

ring_state* card::ring(int accelerator, bool a2c, int index) const {
    return reinterpret_cast<ring_state*>(
        at((a2c ? a2c_offsets_ : c2a_offsets_)[accelerator][index]));
}

bool card::push(ring_state* ring, const void* data, size_t size) {
    uint64_t used = ring->head - ring->tail;
    if (size > UINT32_MAX || size + 4 > ring->capacity - used) {
        ++ring->backpressure;
        return false;
    }
    auto* storage = reinterpret_cast<uint8_t*>(ring) + align(sizeof(ring_state));
    auto put = [&](uint64_t position, const void* bytes, size_t count) {
        uint64_t at_ring = position % ring->capacity;
        size_t first = static_cast<size_t>(std::min<uint64_t>(count, ring->capacity - at_ring));
        std::memcpy(storage + at_ring, bytes, first);
        std::memcpy(storage, static_cast<const uint8_t*>(bytes) + first, count - first);
    };
    uint32_t length = static_cast<uint32_t>(size);
    put(ring->head, &length, 4);
    if (size > 0) {
        put(ring->head + 4, data, size);
    }
    ++ring->packets;
    __atomic_store_n(&ring->head, ring->head + 4 + size, __ATOMIC_RELEASE);
    return true;
}

int card::send(int accelerator, int c2a, const qorl_hw_io_vec* vector, size_t count) {
    const auto& info = board_->accelerators[accelerator].c2a[c2a];
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (vector[i].data == nullptr && vector[i].size != 0) {
            return fail(EINVAL);
        }
        total += vector[i].size;
    }
    if (total > info.mtu) {
        return fail(EMSGSIZE);
    }
    thread_local std::vector<uint8_t> message;
    message.clear();
    for (size_t i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const uint8_t*>(vector[i].data);
        message.insert(message.end(), bytes, bytes + vector[i].size);
    }
    ring_state* state = ring(accelerator, false, c2a);
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    tick();
    if (state->fault_count != 0) {
        int error = state->fault_error;
        if (state->fault_count > 0) {
            --state->fault_count;
        }
        return fail(error);
    }
    if (info.loopback >= 0) {
        if (!push(ring(accelerator, true, info.loopback), message.data(), message.size())) {
            return fail(EAGAIN);
        }
    } else if (info.core >= 0) {
        stream_ref ref{info.name, false, static_cast<uint32_t>(c2a)};
        for (auto& slot : cores_[info.core].slots) {
            if (int error = slot.m->on_c2a(*slot.context, ref, message.data(), message.size())) {
                ++state->errors;
                return fail(error);
            }
        }
    }
    ++state->packets;
    return 0;
}

int card::take(int accelerator, int a2c, std::vector<uint8_t>& out) {
    ring_state* state = ring(accelerator, true, a2c);
    auto* header = reinterpret_cast<state_header*>(base_);
    // An empty stream is polled in a busy loop: answer from the counters,
    // and run the models only now and then.
    if (__atomic_load_n(&state->head, __ATOMIC_ACQUIRE) ==
            __atomic_load_n(&state->tail, __ATOMIC_RELAXED) &&
        (tickers_.empty() ||
         now_us() - __atomic_load_n(&header->last_tick_us, __ATOMIC_RELAXED) < idle_tick_us)) {
        return 0;
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    tick();
    auto* storage = reinterpret_cast<uint8_t*>(state) + align(sizeof(ring_state));
    auto get = [&](uint64_t position, void* bytes, size_t count) {
        uint64_t at_ring = position % state->capacity;
        size_t first = static_cast<size_t>(std::min<uint64_t>(count, state->capacity - at_ring));
        std::memcpy(bytes, storage + at_ring, first);
        std::memcpy(static_cast<uint8_t*>(bytes) + first, storage, count - first);
    };
    int messages = 0;
    uint64_t tail = state->tail;
    while (tail != state->head) {
        uint32_t length = 0;
        get(tail, &length, 4);
        size_t at_out = out.size();
        out.resize(at_out + 4 + length);
        std::memcpy(out.data() + at_out, &length, 4);
        get(tail + 4, out.data() + at_out + 4, length);
        tail += 4 + length;
        ++messages;
    }
    __atomic_store_n(&state->tail, tail, __ATOMIC_RELEASE);
    return messages;
}

int card::a2c_counters(int accelerator, int a2c, hw::stream_counters& counters) {
    ring_state* state = ring(accelerator, true, a2c);
    counters.packets = __atomic_load_n(&state->packets, __ATOMIC_RELAXED);
    counters.backpressure = __atomic_load_n(&state->backpressure, __ATOMIC_RELAXED);
    counters.fifo_errors = __atomic_load_n(&state->fifo_errors, __ATOMIC_RELAXED);
    counters.truncated = __atomic_load_n(&state->truncated, __ATOMIC_RELAXED);
    counters.errors = __atomic_load_n(&state->errors, __ATOMIC_RELAXED);
    return 0;
}

int card::mutex_open(const char* name) {
    if (name == nullptr || *name == '\0') {
        return fail(EINVAL);
    }
    if (std::strlen(name) >= sizeof(mutex_state::name)) {
        return fail(ENAMETOOLONG);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    auto* mutexes = reinterpret_cast<mutex_state*>(at(mutex_offset_));
    int free_slot = -1;
    for (int m = 0; m < mutex_slots; ++m) {
        if (mutexes[m].used != 0 && std::strcmp(mutexes[m].name, name) == 0) {
            return m;
        }
        if (mutexes[m].used == 0 && free_slot < 0) {
            free_slot = m;
        }
    }
    if (free_slot < 0) {
        return fail(ENOSPC);
    }
    mutexes[free_slot].used = 1;
    std::strcpy(mutexes[free_slot].name, name);
    return free_slot;
}

int card::mutex_lock(int slot, bool wait) {
    auto* mutexes = reinterpret_cast<mutex_state*>(at(mutex_offset_));
    int result = lock_mutex(&mutexes[slot].mutex, wait);
    return result == 0 ? 0 : fail(result);
}

int card::mutex_unlock(int slot) {
    auto* mutexes = reinterpret_cast<mutex_state*>(at(mutex_offset_));
    int result = pthread_mutex_unlock(&mutexes[slot].mutex);
    return result == 0 ? 0 : fail(result);
}

qorl_sim_core* card::find_core(const std::string& id) {
    std::string wanted = id;
    int accelerator = -1;
    if (auto colon = id.find(':'); colon != std::string::npos) {
        for (size_t a = 0; a < board_->accelerators.size(); ++a) {
            if (board_->accelerators[a].name == id.substr(0, colon)) {
                accelerator = static_cast<int>(a);
            }
        }
        if (accelerator < 0) {
            errno = ESRCH;
            return nullptr;
        }
        wanted = id.substr(colon + 1);
    }
    for (size_t c = 0; c < board_->cores.size(); ++c) {
        if (board_->cores[c].id == wanted &&
            (accelerator < 0 || board_->cores[c].accelerator == accelerator)) {
            return handles_[c];
        }
    }
    errno = ESRCH;
    return nullptr;
}

qorl_sim_core* card::core_handle(int core) {
    if (!check_core(core)) {
        errno = ESRCH;
        return nullptr;
    }
    return handles_[core];
}

int card::peek(int core, const qorl_hw_register_description& field, uint64_t& value) {
    if (!check_field(core, field)) {
        return fail(EINVAL);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    value = field_get(core, field);
    return 0;
}

int card::poke(int core, const qorl_hw_register_description& field, uint64_t value) {
    if (!check_field(core, field)) {
        return fail(EINVAL);
    }
    if (!fits(field, value)) {
        return fail(ERANGE);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    field_set(core, field, value);
    return 0;
}

int card::peek_page(int core, size_t block, uint32_t page,
                    const qorl_hw_register_description& field, uint64_t& value) {
    if (!check_page_field(core, block, field)) {
        return fail(EINVAL);
    }
    if (page >= cores_[core].blocks[block].pages) {
        return fail(ERANGE);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    value = field_get(core, field, static_cast<int>(block), page);
    return 0;
}

int card::poke_page(int core, size_t block, uint32_t page,
                    const qorl_hw_register_description& field, uint64_t value) {
    if (!check_page_field(core, block, field)) {
        return fail(EINVAL);
    }
    if (page >= cores_[core].blocks[block].pages || !fits(field, value)) {
        return fail(ERANGE);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    field_set(core, field, value, static_cast<int>(block), page);
    return 0;
}

std::optional<std::string> card::control(int core, const std::string& request) {
    if (!check_core(core)) {
        errno = EINVAL;
        return std::nullopt;
    }
    board_guard guard(*this);
    if (!guard) {
        return std::nullopt;
    }
    tick();
    for (auto& slot : cores_[core].slots) {
        if (auto reply = slot.m->control(*slot.context, request)) {
            return reply;
        }
    }
    errno = ENOSYS;
    return std::nullopt;
}

int card::fault_add(int core, const qorl_sim_fault& fault) {
    if (!check_core(core) || fault.kind < QORL_SIM_FAULT_READ ||
        fault.kind > QORL_SIM_FAULT_HOLD_FIELD || fault.count == 0 || fault.count < -1) {
        return fail(EINVAL);
    }
    bool has_field = fault.kind == QORL_SIM_FAULT_READ || fault.kind == QORL_SIM_FAULT_WRITE ||
                     fault.kind == QORL_SIM_FAULT_HOLD_FIELD;
    if (has_field && !valid_field(fault.field, cores_[core].size)) {
        return fail(EINVAL);
    }
    if (fault.kind == QORL_SIM_FAULT_HOLD_FIELD && !fits(fault.field, fault.value)) {
        return fail(ERANGE);
    }
    if (fault.kind != QORL_SIM_FAULT_HOLD_FIELD && fault.error <= 0) {
        return fail(EINVAL);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    auto* state = reinterpret_cast<core_state*>(at(cores_[core].state_offset));
    for (auto& slot : state->faults) {
        if (slot.used == 0) {
            slot.used = 1;
            slot.fault = fault;
            __atomic_fetch_add(&state->fault_count, 1u, __ATOMIC_RELAXED);
            return 0;
        }
    }
    return fail(ENOSPC);
}

int card::fault_clear(int core) {
    if (!check_core(core)) {
        return fail(EINVAL);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    auto* state = reinterpret_cast<core_state*>(at(cores_[core].state_offset));
    for (auto& slot : state->faults) {
        slot.used = 0;
    }
    __atomic_store_n(&state->fault_count, 0u, __ATOMIC_RELAXED);
    return 0;
}

const card::stream_rt* card::stream_by_name(const std::string& name, bool a2c) const {
    for (const auto& stream : streams_) {
        const auto& accelerator = board_->accelerators[stream.accelerator];
        const auto& info = a2c ? accelerator.a2c : accelerator.c2a;
        if (stream.a2c == a2c && info[stream.index].name == name) {
            return &stream;
        }
    }
    return nullptr;
}

int card::stream_fault(const std::string& name, int error, int count) {
    const auto* stream = stream_by_name(name, false);
    if (stream == nullptr) {
        return fail(ESRCH);
    }
    if (count < -1 || (error <= 0 && count != 0)) {
        return fail(EINVAL);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    ring_state* state = ring(stream->accelerator, false, stream->index);
    state->fault_error = error;
    state->fault_count = count;
    return 0;
}

int card::stream_push(const std::string& name, const void* data, size_t size) {
    const auto* stream = stream_by_name(name, true);
    if (stream == nullptr) {
        return fail(ESRCH);
    }
    if (data == nullptr && size != 0) {
        return fail(EINVAL);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    if (!push(ring(stream->accelerator, true, stream->index), data, size)) {
        return fail(EAGAIN);
    }
    return 0;
}

int card::stream_depth(const std::string& name) {
    const auto* stream = stream_by_name(name, true);
    if (stream == nullptr) {
        return fail(ESRCH);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    ring_state* state = ring(stream->accelerator, true, stream->index);
    auto* storage = reinterpret_cast<uint8_t*>(state) + align(sizeof(ring_state));
    int depth = 0;
    for (uint64_t position = state->tail; position != state->head; ++depth) {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) {
            length |= uint32_t{storage[(position + i) % state->capacity]} << (8 * i);
        }
        position += 4 + length;
    }
    return depth;
}

int card::reset_state() {
    try {
        map_state(true);
    } catch (const std::system_error& error) {
        errno = error.code().value();
        return -1;
    }
    return 0;
}

}  // namespace qorl::sim

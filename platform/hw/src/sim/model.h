// Behavioural models of the simulated card's cores.
//
// A model is registered by hardware identifier and reacts to register accesses
// of every core of that kind. Models are written from the cores' register maps,
// the hardware's side of the contract. Everything a model keeps lives in the
// card's shared state (registers, pages, its own area), never in the model
// object, so that it survives between processes as a real card's does.
//
// Every hook runs with its core's group locked (the cores its models reach,
// see model::reaches): a model never takes locks itself.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "qorl/hw/hw.h"
#include "sim/control_requests.h"

namespace qorl::sim {

// Whether two fields share a bit: a write reaches every field it overlaps.
inline bool overlaps(const qorl_hw_register_description& a, const qorl_hw_register_description& b) {
    const uint64_t a_first = a.address * 8 + a.low;
    const uint64_t b_first = b.address * 8 + b.low;
    return a_first < b_first + b.width && b_first < a_first + a.width;
}

inline uint64_t mask_of(uint8_t width) {
    return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
}

// A field of 1 to 64 bits that lies inside a core of core_size bytes.
inline bool valid_field(const qorl_hw_register_description& field, uint64_t core_size) {
    if (field.width < 1 || field.width > 64 || field.low + field.width > 64) {
        return false;
    }
    const uint64_t bytes = (field.low + field.width + 7u) / 8u;
    return field.address < core_size && bytes <= core_size - field.address;
}

// A block of registers with one set per page (interface, session, section...).
// Accesses to a window reach the page that the select register names.
struct paged_block {
    qorl_hw_register_description count;  // read-only: number of pages
    qorl_hw_register_description select;
    std::optional<qorl_hw_register_description> flag;    // set to 1 by a page change
    std::vector<std::pair<uint64_t, uint64_t>> windows;  // [first, last] byte addresses
    uint32_t pages = 0;                                  // storage to reserve
};

// Static facts of one core, as the board description gives them.
struct core_config {
    std::string id;  // "id" in the description, or a generated path
    uint16_t hardware_id = 0;
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t revision = 0;
    uint64_t base = 0;
    uint64_t size = 0;
    const rapidjson::Value* params = nullptr;  // "params" object, may be null

    // Parameter helpers: the default when absent or of another type.
    uint64_t param(std::string_view name, uint64_t fallback) const;
    std::string param_text(std::string_view name, std::string_view fallback) const;
};

class core_context;

// ---- What a model declares ----

// A member of the core's "params" that a model reads. The board loader
// refuses a member that no model of the core declares, a number wider than
// its width, and a value of the other kind (a text for a number or the
// reverse), naming the file and the core.
struct parameter {
    const char* name;
    uint8_t width;  // bits of a number, or text_parameter
};
inline constexpr uint8_t text_parameter = 0;

// How a reset value follows its parameter.
enum class reset_sense : uint8_t {
    as_is,     // the parameter's value, which fits the field
    inverted,  // a disable flag: 1 when the parameter (a switch, 0 or 1) is 0
};
inline constexpr reset_sense as_is = reset_sense::as_is;
inline constexpr reset_sense inverted = reset_sense::inverted;

// One row of a model's reset values: the field, the parameter that may set it
// (nullptr: none) and its default. The field's width is the parameter's, so
// the loader's check replaces hand masks.
struct reset_value {
    qorl_hw_register_description field;
    const char* parameter;
    uint64_t fallback;
    reset_sense sense = as_is;
};

// The parameters that rows read: as wide as the field, 1 bit when inverted.
std::vector<parameter> parameters_of(std::span<const reset_value> rows);
// Sets each row's field from its parameter or default.
void apply_resets(core_context& context, std::span<const reset_value> rows);

// The kind of stack a core is, for the loader's stream checks.
enum class stack_kind : uint8_t { none, tcp, udp };

// Other cores whose state (registers, pages, area) a model's hooks touch.
// Accesses to cores that reach each other wait for each other; all others
// run side by side in any number of processes. Configuration (config()),
// streams and wakes of other cores need no reach.
enum class reach_scope : uint8_t {
    parent,   // the parent and every core below it (siblings and theirs)
    subtree,  // every core below this one
    card,     // any core of the card, in every accelerator
};
struct reach {
    reach_scope scope;
    std::vector<uint16_t> kinds;  // only cores of these hardware ids; empty: all
};

// One stream as a model sees it.
struct stream_ref {
    std::string name;
    bool a2c = false;
    uint32_t index = 0;  // position among the accelerator's streams of that direction
    uint32_t mtu = 0;    // the largest message it carries
};

class model {
  public:
    virtual ~model() = default;

    // Register maps this model serves must fit the core; the loader refuses a
    // description whose core is smaller than this.
    virtual uint64_t minimum_size(const core_config&) const { return 0; }
    // Bytes of shared state reserved for the model's own tables.
    virtual size_t area_size(const core_config&) const { return 0; }
    // How many bytes at the start of the area are reserved on disk when the
    // state is made (all by default). The rest stays sparse (a large image
    // mostly never written): the model reads it with core_context::read_sparse
    // and reserves what it is about to write with core_context::reserve, since
    // touching a hole of it through the mapping on a full disk ends the process
    // with SIGBUS (on tmpfs a read takes a page too).
    virtual size_t area_reserved(const core_config&) const { return SIZE_MAX; }
    // Paged blocks of the core.
    virtual std::vector<paged_block> paged_blocks(const core_config&) const { return {}; }
    // The register map: every field a driver may read or write, each exactly
    // as the map gives it (the paging registers of the blocks are added).
    // Strict mode refuses any other access to a core whose models declare a
    // map; a core whose models declare none stays plain storage.
    virtual std::vector<qorl_hw_register_description> fields(const core_config&) const {
        return {};
    }
    // The description's parameters this model reads.
    virtual std::vector<parameter> parameters(const core_config&) const { return {}; }
    // Version of what the model keeps in the card's state (its area, the
    // meaning of its registers and pages): raise it on every change of these,
    // above all at equal size, so that an older state file is made anew
    // rather than read as new.
    virtual uint32_t state_version() const { return 1; }
    // Whether the core is a TCP or UDP stack (its streams are named after it).
    virtual stack_kind stack() const { return stack_kind::none; }
    // The other cores the hooks touch: none for a model that keeps to its
    // own core. By default any core, so that the whole card is one group.
    // Strict mode ends a program whose model touches a core beyond its reach.
    virtual std::vector<reach> reaches(const core_config&) const {
        return {{reach_scope::card, {}}};
    }

    // Once, when the card's state is created or reset: reset values.
    virtual void init(core_context&) {}
    // After a write has stored its field's bits (the start bits of commands).
    virtual void on_write(core_context&, const qorl_hw_register_description&, uint64_t) {}
    // Before a read: a live value for the field, or nullopt for the stored one.
    // A model that may answer says so in answers_reads: a core that none of
    // its models answers is read without its group's lock, and strict mode
    // ends a program whose model answers a read it did not say it would.
    virtual bool answers_reads() const { return false; }
    virtual std::optional<uint64_t> on_read(core_context&, const qorl_hw_register_description&) {
        return std::nullopt;
    }
    // A message sent on a c2a stream that this core serves. 0, or an errno
    // (EAGAIN: the sender may try again).
    virtual int on_c2a(core_context&, const stream_ref&, const void*, size_t) { return 0; }
    // After a drain of one of its c2a streams handed it messages (with the
    // group still locked): work the messages left for the end of the batch.
    virtual void after_c2a(core_context&) {}
    // Timers and queued deliveries: when a wake this core asked for is due
    // (core_context::wake_at), once per wake; a model asks again for what is
    // still to do. Every model of the woken core ticks.
    virtual void tick(core_context&) {}
    // In the card process: a kernel socket another process handed over
    // (core_context::hand_to_card), with the group locked. The model owns fd.
    virtual void on_socket(core_context&, int fd, const void*, size_t) { close(fd); }
    // A model that ticks on every access of the card instead (each access
    // then pays for it).
    virtual bool ticks_always() const { return false; }
    // A core reset (qorl_hw_core_reset).
    virtual void on_reset(core_context& context) { init(context); }
    // Its test and control requests in text (qorl_sim_model_control,
    // qorl-sim control): one row a word, which run_request dispatches
    // (control_requests.h).
    virtual std::vector<control_request> requests(const core_config&) const { return {}; }
};

// What a run of a process's work says (core_context::every_tick): done, or
// to run again; and, of one that found nothing to do, until when it finds
// nothing: the ticks until then may pass it by.
class work_result {
  public:
    // Done: the work's function is let go before its group is.
    static constexpr work_result done() { return {false, 0}; }
    // Runs again at the next tick.
    static constexpr work_result again() { return {true, 0}; }
    // Runs again from until_us (now_us clock), or once a holder of its
    // group's lock has come (what it may be quiet about: every_tick); 0, or
    // a time that has come, is again().
    static constexpr work_result quiet_until(uint64_t until_us) { return {true, until_us}; }

    constexpr bool runs_again() const { return again_; }
    constexpr uint64_t quiet_until_us() const { return quiet_until_us_; }  // 0: not quiet

  private:
    constexpr work_result(bool again, uint64_t quiet_until_us)
        : quiet_until_us_(quiet_until_us), again_(again) {}
    uint64_t quiet_until_us_;
    bool again_;
};

// What a hook may do with its core. Accesses here bypass fault injection and
// the trace: they are the hardware's own.
class core_context {
  public:
    virtual ~core_context() = default;

    virtual const core_config& config() const = 0;

    // Register image; windows of paged blocks reach the selected page.
    virtual uint64_t get(const qorl_hw_register_description&) const = 0;
    virtual void set(const qorl_hw_register_description&, uint64_t) = 0;
    uint64_t get(uint64_t address, uint8_t low, uint8_t width) const {
        return get(qorl_hw_register_description{address, low, width});
    }
    void set(uint64_t address, uint8_t low, uint8_t width, uint64_t value) {
        set(qorl_hw_register_description{address, low, width}, value);
    }

    // A given page of a block, whatever is selected (block: index in the
    // model's paged_blocks list).
    virtual uint64_t get_page(size_t block, uint32_t page,
                              const qorl_hw_register_description&) const = 0;
    virtual void set_page(size_t block, uint32_t page, const qorl_hw_register_description&,
                          uint64_t) = 0;
    virtual uint32_t selected_page(size_t block) const = 0;
    // Where the bytes of addresses first..last lie in every page of a block:
    // the first page's byte of first, the distance between pages and the
    // number of pages, when they all lie in one window of the block that
    // nothing earlier overlaps and accesses need no check (strict mode
    // checks each); else none. Valid while the model's area stays where it is.
    struct page_run {
        uint8_t* first = nullptr;
        uint64_t stride = 0;
        uint32_t pages = 0;
    };
    virtual std::optional<page_run> page_fields(size_t /*block*/, uint64_t /*first*/,
                                                uint64_t /*last*/) const {
        return std::nullopt;
    }

    // The model's area in shared state (zeroed when the state is created).
    virtual void* area() = 0;
    virtual size_t area_size() const = 0;
    template <typename T>
    T* area_as() {
        return static_cast<T*>(area());
    }
    // Room on disk for size bytes of a sparse area from at, before they are
    // written: 0, or the errno of the file system (ENOSPC when full).
    virtual int reserve(const void* at, size_t size) = 0;
    // size bytes of the area from at, read from the state file (a hole reads
    // as zeros and stays one): 0, or the errno of the read.
    virtual int read_sparse(const void* at, void* out, size_t size) = 0;
    // The register write whose hook this is fails with error once the hooks
    // have run: work the host could not back (its disk full), which the
    // hardware's own registers have no way to report.
    virtual void fail_access(int error) = 0;

    // Other cores of the same board, by hardware identifier (pre-order over
    // every accelerator): for models whose cores talk to each other.
    virtual std::vector<core_context*> cores_of_kind(uint16_t hardware_id) = 0;
    virtual core_context* parent() = 0;
    virtual std::vector<core_context*> children() = 0;

    // Streams served by this core, and queuing a message on an a2c one.
    virtual const std::vector<stream_ref>& streams() const = 0;
    // false when the stream's ring has no room.
    virtual bool push_a2c(const stream_ref&, const void* data, size_t size) = 0;
    virtual size_t a2c_room(const stream_ref&) const = 0;
    // The messages sent on the c2a streams this core serves that its models
    // have not taken yet and that match (given the stream, the message's
    // first bytes, at most 16, and its size): what a command must come after.
    using waiting_match = std::function<bool(const stream_ref&, const uint8_t*, size_t)>;
    virtual size_t c2a_waiting(const waiting_match&) const { return 0; }

    // Monotonic milliseconds, the same clock in every process.
    virtual uint64_t now_ms() const = 0;
    // The same clock in microseconds.
    virtual uint64_t now_us() const = 0;

    // Due work. Asks for a tick of this core's models at or after time_us
    // (now_us clock; the earliest ask holds). Only cores with work due are
    // visited, so the size of the board costs an access nothing.
    virtual void wake_at(uint64_t time_us) = 0;
    // Pending work (a queued delivery): a tick at the next access.
    void wake() { wake_at(0); }
    // Work of this process, not of the card, run with its core's group
    // locked on every tick of this process (an access, a poll; an idle poll
    // now and then) until it returns done: what lives in one process only,
    // such as the kernel sockets of a bridged session. A run that returns
    // quiet_until is passed by until then while no holder of the group's
    // lock comes: a work may be quiet only about what arrives under that lock
    // (a hook, an access, a c2a message) or by the time it names. What comes
    // another way, a kernel socket becoming readable, it looks for by then.
    virtual void every_tick(std::function<work_result()> work) = 0;

    // The card process, which runs the engines and holds the kernel sockets
    // of every program: its id when another process serves the card, else 0
    // (this process is the card process, or does the card's work itself).
    virtual pid_t card_process() const { return 0; }
    virtual bool in_card_process() const { return false; }
    // Hands a kernel socket that a hook of this process made to the card
    // process, where the on_socket hook of this model gets it with a copy of
    // note (at most 256 bytes): whether it went (this process then closes
    // its own descriptor).
    virtual bool hand_to_card(int, const void*, size_t) { return false; }

    // What an engine keeps in this process of the card around this core
    // (its list of stacks, its lookups): one of a type (null for another),
    // which dies with the card.
    template <class Memo>
    Memo* engine_memo() const {
        return memo_type_ == &memo_type<Memo> ? static_cast<Memo*>(memo_.get()) : nullptr;
    }
    template <class Memo>
    Memo& keep_engine_memo(std::shared_ptr<Memo> memo) {
        Memo& kept = *memo;
        memo_ = std::move(memo);
        memo_type_ = &memo_type<Memo>;
        return kept;
    }

  private:
    template <class Memo>
    static constexpr char memo_type = 0;
    std::shared_ptr<void> memo_;
    const char* memo_type_ = nullptr;
};

using model_factory = std::unique_ptr<model> (*)();

// Registration at load time of the library.
bool register_model(uint16_t hardware_id, model_factory factory);
model* find_model(uint16_t hardware_id);

}  // namespace qorl::sim

#define QORL_SIM_CONCAT2(a, b) a##b
#define QORL_SIM_CONCAT(a, b) QORL_SIM_CONCAT2(a, b)
// QORL_SIM_MODEL(505, arp_model): registers arp_model for hardware identifier 505.
#define QORL_SIM_MODEL(hardware_id, type)                                                        \
    static const bool QORL_SIM_CONCAT(qorl_sim_model_registered_, __LINE__) =                    \
        ::qorl::sim::register_model((hardware_id), []() -> std::unique_ptr<::qorl::sim::model> { \
            return std::make_unique<type>();                                                     \
        })

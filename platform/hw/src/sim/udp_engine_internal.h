// The UDP engine's own parts, shared by its files: its records in the
// stack's model area, a stack as the engine drives it, this process's
// kernel sockets, and the engine. udp_engine.cpp has the model hooks and
// control requests, udp_engine_sessions.cpp the session commands and the
// delivery of datagrams; the kernel sockets of the loopback network are in
// udp_engine_sockets.cpp (the table, opens, hand-over), udp_engine_sends.cpp
// (the send queues) and udp_engine_kernel.cpp (the epoll set, the reads and
// the pump).
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/card_process.h"
#include "sim/field_bytes.h"
#include "sim/hardware_ids.h"
#include "sim/process_ids.h"
#include "sim/rings.h"
#include "sim/udp_engine.h"
#include "sim/wire_bytes.h"

namespace qorl::sim::udp::detail {

using field = qorl_hw_register_description;

constexpr uint16_t ull_session_core = hardware_id::udp_session_ull;
constexpr uint16_t std_stack_core = hardware_id::udp_std;

// ---- The ULL sub-core's session pages (523) ----
namespace ull {
constexpr field rx_close{0x58, 0, 1};
constexpr field rx_open{0x58, 1, 1};
constexpr field rx_refused{0x5a, 0, 1};
constexpr field rx_multicast{0x5c, 0, 1};
constexpr field rx_port{0x5e, 0, 16};
constexpr field rx_interface{0x60, 0, 16};
constexpr field rx_group{0x64, 0, 32};
constexpr field rx_is_open{0x78, 0, 1};
constexpr field rx_joined{0x7c, 0, 1};
constexpr field rx_packets{0x80, 0, 32};
constexpr field rx_bytes{0x84, 0, 32};
constexpr field rx_drops{0x88, 0, 32};
constexpr field tx_close{0xa8, 0, 1};
constexpr field tx_open{0xa8, 1, 1};
constexpr field tx_refused{0xaa, 0, 1};
constexpr field tx_interface{0xac, 0, 16};
constexpr field tx_peer_address{0xb0, 0, 32};
constexpr field tx_peer_port{0xb4, 0, 16};
constexpr field tx_source_port{0xb6, 0, 16};
constexpr field tx_is_open{0xc4, 0, 1};
constexpr field tx_packets{0xc8, 0, 32};
constexpr field tx_bytes{0xcc, 0, 32};
constexpr field tx_errors{0xd0, 0, 32};
}  // namespace ull

// ---- The STD stack's session pages (60) ----
namespace std_map {
constexpr field rx_apply{0x205, 0, 1};
constexpr field rx_mode{0x208, 0, 2};
constexpr field rx_interface{0x20a, 0, 16};
constexpr field rx_state{0x20c, 0, 2};
constexpr field rx_refused{0x20d, 0, 1};
constexpr field rx_port{0x210, 0, 16};
constexpr field rx_group{0x214, 0, 32};
constexpr field rx_packets{0x220, 0, 32};
constexpr field rx_bytes{0x224, 0, 32};
constexpr field rx_drops{0x22c, 0, 32};
constexpr field tx_apply{0x305, 0, 1};
constexpr field tx_mode{0x308, 0, 1};
constexpr field tx_interface{0x30a, 0, 16};
constexpr field tx_state{0x30c, 0, 1};
constexpr field tx_refused{0x30d, 0, 1};
constexpr field tx_peer_port{0x310, 0, 16};
constexpr field tx_source_port{0x312, 0, 16};
constexpr field tx_peer_address{0x314, 0, 32};
constexpr field tx_packets{0x320, 0, 32};
constexpr field tx_bytes{0x324, 0, 32};
constexpr field tx_errors{0x328, 0, 32};
}  // namespace std_map

// The bytes of each session page that the engine's fields take.
constexpr std::pair<uint64_t, uint64_t> ull_rx_page{ull::rx_close.address,
                                                    ull::rx_drops.address + 3};
constexpr std::pair<uint64_t, uint64_t> ull_tx_page{ull::tx_close.address,
                                                    ull::tx_errors.address + 3};
constexpr std::pair<uint64_t, uint64_t> std_rx_page{std_map::rx_apply.address,
                                                    std_map::rx_drops.address + 3};
constexpr std::pair<uint64_t, uint64_t> std_tx_page{std_map::tx_apply.address,
                                                    std_map::tx_errors.address + 3};

// Counters a new open starts from 0.
using counter_set = std::array<field, 3>;
constexpr counter_set ull_rx_counters{ull::rx_packets, ull::rx_bytes, ull::rx_drops};
constexpr counter_set std_rx_counters{std_map::rx_packets, std_map::rx_bytes, std_map::rx_drops};
constexpr counter_set ull_tx_counters{ull::tx_packets, ull::tx_bytes, ull::tx_errors};
constexpr counter_set std_tx_counters{std_map::tx_packets, std_map::tx_bytes, std_map::tx_errors};

constexpr uint32_t area_magic = 0x50445553;
constexpr size_t tx_header_size = 8;
constexpr size_t rx_header_size = 16;
constexpr size_t largest_message = 0xffff;

// Receive states (the STD mode numbers): closed, unicast, joined to a group.
enum : uint32_t { closed = 0, unicast = 1, joined = 2 };

struct rx_record {
    uint32_t state;
    uint32_t local_address;  // of the session's interface when it opened
    uint32_t group;
    uint16_t port;
    uint16_t interface_id;
    int32_t owner;  // the process of its kernel socket, 0 for none
    // The card's own datagrams sent to its kernel socket and not read yet,
    // in kernel_cost units, and what that socket's buffer takes of them: a
    // sender in any process keeps within it, so the card's own wire drops
    // nothing while its reader lags.
    uint32_t in_kernel;
    uint32_t kernel_room;  // 0: unknown
};

// A transmit session closed while datagrams it was sent before the close
// still wait in the c2a rings: it reads closed, and sends them.
constexpr uint32_t tx_draining = 2;

struct tx_record {
    uint32_t state;
    uint32_t local_address;
    uint32_t peer_address;
    uint16_t peer_port;
    uint16_t source_port;
    uint16_t interface_id;
    uint16_t reserved;
    uint32_t before_close;  // datagrams in the rings at the close, sent before it
    uint32_t stale;         // datagrams in the rings at the open: an earlier session's
    uint32_t reserved2;
};

struct stack_area {
    uint32_t magic;
    uint32_t rx_sessions;
    uint32_t tx_sessions;
    int32_t stuck;            // commands whose bit stays set (-1: for ever)
    int32_t open_refuse;      // opens refused
    int32_t close_refuse;     // STD closes refused
    uint32_t malformed;       // c2a messages without a valid header
    uint32_t delivery_fault;  // a fault_kind << 16 | receive session, armed by control
    // Counts the changes of the session records (in any process), so that
    // what a process looked up in them is known to be current: moved by the
    // records' writers (stack::set_rx, set_tx) and by a reset.
    uint32_t generation;
};

// A fault on the next datagram delivered to a receive session.
enum fault_kind : uint32_t { corrupt_byte = 1, drop_byte = 2, swap_bytes = 3 };

inline size_t rx_records_offset() {
    return (sizeof(stack_area) + 63) / 64 * 64;
}

inline size_t tx_records_offset(uint32_t rx_sessions) {
    return rx_records_offset() + sizeof(rx_record) * rx_sessions;
}

inline bool on_loopback(uint32_t address) {
    return (address >> 24) == 127;
}

inline bool is_multicast(uint32_t address) {
    return (address >> 28) == 0xe;
}

inline std::string address_text(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff,
                  (address >> 8) & 0xff, address & 0xff);
    return text;
}

// The address a kernel socket of a session sends from: its interface's when
// that is on the loopback network, else the host's loopback address.
inline uint32_t kernel_source(uint32_t local_address) {
    return on_loopback(local_address) ? local_address : INADDR_LOOPBACK;
}

// One UDP stack as the engine drives it.
class stack {
  public:
    stack(core_context& core, const layout& where)
        : stack(core, where, reinterpret_cast<uint8_t*>(core.area())) {}
    // mapping: the core's area, as the caller found it.
    stack(core_context& core, const layout& where, uint8_t* mapping)
        : core_(&core), where_(where), area_(mapping + where.area_offset) {}

    core_context& core() const { return *core_; }
    bool ull() const { return where_.ull; }
    stack_area& area() const { return *reinterpret_cast<stack_area*>(area_); }
    uint32_t rx_sessions() const { return area().rx_sessions; }
    uint32_t tx_sessions() const { return area().tx_sessions; }
    // A session's record. Written only by set_rx and set_tx, which move the
    // records' generation: what any process looked up in them is looked up
    // again.
    const rx_record& rx(uint32_t session) const { return rx_records()[session]; }
    const tx_record& tx(uint32_t session) const { return tx_records()[session]; }
    void set_rx(uint32_t session, const rx_record& r) const {
        rx_records()[session] = r;
        ++area().generation;
    }
    void set_tx(uint32_t session, const tx_record& t) const {
        tx_records()[session] = t;
        ++area().generation;
    }
    // The counts that no lookup reads, moved as datagrams go with the
    // generation left alone: the card's own datagrams in a receive
    // session's kernel socket, and a transmit session's datagrams in the
    // rings from before its open and from before its close.
    uint32_t& in_kernel(uint32_t session) const { return rx_records()[session].in_kernel; }
    uint32_t& stale(uint32_t session) const { return tx_records()[session].stale; }
    uint32_t& before_close(uint32_t session) const { return tx_records()[session].before_close; }
    // A session's fields: in its page at hand, else (strict mode, a page
    // beyond the count) through the core.
    uint64_t rx_get(uint32_t session, const field& f) const {
        return get(rx_fields(), where_.rx_block, session, f);
    }
    void rx_set(uint32_t session, const field& f, uint64_t value) const {
        set(rx_fields(), where_.rx_block, session, f, value);
    }
    uint64_t tx_get(uint32_t session, const field& f) const {
        return get(tx_fields(), where_.tx_block, session, f);
    }
    void tx_set(uint32_t session, const field& f, uint64_t value) const {
        set(tx_fields(), where_.tx_block, session, f, value);
    }
    uint32_t rx_selected() const { return core_->selected_page(where_.rx_block); }
    uint32_t tx_selected() const { return core_->selected_page(where_.tx_block); }
    bool is(const stack& other) const { return &core_->config() == &other.core_->config(); }

    // Counters of a session; they wrap as 32-bit registers do.
    void count_rx(uint32_t session, size_t bytes) const {
        bump_pair(rx_fields(), where_.rx_block, session,
                  ull() ? ull::rx_packets : std_map::rx_packets, bytes);
    }
    void count_rx_drop(uint32_t session) const {
        bump(rx_fields(), where_.rx_block, session, ull() ? ull::rx_drops : std_map::rx_drops);
    }
    void count_tx(uint32_t session, size_t bytes) const {
        bump_pair(tx_fields(), where_.tx_block, session,
                  ull() ? ull::tx_packets : std_map::tx_packets, bytes);
    }
    void count_tx_error(uint32_t session) const {
        bump(tx_fields(), where_.tx_block, session, ull() ? ull::tx_errors : std_map::tx_errors);
    }

    // The core that serves the stack's streams: the stack core 524 above a
    // 523, the 60 itself.
    core_context& stream_core() const {
        if (stream_core_ == nullptr) {
            // Fixed for the card's life, as the stack itself.
            core_context* parent = ull() ? core_->parent() : nullptr;
            stream_core_ = parent != nullptr ? parent : core_;
        }
        return *stream_core_;
    }
    const std::vector<const stream_ref*>& data_streams() const {
        return data_streams_.of(stream_core());
    }
    // The a2c DATA stream of a receive session: fixed, so its datagrams
    // never split across receiving threads. Null when the stack has none.
    const stream_ref* stream_of(uint32_t session) const {
        const auto& streams = data_streams();
        if (streams.empty()) {
            return nullptr;
        }
        uint32_t count = static_cast<uint32_t>(streams.size());
        uint32_t share = std::max<uint32_t>((rx_sessions() + count - 1) / count, 1);
        return streams[std::min<uint32_t>(session / share, count - 1)];
    }

    uint32_t interface_count() const;
    // The address of a configured interface, or nullopt.
    std::optional<uint32_t> interface_address(uint32_t id) const;

  private:
    rx_record* rx_records() const {
        return reinterpret_cast<rx_record*>(area_ + rx_records_offset());
    }
    tx_record* tx_records() const {
        return reinterpret_cast<tx_record*>(area_ + tx_records_offset(rx_sessions()));
    }

    // Each direction's page, placed once a stack object, as area_: both stay
    // valid while the model's area stays where it is.
    const page_fields& rx_fields() const {
        return placed(0, where_.rx_block, ull() ? ull_rx_page : std_rx_page);
    }
    const page_fields& tx_fields() const {
        return placed(1, where_.tx_block, ull() ? ull_tx_page : std_tx_page);
    }
    const page_fields& placed(size_t direction, size_t block,
                              std::pair<uint64_t, uint64_t> page) const {
        if (!fields_placed_[direction]) {
            fields_[direction] = page_fields(*core_, block, page.first, page.second);
            fields_placed_[direction] = true;
        }
        return fields_[direction];
    }
    [[gnu::always_inline]] uint64_t get(const page_fields& page, size_t block, uint32_t session,
                                        const field& f) const {
        if (const uint8_t* at = page.at(session, f)) {
            return read_field(at, f);
        }
        return core_->get_page(block, session, f);
    }
    [[gnu::always_inline]] void set(const page_fields& page, size_t block, uint32_t session,
                                    const field& f, uint64_t value) const {
        if (uint8_t* at = page.at(session, f)) {
            write_field(at, f, value);
            return;
        }
        core_->set_page(block, session, f, value);
    }
    [[gnu::always_inline]] void bump(const page_fields& page, size_t block, uint32_t session,
                                     const field& f) const {
        set(page, block, session, f, (get(page, block, session, f) + 1) & 0xffffffffu);
    }

    // A datagram's packet counter and the byte counter beside it, read and
    // written as one 64-bit field.
    [[gnu::always_inline]] void bump_pair(const page_fields& page, size_t block, uint32_t session,
                                          const field& packets, size_t bytes) const {
        const field both{packets.address, 0, 64};
        const uint64_t now = get(page, block, session, both);
        const uint64_t count = (now + 1) & 0xffffffffu;
        const uint64_t total = ((now >> 32) + bytes) & 0xffffffffu;
        set(page, block, session, both, total << 32 | count);
    }

    core_context* core_;
    layout where_;
    uint8_t* area_;
    mutable page_fields fields_[2];  // receive, transmit
    mutable bool fields_placed_[2] = {false, false};
    mutable core_context* stream_core_ = nullptr;
    data_stream_list data_streams_;
};

// The byte counter of each direction lies right after its packet counter.
static_assert(ull::rx_bytes.address == ull::rx_packets.address + 4 &&
              ull::tx_bytes.address == ull::tx_packets.address + 4 &&
              std_map::rx_bytes.address == std_map::rx_packets.address + 4 &&
              std_map::tx_bytes.address == std_map::tx_packets.address + 4);

layout layout_of(const core_context& core);
// The core's area when the engine is ready there, else null.
uint8_t* ready_area(core_context& core, const layout& where);
bool engine_ready(core_context& core);

// One bound UDP socket: unicast on (address, port), or joined to the group
// address on the interface address.
struct kernel_socket {
    uint32_t address = 0;  // the local address, or the group
    uint16_t port = 0;
    bool group = false;
    uint32_t interface_address = 0;
    int fd = -1;
    // A transmit session's own socket, connected to its unicast peer (the
    // kernel then keeps the route): what that peer sends back arrives here.
    uint32_t peer = 0;
    uint16_t peer_port = 0;
    // A transmit session's socket that must take nothing from the peer
    // (another process's than the card process, or one on the port of a
    // receive session, whose own socket is to get the peer's datagrams in
    // order): connected to itself, and sending to the peer by address.
    bool send_only = false;
    // Readiness as the process's epoll set gave it (edge-triggered): set by
    // an edge, cleared once a read found the socket empty, so a socket
    // whose sessions had no room is read again when they have, edge or not.
    bool readable = true;
    bool watched = false;  // in the epoll set
    uint32_t room = 0;     // of the card's own datagrams its buffer takes
    // A transmit session's socket that no receive session listened through
    // while the records of the network at unheard_mapping were at this
    // generation: a round passes it by until they change.
    const void* unheard_mapping = nullptr;
    uint64_t unheard_generation = 0;
};

// A receive socket a program hands to the card process.
struct socket_note {
    uint32_t address;  // the local address, or the group
    uint32_t interface_address;
    uint16_t port;
    uint16_t group;
};

// What a datagram of size bytes takes of a socket's receive buffer, at the
// most: the kernel rounds its buffer up to a power of two and adds its
// bookkeeping.
inline uint32_t kernel_cost(size_t size) {
    return static_cast<uint32_t>(2 * size + 2048);
}

// The room of a socket whose buffer is unknown: under the kernel's default.
constexpr uint32_t default_kernel_room = 106496;

// This process's sockets and what they have yet to send.
struct socket_table;
socket_table& the_table();
std::vector<kernel_socket>& sockets();
// A socket into this process's table (which may move the others).
kernel_socket& add_socket(const kernel_socket& made);
// This process's sockets that receive a unicast datagram sent to (peer,
// peer_port) from (source, port).
std::vector<kernel_socket> receiving_sockets(uint32_t source, uint16_t port, uint32_t peer,
                                             uint16_t peer_port);
// Of the card's own datagrams, what the receive buffer of socket fd takes.
uint32_t room_of(int fd);
kernel_socket* find_socket(uint32_t address, uint16_t port, bool group, uint32_t interface_address);
kernel_socket* open_socket(uint32_t address, uint16_t port, bool group, uint32_t interface_address);

void keep_pumping(core_context& core);

// A receive session a datagram goes to (without a stream when its stack has
// none to hand it on: the datagram is dropped there).
struct target {
    const stack* s;
    uint32_t session;
    const stream_ref* stream;  // null: the stack has no stream to hand it on
};

using target_list = std::shared_ptr<const std::vector<target>>;

// The network as a process keeps it (engine_network.h), and the receive
// sessions it looked up there while no session record changed.
struct network_memo {
    const void* mapping = nullptr;
    std::vector<stack> stacks;
    uint64_t generation = 0;  // of the records when the lookups were made
    struct lookup {
        uint32_t address;
        uint16_t port;
        int32_t owner;
        target_list found;
    };
    std::vector<lookup> lookups;
    // The engine's own stack among them (-1: not there), once looked up.
    int me = -1;
    bool me_known = false;
    // What the last collect of the sockets saw when it found every one
    // needed: while no socket is added and no record changes, each still is.
    bool collected = false;
    uint64_t collected_generation = 0;
    uint64_t collected_added = 0;

    // Changes of every stack's session records: a sum that only grows.
    uint64_t records_generation() const {
        uint64_t sum = 0;
        for (const stack& p : stacks) {
            sum += p.area().generation;
        }
        return sum;
    }
};

// mapping: self's area.
network_memo& network(core_context& self, const void* mapping);

// The engine at work on one stack, with the card's network at hand.
class udp_stack_engine {
  public:
    udp_stack_engine(core_context& core, const layout& where)
        : udp_stack_engine(core, where, static_cast<uint8_t*>(core.area())) {}
    // mapping: the core's area (ready_area).
    udp_stack_engine(core_context& core, const layout& where, uint8_t* mapping)
        : self_(core, where, mapping), mapping_(mapping) {}

    stack& self() { return self_; }
    // Looked up once for the engine's work (the_table checks the process).
    socket_table& table() {
        if (table_ == nullptr) {
            table_ = &the_table();
        }
        return *table_;
    }
    // This process, as its table knows it.
    int32_t table_pid();
    network_memo& memo() {
        if (memo_ == nullptr) {
            memo_ = &network(self_.core(), mapping_);
        }
        return *memo_;
    }
    std::vector<stack>& all() { return memo().stacks; }
    // This stack as the network keeps it, its session pages placed once a
    // process (else this engine's own).
    const stack& kept_self() {
        network_memo& m = memo();
        if (!m.me_known) {
            for (size_t k = 0; k < m.stacks.size() && m.me < 0; ++k) {
                if (m.stacks[k].is(self_)) {
                    m.me = static_cast<int>(k);
                }
            }
            m.me_known = true;
        }
        return m.me >= 0 ? m.stacks[static_cast<size_t>(m.me)] : self_;
    }
    bool stuck();
    bool refuse_by_hook(int32_t& count);

    // ---- receive sessions ----

    bool open_rx(uint32_t i, bool multicast, uint32_t group, uint16_t port, uint16_t interface);
    // room: the room of the holder's socket (rx_record::kernel_room).
    int32_t socket_holder(uint32_t address, uint16_t port, bool group, uint32_t local,
                          uint32_t& room);
    int32_t hand_socket(uint32_t address, uint16_t port, bool group, uint32_t local);
    void close_rx(uint32_t i);
    void show_rx_state(uint32_t i);
    // Receive sessions on the loopback network whose socket died with the
    // process that held it listen again here; the next look is asked for
    // while any is open.
    void adopt_orphans();

    // ---- transmit sessions ----

    bool open_tx(uint32_t i, uint32_t peer, uint16_t peer_port, uint16_t source_port,
                 uint16_t interface);
    void close_tx(uint32_t i);
    void show_tx_state(uint32_t i);

    // ---- datagrams ----

    target_list targets(uint32_t address, uint16_t port, int32_t owner = 0);

    // What a copy of a datagram of size bytes takes on a stream: nothing when
    // the stream cannot carry it (it is dropped); for any_datagram, the most
    // a copy takes there.
    static constexpr size_t any_datagram = SIZE_MAX;
    static size_t copy_bytes(const stream_ref& stream, size_t size) {
        if (size == any_datagram) {
            return 4 + size_t{stream.mtu};
        }
        return rx_header_size + size > stream.mtu ? 0 : 4 + rx_header_size + size;
    }

    static bool room_for(const std::vector<target>& targets, size_t size);
    bool heard_through_the_kernel(const std::vector<target>& targets);
    // Whether the process that holds a session's kernel socket is still
    // there to read it (a zombie is not: its sockets are gone).
    bool alive(int32_t owner) { return owner == table_pid() || process_running(owner); }
    static bool damage(uint32_t kind, const uint8_t* message, size_t length,
                       std::vector<uint8_t>& damaged);
    static void deliver(const std::vector<target>& targets, uint32_t source, uint16_t source_port,
                        const uint8_t* data, size_t size);
    // The same of a datagram whose size bytes follow rx_header_size bytes of
    // room for its receive header in message: no copy of it on the way.
    static void deliver_framed(const std::vector<target>& targets, uint32_t source,
                               uint16_t source_port, uint8_t* message, size_t size);
    int send(uint32_t i, const uint8_t* data, size_t size);
    // Whether the kernel socket of the card that receives a datagram of
    // transmit session t crossing the kernel to the targets takes it
    // without a drop: this process reads its sockets first when they hold
    // too much of the card's own; a socket another process holds waits
    // for its reader.
    bool kernel_room_for(const tx_record& t, const std::vector<target>& to, size_t size);
    // A datagram of a session that sends (open, or draining after its close).
    int send_open(uint32_t i, const uint8_t* data, size_t size);
    bool from_the_card(uint32_t source, uint16_t port, uint32_t address, uint16_t to_port);
    // Sends a datagram of transmit session i from (source, port) to the
    // peer: 0, EAGAIN when the kernel has no room, or the error. One that
    // may_wait goes in the socket's next batch (sendmmsg), at the end of the
    // drain at the latest, and is uncounted as an error if the kernel then
    // refuses it.
    int kernel_send(uint32_t i, uint32_t source, uint16_t port, uint32_t peer, uint16_t peer_port,
                    const uint8_t* data, size_t size, bool may_wait);
    // The batches of this process's sockets (fd -1: all) to the kernel;
    // what the kernel has no room for waits for the next flush.
    void flush_sends(int fd = -1);
    bool pump(kernel_socket k, int budget, const std::vector<target>* known = nullptr);
    // Until when the next pump finds nothing but what a hook brings (its
    // work's claim, core_context::every_tick); 0: it may find something.
    uint64_t pump();
    void collect();
    // generation: the records' (network_memo::records_generation) now.
    void collect(uint64_t generation);
    // DATA messages of transmit session i waiting on the stack's c2a streams.
    uint32_t waiting_messages(uint32_t i);

  private:
    stack self_;
    const void* mapping_;
    network_memo* memo_ = nullptr;
    socket_table* table_ = nullptr;
};

}  // namespace qorl::sim::udp::detail

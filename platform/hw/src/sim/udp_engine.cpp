#include "sim/udp_engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "sim/card_process.h"
#include "sim/hardware_ids.h"
#include "sim/process.h"
#include "sim/rings.h"

namespace qorl::sim::udp {

namespace {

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
    uint32_t reserved;
};

struct tx_record {
    uint32_t state;
    uint32_t local_address;
    uint32_t peer_address;
    uint16_t peer_port;
    uint16_t source_port;
    uint16_t interface_id;
    uint16_t reserved;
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
};

// A fault on the next datagram delivered to a receive session.
enum fault_kind : uint32_t { corrupt_byte = 1, drop_byte = 2, swap_bytes = 3 };

size_t rx_records_offset() {
    return (sizeof(stack_area) + 63) / 64 * 64;
}

size_t tx_records_offset(uint32_t rx_sessions) {
    return rx_records_offset() + sizeof(rx_record) * rx_sessions;
}

bool on_loopback(uint32_t address) {
    return (address >> 24) == 127;
}

bool is_multicast(uint32_t address) {
    return (address >> 28) == 0xe;
}

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
uint32_t get32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

std::string address_text(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff,
                  (address >> 8) & 0xff, address & 0xff);
    return text;
}

// The address a kernel socket of a session sends from: its interface's when
// that is on the loopback network, else the host's loopback address.
uint32_t kernel_source(uint32_t local_address) {
    return on_loopback(local_address) ? local_address : INADDR_LOOPBACK;
}

// One UDP stack as the engine drives it.
class stack {
  public:
    stack(core_context& core, const layout& where) : core_(&core), where_(where) {
        area_ = reinterpret_cast<uint8_t*>(core.area()) + where.area_offset;
    }

    core_context& core() const { return *core_; }
    bool ull() const { return where_.ull; }
    stack_area& area() const { return *reinterpret_cast<stack_area*>(area_); }
    uint32_t rx_sessions() const { return area().rx_sessions; }
    uint32_t tx_sessions() const { return area().tx_sessions; }
    rx_record& rx(uint32_t session) const {
        return reinterpret_cast<rx_record*>(area_ + rx_records_offset())[session];
    }
    tx_record& tx(uint32_t session) const {
        return reinterpret_cast<tx_record*>(area_ + tx_records_offset(rx_sessions()))[session];
    }
    uint64_t rx_get(uint32_t session, const field& f) const {
        return core_->get_page(where_.rx_block, session, f);
    }
    void rx_set(uint32_t session, const field& f, uint64_t value) const {
        core_->set_page(where_.rx_block, session, f, value);
    }
    uint64_t tx_get(uint32_t session, const field& f) const {
        return core_->get_page(where_.tx_block, session, f);
    }
    void tx_set(uint32_t session, const field& f, uint64_t value) const {
        core_->set_page(where_.tx_block, session, f, value);
    }
    uint32_t rx_selected() const { return core_->selected_page(where_.rx_block); }
    uint32_t tx_selected() const { return core_->selected_page(where_.tx_block); }
    bool is(const stack& other) const { return &core_->config() == &other.core_->config(); }

    // Counters of a session; they wrap as 32-bit registers do.
    void count_rx(uint32_t session, size_t bytes) const {
        bump(where_.rx_block, session, ull() ? ull::rx_packets : std_map::rx_packets, 1);
        bump(where_.rx_block, session, ull() ? ull::rx_bytes : std_map::rx_bytes, bytes);
    }
    void count_rx_drop(uint32_t session) const {
        bump(where_.rx_block, session, ull() ? ull::rx_drops : std_map::rx_drops, 1);
    }
    void count_tx(uint32_t session, size_t bytes) const {
        bump(where_.tx_block, session, ull() ? ull::tx_packets : std_map::tx_packets, 1);
        bump(where_.tx_block, session, ull() ? ull::tx_bytes : std_map::tx_bytes, bytes);
    }
    void count_tx_error(uint32_t session) const {
        bump(where_.tx_block, session, ull() ? ull::tx_errors : std_map::tx_errors, 1);
    }

    // The core that serves the stack's streams: the stack core 524 above a
    // 523, the 60 itself.
    core_context& stream_core() const {
        if (ull() && core_->parent() != nullptr) {
            return *core_->parent();
        }
        return *core_;
    }
    std::vector<stream_ref> data_streams() const {
        std::vector<stream_ref> result;
        for (auto& s : stream_core().streams()) {
            if (s.a2c && ends_with(s.name, "_DATA")) {
                result.push_back(s);
            }
        }
        return result;
    }
    // The a2c DATA stream of a receive session: fixed, so its datagrams
    // never split across receiving threads.
    std::optional<stream_ref> stream_of(uint32_t session) const {
        auto streams = data_streams();
        if (streams.empty()) {
            return std::nullopt;
        }
        uint32_t count = static_cast<uint32_t>(streams.size());
        uint32_t share = std::max<uint32_t>((rx_sessions() + count - 1) / count, 1);
        return streams[std::min<uint32_t>(session / share, count - 1)];
    }

    uint32_t interface_count() const;
    // The address of a configured interface, or nullopt.
    std::optional<uint32_t> interface_address(uint32_t id) const;

  private:
    void bump(size_t block, uint32_t session, const field& f, uint64_t by) const {
        core_->set_page(block, session, f, (core_->get_page(block, session, f) + by) & 0xffffffffu);
    }

    core_context* core_;
    layout where_;
    uint8_t* area_;
};

// The IPv4 (503) and Ethernet (502) sub-cores beside a 523, read as their
// register maps give them: an interface has an address when its IPv4 page is
// configured with a non-zero address and its MAC entry is up.
std::optional<uint32_t> ull_interface(const stack& s, uint32_t id, uint32_t* count) {
    core_context* top = s.core().parent();
    if (top == nullptr) {
        return std::nullopt;
    }
    core_context* ipv4 = nullptr;
    core_context* ethernet = nullptr;
    for (core_context* child : top->children()) {
        if (child->config().hardware_id == hardware_id::ipv4_ull && ipv4 == nullptr) {
            ipv4 = child;
        } else if (child->config().hardware_id == hardware_id::ethernet_ull &&
                   ethernet == nullptr) {
            ethernet = child;
        }
    }
    if (ipv4 == nullptr) {
        return std::nullopt;
    }
    uint32_t interfaces = static_cast<uint32_t>(ipv4->get(0x14, 0, 16));
    if (count != nullptr) {
        *count = interfaces;
        return std::nullopt;
    }
    if (id >= interfaces || ipv4->get_page(0, id, {0x44, 0, 1}) == 0) {
        return std::nullopt;
    }
    uint32_t address = static_cast<uint32_t>(ipv4->get_page(0, id, {0x38, 0, 32}));
    if (ethernet != nullptr) {
        uint32_t mac = static_cast<uint32_t>(ipv4->get_page(0, id, {0x34, 0, 16}));
        if (mac >= ethernet->get(0x14, 0, 16) || ethernet->get_page(0, mac, {0x28, 0, 1}) == 0) {
            return std::nullopt;
        }
    }
    if (address == 0) {
        return std::nullopt;
    }
    return address;
}

uint32_t stack::interface_count() const {
    if (ull()) {
        uint32_t count = 0;
        ull_interface(*this, 0, &count);
        return count;
    }
    return static_cast<uint32_t>(core_->get(0x10c, 0, 16));
}

std::optional<uint32_t> stack::interface_address(uint32_t id) const {
    if (ull()) {
        return ull_interface(*this, id, nullptr);
    }
    if (id >= interface_count()) {
        return std::nullopt;
    }
    // The STD interface page is block 0 of the stack's model: an interface
    // has an address when its MAC and address are set.
    uint64_t mac = core_->get_page(0, id, {0x010, 0, 48});
    uint32_t address = static_cast<uint32_t>(core_->get_page(0, id, {0x030, 0, 32}));
    if (mac == 0 || address == 0) {
        return std::nullopt;
    }
    return address;
}

layout layout_of(const core_context& core) {
    if (core.config().hardware_id == std_stack_core) {
        return {false, 0, 1, 2};
    }
    return {true, 0, 0, 1};
}

bool engine_ready(core_context& core) {
    if (core.area() == nullptr || core.area_size() < sizeof(stack_area)) {
        return false;
    }
    layout where = layout_of(core);
    auto* area =
        reinterpret_cast<stack_area*>(reinterpret_cast<uint8_t*>(core.area()) + where.area_offset);
    return area->magic == area_magic &&
           core.area_size() >= where.area_offset + area_size(area->rx_sessions, area->tx_sessions);
}

// Every simulated UDP stack of the card, in a fixed order: the ULL
// sub-cores, then the STD stacks.
std::vector<stack> network(core_context& any) {
    std::vector<stack> result;
    for (uint16_t kind : {ull_session_core, std_stack_core}) {
        for (core_context* c : any.cores_of_kind(kind)) {
            if (engine_ready(*c)) {
                result.emplace_back(*c, layout_of(*c));
            }
        }
    }
    return result;
}

// ---- Kernel sockets of this process ----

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
};

// A receive socket a program hands to the card process.
struct socket_note {
    uint32_t address;  // the local address, or the group
    uint32_t interface_address;
    uint16_t port;
    uint16_t group;
};

struct socket_table {
    pid_t pid = 0;
    std::vector<kernel_socket> sockets;
};

// Only ever used with the board locked.
std::vector<kernel_socket>& sockets() {
    static socket_table table;
    if (table.pid != current_process()) {
        // Inherited from the parent: its sockets are not ours to drive.
        for (auto& s : table.sockets) {
            ::close(s.fd);
        }
        table.sockets.clear();
        table.pid = current_process();
    }
    return table.sockets;
}

// What the card process sleeps on: the next datagram of every socket.
void gather(std::vector<pollfd>& descriptors) {
    for (const auto& s : sockets()) {
        descriptors.push_back({s.fd, POLLIN, 0});
    }
}
const bool gathered = add_descriptor_source(gather);

sockaddr_in socket_address(uint32_t address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = htonl(address);
    result.sin_port = htons(port);
    return result;
}

kernel_socket* find_socket(uint32_t address, uint16_t port, bool group,
                           uint32_t interface_address) {
    for (auto& s : sockets()) {
        if (s.address == address && s.port == port && s.group == group && s.peer == 0 &&
            (!group || s.interface_address == interface_address)) {
            return &s;
        }
    }
    return nullptr;
}

// A non-blocking datagram socket bound to (address, port), or -1 with errno.
int bound_socket(uint32_t address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Other processes of this card may send from or listen on it too.
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in where = socket_address(address, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// The socket of this process bound there, made when missing: nullptr with
// errno when the kernel refuses (another program holds the port).
kernel_socket* open_socket(uint32_t address, uint16_t port, bool group,
                           uint32_t interface_address) {
    if (kernel_socket* found = find_socket(address, port, group, interface_address)) {
        return found;
    }
    int fd = bound_socket(address, port);
    if (fd < 0) {
        return nullptr;
    }
    bool ok = true;
    if (group) {
        ip_mreq membership{};
        membership.imr_multiaddr.s_addr = htonl(address);
        membership.imr_interface.s_addr = htonl(interface_address);
        ok = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    }
    if (!ok) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    sockets().push_back({address, port, group, interface_address, fd});
    return &sockets().back();
}

// The socket of this process bound to (source, port) and connected to a
// unicast peer, made when missing: nullptr with errno when the kernel refuses.
kernel_socket* connected_socket(uint32_t source, uint16_t port, uint32_t peer, uint16_t peer_port) {
    for (auto& s : sockets()) {
        if (s.peer == peer && s.peer_port == peer_port && s.address == source && s.port == port) {
            return &s;
        }
    }
    int fd = bound_socket(source, port);
    if (fd < 0) {
        return nullptr;
    }
    sockaddr_in to = socket_address(peer, peer_port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    kernel_socket made;
    made.address = source;
    made.port = port;
    made.fd = fd;
    made.peer = peer;
    made.peer_port = peer_port;
    sockets().push_back(made);
    return &sockets().back();
}

// Sends a datagram from (source, port) to the peer: 0, EAGAIN when the
// kernel has no room, or the error.
int kernel_send(uint32_t source, uint16_t port, uint32_t peer, uint16_t peer_port,
                const uint8_t* data, size_t size) {
    if (!is_multicast(peer)) {
        kernel_socket* s = connected_socket(source, port, peer, peer_port);
        if (s == nullptr) {
            return errno;
        }
        ssize_t sent = ::send(s->fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == ECONNREFUSED) {
            // The peer's port was closed for an earlier datagram, as an
            // unconnected socket never hears: this one goes all the same.
            sent = ::send(s->fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        if (sent < 0) {
            return errno == EWOULDBLOCK ? EAGAIN : errno;
        }
        return 0;
    }
    kernel_socket* s = open_socket(source, port, false, 0);
    if (s == nullptr) {
        return errno;
    }
    in_addr out{};
    out.s_addr = htonl(source);
    setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    sockaddr_in to = socket_address(peer, peer_port);
    if (sendto(s->fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0) {
        return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
    return 0;
}

void keep_pumping(core_context& core);

// A receive session a datagram goes to (without a stream when its stack has
// none to hand it on: the datagram is dropped there).
struct target {
    const stack* s;
    uint32_t session;
    std::optional<stream_ref> stream;
};

// Whether the process that opened a session is still there to read its
// kernel socket.
bool alive(int32_t owner) {
    return owner == current_process() || (owner > 0 && (kill(owner, 0) == 0 || errno != ESRCH));
}

// A buffer of the largest datagram, made once a thread.
std::vector<uint8_t>& receive_buffer() {
    thread_local std::vector<uint8_t> buffer(largest_message);
    return buffer;
}

// The engine at work on one stack, with the card's network at hand.
class engine {
  public:
    engine(core_context& core, const layout& where) : self_(core, where) {}

    stack& self() { return self_; }
    std::vector<stack>& all() {
        if (!gathered_) {
            all_ = network(self_.core());
            gathered_ = true;
        }
        return all_;
    }

    // A command whose bit stays set: the core is stuck.
    bool stuck() {
        int32_t& stuck = self_.area().stuck;
        if (stuck == 0) {
            return false;
        }
        if (stuck > 0) {
            --stuck;
        }
        return true;
    }

    bool refuse_by_hook(int32_t& count) {
        if (count == 0) {
            return false;
        }
        if (count > 0) {
            --count;
        }
        return true;
    }

    // ---- receive sessions ----

    // Opens receive session i: 0, or the refusal.
    bool open_rx(uint32_t i, bool multicast, uint32_t group, uint16_t port, uint16_t interface) {
        const stack& s = self_;
        rx_record& r = s.rx(i);
        std::optional<uint32_t> local = s.interface_address(interface);
        bool refuse = r.state != closed || !local || port == 0 ||
                      (multicast && !is_multicast(group)) || refuse_by_hook(s.area().open_refuse);
        bool kernel = false;
        int32_t owner = 0;
        const uint32_t address = multicast ? group : *local;
        if (!refuse && on_loopback(*local)) {
            owner = socket_holder(address, port, multicast, *local);
            kernel = owner != 0 || open_socket(address, port, multicast, *local) != nullptr;
            refuse = !kernel;
            if (kernel && owner == 0) {
                owner = hand_socket(address, port, multicast, *local);
            }
        }
        if (refuse) {
            return false;
        }
        r = rx_record{
            multicast ? joined : unicast, *local, multicast ? group : 0, port, interface, owner, 0};
        for (const field& f : s.ull() ? ull_rx_counters : std_rx_counters) {
            s.rx_set(i, f, 0);
        }
        show_rx_state(i);
        if (kernel && owner == static_cast<int32_t>(current_process())) {
            keep_pumping(s.core());
        }
        return true;
    }

    // The card process's socket that receives there for a session already,
    // which this one shares.
    int32_t socket_holder(uint32_t address, uint16_t port, bool group, uint32_t local) {
        const auto card = static_cast<int32_t>(self_.core().card_process());
        if (card == 0) {
            return 0;
        }
        for (const stack& p : all()) {
            for (uint32_t j = 0; j < p.rx_sessions(); ++j) {
                const rx_record& r = p.rx(j);
                if (r.owner == card && r.port == port && r.local_address == local &&
                    (group ? r.state == joined && r.group == address
                           : r.state == unicast && local == address) &&
                    process_alive(card)) {
                    return card;
                }
            }
        }
        return 0;
    }

    // The socket goes to the card process, which receives for the session
    // from then on (also once this program is gone); it stays here when
    // none serves. The owner of the session's socket.
    int32_t hand_socket(uint32_t address, uint16_t port, bool group, uint32_t local) {
        const auto me = static_cast<int32_t>(current_process());
        auto& list = sockets();
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->address == address && it->port == port && it->group == group && it->peer == 0 &&
                (!group || it->interface_address == local)) {
                socket_note note{address, local, port, static_cast<uint16_t>(group ? 1 : 0)};
                if (!self_.core().hand_to_card(it->fd, &note, sizeof note)) {
                    return me;
                }
                ::close(it->fd);
                list.erase(it);
                return static_cast<int32_t>(self_.core().card_process());
            }
        }
        return me;
    }

    void close_rx(uint32_t i) {
        const stack& s = self_;
        bool mine = s.rx(i).owner == current_process();
        s.rx(i) = rx_record{};
        show_rx_state(i);
        if (mine) {
            collect();
        }
    }

    void show_rx_state(uint32_t i) {
        const stack& s = self_;
        uint32_t state = s.rx(i).state;
        if (s.ull()) {
            s.rx_set(i, ull::rx_is_open, state != closed ? 1 : 0);
            s.rx_set(i, ull::rx_joined, state == joined ? 1 : 0);
        } else {
            s.rx_set(i, std_map::rx_state, state);
        }
    }

    // ---- transmit sessions ----

    bool open_tx(uint32_t i, uint32_t peer, uint16_t peer_port, uint16_t source_port,
                 uint16_t interface) {
        const stack& s = self_;
        tx_record& t = s.tx(i);
        std::optional<uint32_t> local = s.interface_address(interface);
        if (t.state != closed || !local || source_port == 0 || peer == 0 || peer_port == 0 ||
            refuse_by_hook(s.area().open_refuse)) {
            return false;
        }
        t = tx_record{1, *local, peer, peer_port, source_port, interface, 0, 0};
        for (const field& f : s.ull() ? ull_tx_counters : std_tx_counters) {
            s.tx_set(i, f, 0);
        }
        show_tx_state(i);
        return true;
    }

    void close_tx(uint32_t i) {
        self_.tx(i) = tx_record{};
        show_tx_state(i);
        collect();
    }

    void show_tx_state(uint32_t i) {
        const stack& s = self_;
        s.tx_set(i, s.ull() ? ull::tx_is_open : std_map::tx_state, s.tx(i).state);
    }

    // ---- datagrams ----

    // The open receive sessions a datagram to (address, port) reaches;
    // owner, when given, keeps only the sessions of that process.
    std::vector<target> targets(uint32_t address, uint16_t port, int32_t owner = 0) {
        std::vector<target> result;
        bool group = is_multicast(address);
        for (const stack& p : all()) {
            for (uint32_t j = 0; j < p.rx_sessions(); ++j) {
                const rx_record& r = p.rx(j);
                bool match =
                    r.port == port && (group ? r.state == joined && r.group == address
                                             : r.state == unicast && r.local_address == address);
                if (match && (owner == 0 || r.owner == owner)) {
                    result.push_back({&p, j, p.stream_of(j)});
                }
            }
        }
        return result;
    }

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

    // Whether every target's stream has room for its copies.
    static bool room_for(const std::vector<target>& targets, size_t size) {
        for (const target& t : targets) {
            if (!t.stream) {
                continue;
            }
            // Every copy bound for the same stream.
            size_t want = 0;
            for (const target& other : targets) {
                want += other.stream &&
                                &other.s->stream_core().config() == &t.s->stream_core().config() &&
                                other.stream->index == t.stream->index
                            ? copy_bytes(*other.stream, size)
                            : 0;
            }
            if (t.s->stream_core().a2c_room(*t.stream) + 4 < want) {
                return false;
            }
        }
        return true;
    }

    // Whether a kernel socket of a live process listens for one of the
    // targets, so that a datagram sent to the kernel reaches them.
    static bool heard_through_the_kernel(const std::vector<target>& targets) {
        for (const target& t : targets) {
            if (alive(t.s->rx(t.session).owner)) {
                return true;
            }
        }
        return false;
    }

    // A copy of a datagram with an armed fault applied: its middle byte
    // inverted, its first byte lost or its first two swapped; false (and no
    // copy) when the datagram is too short for it.
    static bool damage(uint32_t kind, const std::vector<uint8_t>& message,
                       std::vector<uint8_t>& damaged) {
        size_t size = message.size() - rx_header_size;
        if (size < (kind == corrupt_byte ? 1u : 2u)) {
            return false;
        }
        damaged = message;
        uint8_t* payload = damaged.data() + rx_header_size;
        if (kind == corrupt_byte) {
            payload[size / 2] ^= 0xff;
        } else if (kind == drop_byte) {
            damaged.erase(damaged.begin() + rx_header_size);
            put16(damaged.data(), static_cast<uint16_t>(damaged.size()));
        } else {
            std::swap(payload[0], payload[1]);
        }
        return true;
    }

    static void deliver(const std::vector<target>& targets, uint32_t source, uint16_t source_port,
                        const uint8_t* data, size_t size) {
        // One buffer for every datagram: no allocation a message.
        thread_local std::vector<uint8_t> message;
        message.assign(rx_header_size, 0);
        message.resize(rx_header_size + size);
        put16(message.data(), static_cast<uint16_t>(message.size()));
        message[2] = 1;
        put32(message.data() + 8, source);
        put16(message.data() + 14, source_port);
        if (size > 0) {
            std::memcpy(message.data() + rx_header_size, data, size);
        }
        for (const target& t : targets) {
            if (!t.stream || message.size() > t.stream->mtu) {
                // The stack has no stream to hand it on, or the stream cannot
                // carry it: dropped, as a network drops it.
                t.s->count_rx_drop(t.session);
                continue;
            }
            put32(message.data() + 4, t.session);
            std::vector<uint8_t> damaged;
            uint32_t& fault = t.s->area().delivery_fault;
            if (fault != 0 && (fault & 0xffff) == t.session &&
                damage(fault >> 16, message, damaged)) {
                fault = 0;
            }
            const std::vector<uint8_t>& sent = damaged.empty() ? message : damaged;
            if (t.s->stream_core().push_a2c(*t.stream, sent.data(), sent.size())) {
                t.s->count_rx(t.session, size);
            } else {
                t.s->count_rx_drop(t.session);
            }
        }
    }

    // A datagram of transmit session i: 0 or EAGAIN.
    int send(uint32_t i, const uint8_t* data, size_t size) {
        const stack& s = self_;
        const tx_record t = s.tx(i);
        if (t.state == closed) {
            s.count_tx_error(i);
            return 0;
        }
        if (rx_header_size + size > largest_message) {
            // No receive header could describe it.
            s.count_tx_error(i);
            return 0;
        }
        std::vector<target> to = targets(t.peer_address, t.peer_port);
        bool group = is_multicast(t.peer_address);
        // From an interface on the loopback network to an address there, a
        // datagram crosses the kernel, and the receive sessions' sockets take
        // it back (unless nobody is left to read them). A group's copies are
        // handed over on the card and sent to the kernel for the others.
        bool crosses = !group && on_loopback(t.local_address) && on_loopback(t.peer_address) &&
                       (to.empty() || heard_through_the_kernel(to));
        bool kernel = group ? on_loopback(t.local_address)
                            : crosses || (to.empty() && on_loopback(t.peer_address));
        if (!room_for(to, size)) {
            return EAGAIN;
        }
        if (kernel) {
            int error = kernel_send(kernel_source(t.local_address), t.source_port, t.peer_address,
                                    t.peer_port, data, size);
            if (error == EAGAIN) {
                return EAGAIN;
            }
            if (error != 0) {
                s.count_tx_error(i);
                if (to.empty()) {
                    return 0;
                }
                crosses = false;  // handed over on the card instead
            } else {
                keep_pumping(s.core());
            }
        }
        if (crosses) {
            // When this process holds the receiving socket, the datagram
            // reaches the card now rather than at the next tick.
            if (const kernel_socket* k = find_socket(t.peer_address, t.peer_port, false, 0)) {
                pump(*k, 1, &to);
            }
        } else {
            deliver(to, t.local_address, t.source_port, data, size);
        }
        s.count_tx(i, size);
        return 0;
    }

    // Whether a datagram from (source, port) to (address, to_port) came from
    // a simulated transmit session, which delivered it on the card already.
    bool from_the_card(uint32_t source, uint16_t port, uint32_t address, uint16_t to_port) {
        for (const stack& p : all()) {
            for (uint32_t j = 0; j < p.tx_sessions(); ++j) {
                const tx_record& t = p.tx(j);
                if (t.state != closed && kernel_source(t.local_address) == source &&
                    t.source_port == port && t.peer_address == address && t.peer_port == to_port) {
                    return true;
                }
            }
        }
        return false;
    }

    // Up to budget datagrams that socket k received, to the sessions it
    // serves (known: those sessions, when the caller has them at hand).
    void pump(kernel_socket k, int budget, const std::vector<target>* known = nullptr) {
        std::vector<uint8_t>& buffer = receive_buffer();
        for (; budget > 0; --budget, known = nullptr) {
            // A group's copy goes to the sessions of this process only: every
            // process's socket gets one.
            std::vector<target> to =
                known != nullptr ? *known
                                 : targets(k.address, k.port,
                                           k.group ? static_cast<int32_t>(current_process()) : 0);
            // With room for any datagram, it is taken at once; else looked
            // at first, and left queued in the kernel until there is room.
            bool any_fits = room_for(to, any_datagram);
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(k.fd, buffer.data(), buffer.size(),
                                 (any_fits ? 0 : MSG_PEEK) | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) {
                break;
            }
            uint32_t source = ntohl(from.sin_addr.s_addr);
            uint16_t source_port = ntohs(from.sin_port);
            // A group's copies from the card were handed over there already.
            if ((k.group && from_the_card(source, source_port, k.address, k.port)) ||
                static_cast<size_t>(n) + rx_header_size > largest_message) {
                to.clear();
            }
            if (!any_fits) {
                if (!room_for(to, static_cast<size_t>(n))) {
                    break;
                }
                recv(k.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            }
            deliver(to, source, source_port, buffer.data(), static_cast<size_t>(n));
        }
    }

    // What this process's sockets received, to the sessions they serve.
    void pump() {
        auto list = sockets();  // copy: a close changes the table
        for (const kernel_socket& k : list) {
            pump(k, 256);
        }
        collect();
    }

    // Closes the sockets no session of this process needs any more: a
    // receive session listening there, or a transmit session sending from it.
    void collect() {
        auto& list = sockets();
        int32_t me = static_cast<int32_t>(current_process());
        for (auto it = list.begin(); it != list.end();) {
            bool needed = false;
            for (const stack& p : all()) {
                for (uint32_t j = 0; j < p.rx_sessions() && !needed && it->peer == 0; ++j) {
                    const rx_record& r = p.rx(j);
                    needed = r.state != closed && r.owner == me && r.port == it->port &&
                             (it->group ? r.state == joined && r.group == it->address &&
                                              r.local_address == it->interface_address
                                        : r.state == unicast && r.local_address == it->address);
                }
                for (uint32_t j = 0; j < p.tx_sessions() && !needed && !it->group; ++j) {
                    const tx_record& t = p.tx(j);
                    needed = t.state != closed && kernel_source(t.local_address) == it->address &&
                             t.source_port == it->port &&
                             (it->peer == 0 ||
                              (t.peer_address == it->peer && t.peer_port == it->peer_port));
                }
            }
            if (needed) {
                ++it;
            } else {
                ::close(it->fd);
                it = list.erase(it);
            }
        }
    }

  private:
    stack self_;
    std::vector<stack> all_;
    bool gathered_ = false;
};

// Ticks come with every access of the card: the sockets are read at most this
// often, so that a busy process does not pay a system call a socket for each
// access (or every few). A datagram sent by this process to its own socket
// is taken at once.
constexpr uint64_t pump_interval_us = 1000;

// This process's sockets move on the ticks of the process, whichever core is
// due, while it has sockets. One work per stack and card (the token dies with
// the card's list of works).
void keep_pumping(core_context& core) {
    static std::map<const core_config*, std::weak_ptr<int>> registered;
    // Asked on every datagram a socket sends, mostly for one stack.
    static const core_config* last = nullptr;
    static std::weak_ptr<int>* last_slot = nullptr;
    const core_config* config = &core.config();
    if (config == last && !last_slot->expired()) {
        return;
    }
    auto& slot = registered[config];
    last = config;
    last_slot = &slot;
    if (!slot.expired()) {
        return;
    }
    auto token = std::make_shared<int>(0);
    core_context* target = &core;
    core.every_tick([target, token, last = uint64_t{0}]() mutable {
        if (!engine_ready(*target)) {
            return false;
        }
        uint64_t now = target->now_us();
        // The card process reads its sockets at each of its rounds.
        if (now - last < (target->in_card_process() ? 0 : pump_interval_us)) {
            return true;
        }
        last = now;
        engine e(*target, layout_of(*target));
        e.pump();
        return !sockets().empty();
    });
    slot = token;
}

std::optional<int32_t> count_word(std::istringstream& words) {
    std::string count = "-1";
    words >> count;
    char* end = nullptr;
    long value = std::strtol(count.c_str(), &end, 0);
    if (*end != '\0' || value < -1 || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

size_t area_size(uint32_t rx_sessions, uint32_t tx_sessions) {
    return tx_records_offset(rx_sessions) + sizeof(tx_record) * tx_sessions;
}

void init(core_context& core, const layout& where, uint32_t rx_sessions, uint32_t tx_sessions) {
    rx_sessions = std::min(rx_sessions, most_sessions);
    tx_sessions = std::min(tx_sessions, most_sessions);
    if (core.area() == nullptr ||
        core.area_size() < where.area_offset + area_size(rx_sessions, tx_sessions)) {
        return;
    }
    auto* area =
        reinterpret_cast<stack_area*>(reinterpret_cast<uint8_t*>(core.area()) + where.area_offset);
    std::memset(area, 0, area_size(rx_sessions, tx_sessions));
    area->magic = area_magic;
    area->rx_sessions = rx_sessions;
    area->tx_sessions = tx_sessions;
    engine e(core, where);
    for (uint32_t i = 0; i < rx_sessions; ++i) {
        e.show_rx_state(i);
    }
    for (uint32_t i = 0; i < tx_sessions; ++i) {
        e.show_tx_state(i);
    }
}

void on_write(core_context& core, const layout& where, const qorl_hw_register_description& f) {
    if (!engine_ready(core)) {
        return;
    }
    engine e(core, where);
    const stack& s = e.self();
    auto set_now = [&](const field& command) { return overlaps(f, command) && core.get(command); };
    if (where.ull) {
        uint32_t i = s.rx_selected();
        if (set_now(ull::rx_open) && i < s.rx_sessions() && !e.stuck()) {
            bool done = e.open_rx(i, s.rx_get(i, ull::rx_multicast) != 0,
                                  static_cast<uint32_t>(s.rx_get(i, ull::rx_group)),
                                  static_cast<uint16_t>(s.rx_get(i, ull::rx_port)),
                                  static_cast<uint16_t>(s.rx_get(i, ull::rx_interface)));
            s.rx_set(i, ull::rx_refused, done ? 0 : 1);
            s.rx_set(i, ull::rx_open, 0);
        }
        if (set_now(ull::rx_close) && i < s.rx_sessions() && !e.stuck()) {
            e.close_rx(i);
            s.rx_set(i, ull::rx_close, 0);
        }
        uint32_t t = s.tx_selected();
        if (set_now(ull::tx_open) && t < s.tx_sessions() && !e.stuck()) {
            bool done = e.open_tx(t, static_cast<uint32_t>(s.tx_get(t, ull::tx_peer_address)),
                                  static_cast<uint16_t>(s.tx_get(t, ull::tx_peer_port)),
                                  static_cast<uint16_t>(s.tx_get(t, ull::tx_source_port)),
                                  static_cast<uint16_t>(s.tx_get(t, ull::tx_interface)));
            s.tx_set(t, ull::tx_refused, done ? 0 : 1);
            s.tx_set(t, ull::tx_open, 0);
        }
        if (set_now(ull::tx_close) && t < s.tx_sessions() && !e.stuck()) {
            e.close_tx(t);
            s.tx_set(t, ull::tx_close, 0);
        }
        return;
    }
    // STD: one apply bit a direction; the mode written says what it does.
    if (uint32_t i = s.rx_selected();
        set_now(std_map::rx_apply) && i < s.rx_sessions() && !e.stuck()) {
        uint64_t mode = s.rx_get(i, std_map::rx_mode);
        bool done = false;
        if (mode == closed) {
            done = !e.refuse_by_hook(s.area().close_refuse);
            if (done) {
                e.close_rx(i);
            }
        } else if (mode == unicast || mode == joined) {
            done =
                e.open_rx(i, mode == joined, static_cast<uint32_t>(s.rx_get(i, std_map::rx_group)),
                          static_cast<uint16_t>(s.rx_get(i, std_map::rx_port)),
                          static_cast<uint16_t>(s.rx_get(i, std_map::rx_interface)));
        }
        s.rx_set(i, std_map::rx_refused, done ? 0 : 1);
        s.rx_set(i, std_map::rx_apply, 0);
    }
    if (uint32_t i = s.tx_selected();
        set_now(std_map::tx_apply) && i < s.tx_sessions() && !e.stuck()) {
        bool done = false;
        if (s.tx_get(i, std_map::tx_mode) == 0) {
            done = !e.refuse_by_hook(s.area().close_refuse);
            if (done) {
                e.close_tx(i);
            }
        } else {
            done = e.open_tx(i, static_cast<uint32_t>(s.tx_get(i, std_map::tx_peer_address)),
                             static_cast<uint16_t>(s.tx_get(i, std_map::tx_peer_port)),
                             static_cast<uint16_t>(s.tx_get(i, std_map::tx_source_port)),
                             static_cast<uint16_t>(s.tx_get(i, std_map::tx_interface)));
        }
        s.tx_set(i, std_map::tx_refused, done ? 0 : 1);
        s.tx_set(i, std_map::tx_apply, 0);
    }
}

void on_socket(core_context& core, const layout& where, int fd, const void* data, size_t size) {
    socket_note note{};
    if (!engine_ready(core) || size != sizeof note) {
        ::close(fd);
        return;
    }
    std::memcpy(&note, data, sizeof note);
    const bool group = note.group != 0;
    if (find_socket(note.address, note.port, group, note.interface_address) != nullptr) {
        ::close(fd);  // one socket receives for every session there
    } else {
        kernel_socket taken;
        taken.address = note.address;
        taken.port = note.port;
        taken.group = group;
        taken.interface_address = note.interface_address;
        taken.fd = fd;
        sockets().push_back(taken);
    }
    keep_pumping(core);
    (void)where;
}

int on_c2a(core_context& core, const layout& where, const stream_ref& ref, const void* data,
           size_t size) {
    if (!engine_ready(core) || !ends_with(ref.name, "_DATA")) {
        return 0;
    }
    engine e(core, where);
    const stack& s = e.self();
    const auto* bytes = static_cast<const uint8_t*>(data);
    bool well_formed = size >= tx_header_size &&
                       static_cast<size_t>(bytes[0] | bytes[1] << 8) == size && bytes[2] == 1;
    uint32_t session = well_formed ? get32(bytes + 4) : 0;
    if (!well_formed || session >= s.tx_sessions()) {
        ++s.area().malformed;
        return 0;
    }
    return e.send(session, bytes + tx_header_size, size - tx_header_size);
}

std::optional<std::string> control(core_context& core, const layout& where,
                                   std::string_view request) {
    if (!engine_ready(core)) {
        return std::nullopt;
    }
    std::istringstream words{std::string(request)};
    std::string verb;
    words >> verb;
    engine e(core, where);
    const stack& s = e.self();
    stack_area& a = s.area();
    if (verb == "sessions") {
        std::ostringstream out;
        for (uint32_t i = 0; i < s.rx_sessions(); ++i) {
            const rx_record& r = s.rx(i);
            if (r.state != closed) {
                out << "rx " << i << " state " << r.state << " on "
                    << address_text(r.state == joined ? r.group : r.local_address) << ":" << r.port
                    << " owner " << r.owner << "\n";
            }
        }
        for (uint32_t i = 0; i < s.tx_sessions(); ++i) {
            const tx_record& t = s.tx(i);
            if (t.state != closed) {
                out << "tx " << i << " from " << address_text(t.local_address) << ":"
                    << t.source_port << " to " << address_text(t.peer_address) << ":" << t.peer_port
                    << "\n";
            }
        }
        out << "malformed " << a.malformed << " sockets " << sockets().size() << "\n";
        return out.str();
    }
    if (verb == "corrupt-byte" || verb == "drop-byte" || verb == "swap-bytes") {
        std::string word;
        words >> word;
        char* end = nullptr;
        unsigned long session = std::strtoul(word.c_str(), &end, 0);
        if (word.empty() || *end != '\0' || session >= s.rx_sessions()) {
            return "error: bad session\n";
        }
        uint32_t kind = verb == "corrupt-byte" ? corrupt_byte
                        : verb == "drop-byte"  ? drop_byte
                                               : swap_bytes;
        a.delivery_fault = kind << 16 | static_cast<uint32_t>(session);
        return "ok\n";
    }
    if (verb == "stuck" || verb == "open-refuse" || (verb == "close-refuse" && !where.ull)) {
        auto count = count_word(words);
        if (!count) {
            return "error: bad count\n";
        }
        (verb == "stuck"         ? a.stuck
         : verb == "open-refuse" ? a.open_refuse
                                 : a.close_refuse) = *count;
        return "ok\n";
    }
    return std::nullopt;
}

}  // namespace qorl::sim::udp

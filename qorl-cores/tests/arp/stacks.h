// The stacks of the default simulated card, where each keeps the registers
// these tests look at, and the shared helpers the ARP suite uses.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>

#include "qorl/cores_c/address.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/hardware_ids.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"

namespace arp_test {

using qorl::testing::card;
using qorl::testing::control;
using qorl::testing::core_id;
using qorl::testing::expect_failures;
using qorl::testing::log_capture;
using qorl::testing::log_record;
using qorl::testing::peek;
using qorl::testing::take_trace;
using access = qorl::testing::trace_record;

using namespace qorl::testing::hardware_ids;

// A stack with its ARP registers: in the ARP sub-core (ULL) or the stack core.
struct arp_stack {
    const char* name;
    uint16_t stack_id;
    bool ull;
    uint64_t start;    // table command start bit
    uint64_t command;  // table command code (2 bits)
    uint64_t error;    // table command error bit
    uint64_t mac;      // table command MAC parameter (48 bits)
    uint64_t server;   // server switch bit
    uint64_t server_on;
    uint64_t table_size;  // table size register (16 bits)
};

inline std::ostream& operator<<(std::ostream& out, const arp_stack& stack) {
    return out << stack.name;
}

constexpr arp_stack tcp_ull_arp{"tcp_ull", tcp_ull, true, 0x50, 0x51, 0x52, 0x54, 0x10, 1, 0x6c};
constexpr arp_stack udp_ull_arp{"udp_ull", udp_ull, true, 0x50, 0x51, 0x52, 0x54, 0x10, 1, 0x6c};
constexpr arp_stack tcp_std_arp{"tcp_std", tcp_std, false, 0x80, 0x81, 0x82, 0x84, 0x2c, 0, 0x9c};
constexpr arp_stack udp_std_arp{"udp_std", udp_std, false, 0, 0, 0, 0, 0x2c, 0, 0};

inline qorl_ipv4_address ip(const char* text) {
    qorl_ipv4_address address{};
    EXPECT_EQ(qorl_parse_ipv4_address(text, &address), 0) << text;
    return address;
}

inline qorl_mac_address mac(const char* text) {
    qorl_mac_address address{};
    EXPECT_EQ(qorl_parse_mac_address(text, &address), 0) << text;
    return address;
}

inline std::string text(const qorl_mac_address& address) {
    char buffer[18] = {};
    qorl_print_mac_address(&address, buffer, sizeof buffer);
    return buffer;
}

inline std::string text(const qorl_ipv4_address& address) {
    char buffer[16] = {};
    qorl_print_ipv4_address(&address, buffer, sizeof buffer);
    return buffer;
}

using call = qorl::testing::named_call;

}  // namespace arp_test

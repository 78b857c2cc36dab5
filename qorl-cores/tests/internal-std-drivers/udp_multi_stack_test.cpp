// The UDP standard stack driver against the simulated card, checked register
// by register.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cores/udp_multi_stack/udp_multi_stack.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/stack_driver.h"
#include "qorl/testing/testing.h"

namespace {

using namespace qorl::testing::stack_driver;
using qorl::testing::stack_driver::access;  // not unistd.h's

// The three numbers follow the order of the page list in the fixture's constructor: interface,
// receive, transmit. A change of order there needs the same change here, or the rows below would
// check a register under the wrong selection.
constexpr int udp_interface_block = 0;
constexpr int rx_block = 1;
constexpr int tx_block = 2;

// Runs the driver on a simulated core 60 whose interface and session registers sit behind
// selectors. Each pair handed to the base class joins the page under test to the call that selects
// it: interface 3, receive session 6, transmit session 9. Registers outside those pages are named
// with stack_fields in the tests.
class udp_driver : public stack_driver_test<udp_multi_stack> {
  protected:
    // Pages other than 0, so that a missing selection shows.
    udp_driver()
        : stack_driver_test(60, udp_multi_stack_create, udp_multi_stack_destroy,
                            {{3, udp_multi_stack_select_interface},
                             {6, udp_multi_stack_select_rx_session},
                             {9, udp_multi_stack_select_tx_session}}) {}

    // An interface with a MAC and an address: the card's UDP engine opens
    // sessions only there.
    void give_address(uint16_t interface) {
        ASSERT_EQ(udp_multi_stack_select_interface(driver_, interface), 0);
        ASSERT_EQ(udp_multi_stack_set_mac(driver_, 0x020000000100 + interface), 0);
        ASSERT_EQ(udp_multi_stack_set_address(driver_, 0x0a000100 + interface, 0xffffff00), 0);
    }
};

// ---- Creation ------------------------------------------------------------

TEST(udp_multi_stack_create, checks_identifier_major_and_minor) {
    // Rows give identifier, major, minor and whether a driver is made. The major must match
    // exactly, as 0 and 2 are both refused, while the minor is a lower bound: with major 1, 5 and
    // 8 pass and 4 does not.
    expect_made_as_rows_say(udp_multi_stack_create, udp_multi_stack_destroy,
                            {
                                {60, 1, 5, true},
                                {60, 1, 8, true},
                                {60, 1, 4, false},
                                {60, 2, 5, false},
                                {60, 0, 5, false},
                                {59, 1, 5, false},
                            });
}

// ---- Getters -------------------------------------------------------------

TEST_F(udp_driver, getters_read_their_field_whole_and_fail_with_the_read) {
    // Rows give address, width in bits and block. Addresses count bytes, so the 48-bit MAC at
    // 0x010 fills six of them and the VLAN starts right after it at 0x016. The first group needs
    // no selection; the others are read through the selected interface or session.
    expect_getters({
        QORL_STACK_GETTER(udp_multi_stack, arp_client_timeout, 0x028, 12, stack_fields),
        QORL_STACK_GETTER(udp_multi_stack, mtu, 0x100, 16, stack_fields),
        QORL_STACK_GETTER(udp_multi_stack, rx_fifo_maximum_packet_count, 0x106, 8, stack_fields),
        QORL_STACK_GETTER(udp_multi_stack, tx_fifo_maximum_packet_count, 0x10a, 8, stack_fields),
        QORL_STACK_GETTER(udp_multi_stack, etherrx_packet_count, 0x118, 32, stack_fields),
        QORL_STACK_GETTER(udp_multi_stack, etherrx_crc_error_count, 0x11c, 32, stack_fields),
        QORL_STACK_GETTER(udp_multi_stack, ethertx_packet_count, 0x120, 32, stack_fields),

        QORL_STACK_GETTER(udp_multi_stack, mac, 0x010, 48, udp_interface_block),
        QORL_STACK_GETTER(udp_multi_stack, vlan, 0x016, 12, udp_interface_block),
        QORL_STACK_GETTER(udp_multi_stack, gateway, 0x038, 32, udp_interface_block),

        QORL_STACK_GETTER(udp_multi_stack, rx_session_status, 0x20c, 2, rx_block),
        QORL_STACK_GETTER(udp_multi_stack, rx_source_port, 0x210, 16, rx_block),
        QORL_STACK_GETTER(udp_multi_stack, rx_user_packet_count, 0x220, 32, rx_block),
        QORL_STACK_GETTER(udp_multi_stack, rx_user_byte_count, 0x224, 32, rx_block),
        QORL_STACK_GETTER(udp_multi_stack, rx_user_drop_count, 0x22c, 32, rx_block),

        QORL_STACK_GETTER(udp_multi_stack, tx_session_status, 0x30c, 1, tx_block),
        QORL_STACK_GETTER(udp_multi_stack, tx_peer_port, 0x310, 16, tx_block),
        QORL_STACK_GETTER(udp_multi_stack, tx_source_port, 0x312, 16, tx_block),
        QORL_STACK_GETTER(udp_multi_stack, tx_peer_address, 0x314, 32, tx_block),
        QORL_STACK_GETTER(udp_multi_stack, tx_user_packet_count, 0x320, 32, tx_block),
        QORL_STACK_GETTER(udp_multi_stack, tx_user_byte_count, 0x324, 32, tx_block),
        QORL_STACK_GETTER(udp_multi_stack, tx_user_error_count, 0x328, 32, tx_block),
    });
}

// On failure the getter must still write its output, so a caller that ignores the return value
// sees 0 and not an old value.
TEST_F(udp_driver, session_status_is_zero_after_a_failed_read) {
    struct row {
        const char* name;
        int (*status)(udp_multi_stack*, uint32_t*);
        field where;
        int block;
    } rows[] = {
        {"rx", udp_multi_stack_get_rx_session_status, {0x20c, 0, 2}, rx_block},
        {"tx", udp_multi_stack_get_tx_session_status, {0x30c, 0, 1}, tx_block},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The register holds 1 and the variable starts at 7, so a final 0 can come neither from
        // the card nor from an untouched output.
        poke(r.block, r.where, 1);
        select(r.block);
        fail_next_read(r.where);
        uint32_t status = 7;
        EXPECT_EQ(r.status(driver_, &status), -1);
        EXPECT_EQ(status, 0u);
    }
}

TEST_F(udp_driver, counts_are_answered_directly_and_zero_on_a_failed_read) {
    // A count is the return value itself, with no separate place for an error, so a failed read
    // shows as 0.
    expect_counts({
        {"interfaces", udp_multi_stack_count_interfaces, {0x10c, 0, 16}, 4},
        {"rx sessions", udp_multi_stack_get_rx_session_count, {0x104, 0, 16}, 32},
        {"tx sessions", udp_multi_stack_get_tx_session_count, {0x108, 0, 16}, 32},
    });
}

// ---- Switches and setters ---------------------------------------------------

TEST_F(udp_driver, disable_flags_are_written_and_read_inverted) {
    // The registers hold disable bits. The 0 after each field is what enabling writes, so
    // disabling writes 1, and the query has to invert the bit it reads.
    expect_switches({
        {"arp server",
         udp_multi_stack_enable_arp_server,
         udp_multi_stack_disable_arp_server,
         {0x02c, 0, 1},
         0,
         udp_multi_stack_is_arp_server_enabled,
         false},
        {"icmp server",
         udp_multi_stack_enable_icmp_server,
         udp_multi_stack_disable_icmp_server,
         {0x050, 0, 1},
         0,
         udp_multi_stack_is_icmp_server_enabled,
         true},
        {"igmp",
         udp_multi_stack_enable_igmp,
         udp_multi_stack_disable_igmp,
         {0x054, 0, 1},
         0,
         udp_multi_stack_is_igmp_enabled,
         true},
    });
}

TEST_F(udp_driver, setters_write_the_widest_value_and_refuse_a_wider_one) {
    // Each row pairs the largest value that fits with the smallest that does not: 12 bits take
    // 0xfff and refuse 0x1000. The gateway has no refused value because its 32-bit field takes the
    // whole range of an IPv4 address. The MAC limit is shifted as uint64_t, since an int cannot be
    // shifted by 48.
    expect_setters({
        {"arp_client_timeout",
         set(udp_multi_stack_set_arp_client_timeout),
         {0x028, 0, 12},
         stack_fields,
         0xfff,
         0x1000},
        {"mac",
         set(udp_multi_stack_set_mac),
         {0x010, 0, 48},
         udp_interface_block,
         0xffffffffffff,
         uint64_t{1} << 48},
        {"vlan", set(udp_multi_stack_set_vlan), {0x016, 0, 12}, udp_interface_block, 0xfff, 0x1000},
        {"gateway",
         set(udp_multi_stack_set_gateway),
         {0x038, 0, 32},
         udp_interface_block,
         0xffffffff,
         std::nullopt},
    });
}

TEST_F(udp_driver, address_and_netmask_go_to_their_registers_in_order) {
    qorl_sim_trace_start();
    expect_address_and_netmask(udp_multi_stack_set_address, udp_multi_stack_get_address,
                               udp_interface_block, 0xc0a80101, 0xffff0000);
}

// ---- Paging --------------------------------------------------------------

TEST_F(udp_driver, page_selection_is_refused_at_the_page_count) {
    // Each selector is paired with the call that gives its limit. Indexes start at 0, so the count
    // itself is the first index to be refused.
    expect_selections({
        {"interface", udp_multi_stack_select_interface, udp_multi_stack_count_interfaces},
        {"rx session", udp_multi_stack_select_rx_session, udp_multi_stack_get_rx_session_count},
        {"tx session", udp_multi_stack_select_tx_session, udp_multi_stack_get_tx_session_count},
    });
}

// The select registers hold 8 bits: index 256 must not land on session 0.
TEST_F(udp_driver, session_index_above_255_is_refused_not_cut) {
    struct row {
        const char* name;
        int (*select)(udp_multi_stack*, uint16_t);
        field select_register;
    } rows[] = {
        {"rx", udp_multi_stack_select_rx_session, {0x200, 0, 8}},
        {"tx", udp_multi_stack_select_tx_session, {0x300, 0, 8}},
    };
    // Session 7 is selected first so that the register holds a known value other than 0, which a
    // refused call must leave alone.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.select(driver_, 7), 0);
        // Cut to 8 bits, these would become 0, 7 and 255. For 263 the register would still read 7,
        // so there it is the return value and errno that tell a refusal from a cut index.
        for (uint16_t index : {256, 263, 0xffff}) {
            errno = 0;
            EXPECT_LT(r.select(driver_, index), 0) << index;
            EXPECT_EQ(errno, ERANGE);
            EXPECT_EQ(peek(stack_fields, r.select_register), 7u);
        }
    }
}

// ---- Session commands -------------------------------------------------------

TEST_F(udp_driver, rx_open_for_multicast_writes_the_whole_page_then_applies) {
    // Interfaces 1 and 2 serve the two opens below. They are set up before the trace starts, so
    // their writes stay out of the expected list.
    give_address(1);
    give_address(2);
    select(rx_block);
    // The apply bit reads as 0 even after the driver raises it, so the open cannot be kept waiting
    // on it.
    hold(field{0x205, 0, 1}, 0);
    qorl_sim_trace_start();
    ASSERT_EQ(udp_multi_stack_open_rx_session(driver_, 1, 1, 1, 5000, 0xef010101), 0);
    // The comparison is exact, so an extra, missing or reordered write fails it. The apply bit at
    // 0x205 comes last although its address is the lowest, because the card must find the page
    // complete when it is raised. Mode 2 at 0x208 marks multicast, here group 239.1.1.1.
    EXPECT_EQ(written(),
              (std::vector<access>{write_of(0x208, 0, 2, 2), write_of(0x209, 0, 1, 1),
                                   write_of(0x20a, 0, 16, 1), write_of(0x210, 0, 16, 5000),
                                   write_of(0x214, 0, 32, 0xef010101), write_of(0x205, 0, 1, 1)}));
    // The expected writes name an address but no page. Looking into the page itself shows that the
    // port landed in the selected session.
    EXPECT_EQ(peek(rx_block, field{0x210, 0, 16}), 5000u);

    // An open session refuses another open: closed first.
    ASSERT_EQ(udp_multi_stack_close_rx_session(driver_), 0);
    // Taking the writes also empties the trace. Without this call, the first write seen below
    // would be the one from the close.
    written();
    ASSERT_EQ(udp_multi_stack_open_rx_session(driver_, 0, 0, 2, 6000, 0), 0);
    // Without multicast the mode is 1. As closing writes 0 to the same field, the three states
    // stay distinct.
    EXPECT_EQ(written().front(), write_of(0x208, 0, 2, 1));
}

// Each field of PAGE written with zero, in order, then APPLY raised.
std::vector<access> zeroed_then_applied(const std::vector<qorl_hw_register_description>& page,
                                        qorl_hw_register_description apply) {
    std::vector<access> writes;
    // Order and width are kept from the table, since both count in the comparison. Five page
    // fields therefore give six writes, the last being the apply bit.
    for (const qorl_hw_register_description& f : page) {
        writes.push_back(write_of(f.address, f.low, f.width, 0));
    }
    writes.push_back(write_of(apply.address, apply.low, apply.width, 1));
    return writes;
}

// Closing has no command of its own: it applies a page of zeros through the same bit as an open.
// The refusal flag then decides between success and EHOSTUNREACH.
TEST_F(udp_driver, session_close_writes_zeros_and_reports_a_refusal) {
    struct row {
        const char* name;
        int (*close)(udp_multi_stack*);
        int block;
        // The one-bit apply and refusal flags, by address.
        uint64_t apply, refused;
        std::vector<field> page;
    } rows[] = {
        {"rx",
         udp_multi_stack_close_rx_session,
         rx_block,
         0x205,
         0x20d,
         {{0x208, 0, 2}, {0x209, 0, 1}, {0x20a, 0, 16}, {0x210, 0, 16}, {0x214, 0, 32}}},
        {"tx",
         udp_multi_stack_close_tx_session,
         tx_block,
         0x305,
         0x30d,
         {{0x308, 0, 1}, {0x30a, 0, 16}, {0x310, 0, 16}, {0x312, 0, 16}, {0x314, 0, 32}}},
    };
    qorl_sim_trace_start();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        select(r.block);
        hold(field{r.apply, 0, 1}, 0);
        // Drops what the selection recorded, so that the comparison below sees the writes of the
        // close alone.
        trace();
        ASSERT_EQ(r.close(driver_), 0);
        EXPECT_EQ(written(), zeroed_then_applied(r.page, field{r.apply, 0, 1}));
        // The apply bit is still held at 0, so the second close gets past it and meets the refusal
        // flag.
        hold(field{r.refused, 0, 1}, 1);
        errno = 0;
        EXPECT_EQ(r.close(driver_), -1);
        EXPECT_EQ(errno, EHOSTUNREACH);
        // Holds count as faults and outlast the call they were made for. Clearing them lets the
        // next row start without those of this one.
        ASSERT_EQ(qorl_sim_fault_clear(sim_core_), 0);
    }
}

TEST_F(udp_driver, tx_open_writes_mode_interface_ports_and_peer_in_order) {
    give_address(2);
    select(tx_block);
    hold(field{0x305, 0, 1}, 0);
    qorl_sim_trace_start();
    ASSERT_EQ(udp_multi_stack_open_tx_session(driver_, 2, 40000, 9000, 0x0a000002), 0);
    // The call takes the source port before the peer port, but the registers have them the other
    // way round: 9000 goes to 0x310 and 40000 to 0x312. Two different ports make a swap visible.
    EXPECT_EQ(written(),
              (std::vector<access>{write_of(0x308, 0, 1, 1), write_of(0x30a, 0, 16, 2),
                                   write_of(0x310, 0, 16, 9000), write_of(0x312, 0, 16, 40000),
                                   write_of(0x314, 0, 32, 0x0a000002), write_of(0x305, 0, 1, 1)}));
}

TEST_F(udp_driver, session_open_stops_at_the_first_failure) {
    select(rx_block);
    qorl_sim_trace_start();
    errno = 0;
    // The second flag is 2 and must be 0 or 1. The arguments are checked before the first write,
    // so a refused call leaves the page as it was.
    EXPECT_EQ(udp_multi_stack_open_rx_session(driver_, 0, 2, 0, 1, 0), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_TRUE(written().empty());

    // The interface field is the third write of an open, after 0x208 and 0x209, so the failure
    // falls in the middle of the page.
    fail_next_write(field{0x20a, 0, 16});
    errno = 0;
    EXPECT_EQ(udp_multi_stack_open_rx_session(driver_, 0, 0, 1, 5000, 0), -1);
    EXPECT_EQ(errno, EIO);
    // Nothing after the failed write, and never the apply bit.
    for (const auto& a : written()) {
        EXPECT_LE(a.address, 0x20au) << a;
    }
}

// ---- Name ----------------------------------------------------------------

TEST(udp_multi_stack_name, is_read_through_the_register_pair) {
    // The simulated card is declared before the handle on it and so is destroyed after it. The
    // driver is destroyed by hand at the end, while both still exist.
    qorl::testing::sim_environment sim(board({{"stack", 60, 1, 5, R"({"name": "UDP STD"})"}}));
    card card;
    udp_multi_stack* driver = udp_multi_stack_create(card.by_id("stack"));
    ASSERT_NE(driver, nullptr);
    char name[32] = {};
    // The result counts the terminating zero: seven characters and one more make 8.
    EXPECT_EQ(udp_multi_stack_get_name(driver, name, sizeof name), 8);
    EXPECT_STREQ(name, "UDP STD");
    errno = 0;
    EXPECT_EQ(udp_multi_stack_get_name(driver, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    udp_multi_stack_destroy(driver);
}

}  // namespace

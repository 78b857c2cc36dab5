// The TCP standard stack driver against the simulated card, checked register
// by register.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cores/tcp_multi_stack/tcp_multi_stack.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/stack_driver.h"
#include "qorl/testing/testing.h"
#include "tcp_fields.h"

namespace {

using namespace qorl::testing::stack_driver;
using qorl::testing::stack_driver::access;  // not unistd.h's

// Drives the TCP stack driver on a simulated card and checks the exact register accesses, the
// returned values and errno. Tables of rows go to shared helpers for getters, counts, bits,
// switches and setters, while commands and multi-field accessors have tests of their own. Those
// tests follow a pattern: select a page if the fields are paged, prepare faults or held bits,
// start the trace, call the driver, then compare the captured writes. Starting the trace late
// keeps the preparation out of the comparison.
constexpr int interface_block = 0;
// The two numbers follow the order of the page list given to the fixture below, interfaces first
// and sessions second, and must change together with it. The simulator's page access takes the
// same numbers.
constexpr int session_block = 1;

// The fixture gives its base the hardware id, the create and destroy functions and, for each paged
// block, a page with the function that selects it. Pages 2 and 5 exist on the default card, which
// has 4 interfaces and 32 sessions.
class tcp_driver : public stack_driver_test<tcp_multi_stack> {
  protected:
    // Pages other than 0, so that a missing selection shows.
    tcp_driver()
        : stack_driver_test(
              59, tcp_multi_stack_create, tcp_multi_stack_destroy,
              {{2, tcp_multi_stack_select_interface}, {5, tcp_multi_stack_select_session}}) {}
};

// ---- Creation ------------------------------------------------------------

TEST(tcp_multi_stack_create, checks_identifier_major_and_minor) {
    // The major version must be exactly 2, while the minor is a lower limit: 3 and 9 pass, 2 and 0
    // do not. The last row has good version numbers but another core's identifier.
    expect_made_as_rows_say(tcp_multi_stack_create, tcp_multi_stack_destroy,
                            {
                                {59, 2, 3, true},
                                {59, 2, 9, true},
                                {59, 2, 2, false},
                                {59, 2, 0, false},
                                {59, 1, 3, false},
                                {59, 3, 3, false},
                                {60, 2, 3, false},
                            },
                            [](tcp_multi_stack* driver, const creation_row& r) {
                                // Compared with the row and not with a constant, so a core of
                                // minor 9 must be reported as 9 and not as the minimum 3.
                                EXPECT_EQ(tcp_multi_stack_get_major_version(driver), r.major);
                                EXPECT_EQ(tcp_multi_stack_get_minor_version(driver), r.minor);
                            });
}

// ---- Getters -------------------------------------------------------------

TEST_F(tcp_driver, getters_read_their_field_whole_and_fail_with_the_read) {
    // The macro pastes the driver's prefix into the accessor names. Its rows already end in a
    // comma, which a braced list accepts.
    expect_getters({QORL_TEST_TCP_STACK_GETTERS(tcp_multi_stack)});
    expect_getters({QORL_TEST_TCP_SESSION_GETTERS(tcp_multi_stack, session_block)});
    // Rows this suite adds to the shared ones: six fields of the stack, two of the selected
    // interface and one of the selected session. The number after the address is the width in
    // bits.
    expect_getters({
        QORL_STACK_GETTER(tcp_multi_stack, arp_client_timeout, 0x028, 12, stack_fields),
        QORL_STACK_GETTER(tcp_multi_stack, dynamic_lifetime, 0x0a0, 16, stack_fields),
        QORL_STACK_GETTER(tcp_multi_stack, etherrx_packet_count, 0x118, 32, stack_fields),
        QORL_STACK_GETTER(tcp_multi_stack, etherrx_crc_error_count, 0x11c, 32, stack_fields),
        QORL_STACK_GETTER(tcp_multi_stack, ethertx_packet_count, 0x120, 32, stack_fields),
        QORL_STACK_GETTER(tcp_multi_stack, ipv4_rx_checksum_error_count, 0x140, 32, stack_fields),

        QORL_STACK_GETTER(tcp_multi_stack, mac, 0x010, 48, interface_block),
        QORL_STACK_GETTER(tcp_multi_stack, gateway, 0x038, 32, interface_block),

        // Eight bits here, where the ULL core has one.
        QORL_STACK_GETTER(tcp_multi_stack, congestion_control_send_fast_retransmit, 0x2f0, 8,
                          session_block),
    });
}

TEST_F(tcp_driver, counts_are_answered_directly_and_zero_on_a_failed_read) {
    // The last number is the count the default card answers with. Other tests rely on these
    // values: interface pages 0 to 3, and position 16 as the first one beyond the ARP table.
    expect_counts({
        {"interfaces", tcp_multi_stack_count_interfaces, {0x110, 0, 16}, 4},
        {"sessions", tcp_multi_stack_get_session_count, {0x104, 0, 16}, 32},
        {"arp entries", tcp_multi_stack_get_max_arp_entry_count, {0x09c, 0, 16}, 16},
    });
}

TEST_F(tcp_driver, booleans_read_their_own_bit_with_its_sense) {
    expect_bits({QORL_TEST_TCP_FLAGS(tcp_multi_stack)});
    // The last two columns are the answer while the bit is 1 and the answer when the read fails.
    // The ICMP getter differs from the other two there: it answers true on a failed read, so a
    // true from it does not prove that the register was read.
    expect_bits({
        // Disable flags: the feature is on while the bit is 0.
        {"arp server", tcp_multi_stack_is_arp_server_enabled, {0x02c, 0, 1}, false, false},
        {"checksum verification",
         tcp_multi_stack_is_checksum_verification_enabled,
         {0x03c, 0, 1},
         false,
         false},
        {"icmp server", tcp_multi_stack_is_icmp_server_enabled, {0x050, 0, 1}, false, true},
    });
}

// ---- Setters -------------------------------------------------------------

TEST_F(tcp_driver, switches_write_their_flag_with_its_sense) {
    expect_switches({QORL_TEST_TCP_SWITCHES(tcp_multi_stack)});
    // The last column is the bit value that means on. It is 0 here, so enabling writes 0 and
    // disabling writes 1, the reverse of the passive close switch above.
    expect_switches({
        {"arp server",
         tcp_multi_stack_enable_arp_server,
         tcp_multi_stack_disable_arp_server,
         {0x02c, 0, 1},
         0},
        {"checksum verification",
         tcp_multi_stack_enable_checksum_verification,
         tcp_multi_stack_disable_checksum_verification,
         {0x03c, 0, 1},
         0},
        {"icmp server",
         tcp_multi_stack_enable_icmp_server,
         tcp_multi_stack_disable_icmp_server,
         {0x050, 0, 1},
         0},
    });
}

TEST_F(tcp_driver, setters_write_the_widest_value_and_refuse_a_wider_one) {
    // The last two columns are the widest value that fits and the first one to refuse. A 12-bit
    // field takes 0xfff and refuses 0x1000; a 4-bit field takes 15 and refuses 16. Rows with
    // nullopt have 16 or 32 bits, the full width of an integer type, and give no value to refuse,
    // while 12, 4 and 48 bits leave room for one.
    expect_setters({
        {"arp_client_timeout",
         set(tcp_multi_stack_set_arp_client_timeout),
         {0x028, 0, 12},
         stack_fields,
         0xfff,
         0x1000},
        {"syn_retry_timeout",
         set(tcp_multi_stack_set_syn_retry_timeout),
         {0x078, 0, 4},
         stack_fields,
         15,
         16},
        {"dynamic_lifetime",
         set(tcp_multi_stack_set_dynamic_lifetime),
         {0x0a0, 0, 16},
         stack_fields,
         0xffff,
         std::nullopt},
        {"maximum_segment_lifetime",
         set(tcp_multi_stack_set_maximum_segment_lifetime),
         {0x194, 0, 32},
         stack_fields,
         0xffffffff,
         std::nullopt},
        {"mac",
         set(tcp_multi_stack_set_mac),
         {0x010, 0, 48},
         interface_block,
         0xffffffffffff,
         uint64_t{1} << 48},
        {"gateway",
         set(tcp_multi_stack_set_gateway),
         {0x038, 0, 32},
         interface_block,
         0xffffffff,
         std::nullopt},
        {"session_window_size",
         set(tcp_multi_stack_set_session_window_size),
         {0x21a, 0, 16},
         session_block,
         0xffff,
         std::nullopt},
    });
}

// ---- Interface fields ------------------------------------------------------

TEST_F(tcp_driver, vlan_is_written_and_read_field_by_field_in_order) {
    // Done before the trace starts, so that the write selecting the page is not among the three
    // expected below.
    select(interface_block);
    qorl_sim_trace_start();
    ASSERT_EQ(tcp_multi_stack_set_vlan(driver_, 0xabc, 5, 1), 0);
    EXPECT_EQ(written(), (std::vector<access>{
                             write_of(0x016, 0, 12, 0xabc),
                             write_of(0x017, 4, 3, 5),
                             write_of(0x017, 7, 1, 1),
                         }));
    uint16_t id = 0;
    uint32_t priority = 0;
    bool drop_eligible = false;
    ASSERT_EQ(tcp_multi_stack_get_vlan(driver_, &id, &priority, &drop_eligible), 0);
    EXPECT_EQ(id, 0xabc);
    EXPECT_EQ(priority, 5u);
    EXPECT_TRUE(drop_eligible);
    // The 12-bit id starts at 0x016 and reaches into the low four bits of 0x017, the byte that
    // also holds the priority in bits 4 to 6 and the drop flag in bit 7. Reading it back after the
    // other two writes shows that they left it whole.
    EXPECT_EQ(peek(interface_block, field{0x016, 0, 12}), 0xabcu);

    struct row {
        uint16_t id;
        uint8_t priority, drop_eligible;
    } too_wide[] = {{0x1000, 0, 0}, {1, 8, 0}, {1, 0, 2}};
    // Each row breaks one limit: 12 bits for the id, 3 for the priority, 1 for the drop flag. No
    // write may appear even when the last argument is the bad one, so the driver has to check all
    // three before it touches a register.
    for (const auto& r : too_wide) {
        // The unary plus turns the uint8_t values into int; without it they would be printed as
        // characters.
        SCOPED_TRACE(testing::Message() << r.id << " " << +r.priority << " " << +r.drop_eligible);
        errno = 0;
        EXPECT_EQ(tcp_multi_stack_set_vlan(driver_, r.id, r.priority, r.drop_eligible), -1);
        EXPECT_EQ(errno, ERANGE);
        EXPECT_TRUE(written().empty());
    }
    // A failed read leaves the caller's values alone.
    fail_next_read(field{0x017, 7, 1});
    // The failing field is the drop flag, the last of the three. That id keeps its 7 shows that
    // the getter stores its results after the reads have succeeded, not one by one.
    id = 7;
    EXPECT_EQ(tcp_multi_stack_get_vlan(driver_, &id, &priority, &drop_eligible), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(id, 7);
}

TEST_F(tcp_driver, address_and_netmask_go_to_their_registers_in_order) {
    qorl_sim_trace_start();
    expect_address_and_netmask(tcp_multi_stack_set_address, tcp_multi_stack_get_address,
                               interface_block, 0x0a000001, 0xffffff00);
}

// ---- Paging --------------------------------------------------------------

TEST_F(tcp_driver, page_selection_is_refused_at_the_page_count) {
    // The count function supplies the limit: with 4 interfaces, page 3 is the last one accepted
    // and page 4 is refused.
    expect_selections({
        {"interface", tcp_multi_stack_select_interface, tcp_multi_stack_count_interfaces},
        {"session", tcp_multi_stack_select_session, tcp_multi_stack_get_session_count},
    });
}

TEST_F(tcp_driver, interface_fields_reach_only_the_selected_page) {
    // Two pages that are not neighbours get different MACs, ending in 0x51 and 0x53. A selection
    // that was ignored would put both on one page.
    for (uint16_t page : {1, 3}) {
        ASSERT_EQ(tcp_multi_stack_select_interface(driver_, page), 0);
        ASSERT_EQ(tcp_multi_stack_set_mac(driver_, 0x001b2c3d4e50 + page), 0);
    }
    const field mac{0x010, 0, 48};
    for (uint16_t page = 0; page < 4; ++page) {
        uint64_t value = 0;
        // Takes the page as an argument, so the check does not depend on the driver's own
        // selection.
        ASSERT_EQ(qorl_sim_peek_page(sim_core_, interface_block, page, &mac, &value), 0);
        // Pages 1 and 3 must hold their own MAC, and pages 0 and 2 must still be 0.
        EXPECT_EQ(value, page == 1 || page == 3 ? 0x001b2c3d4e50u + page : 0u) << page;
    }
}

// ---- Name ----------------------------------------------------------------

TEST(tcp_multi_stack_name, is_read_through_the_register_pair) {
    // Uses its own board and not the fixture, because the name comes from the core's parameters.
    qorl::testing::sim_environment sim(
        board({{"stack", 59, 2, 3, R"({"name": "TCP STD stack 1"})"}}));
    card card;
    tcp_multi_stack* driver = tcp_multi_stack_create(card.by_id("stack"));
    ASSERT_NE(driver, nullptr);
    char name[64] = {};
    // The length includes the terminator: 15 characters and one zero byte.
    EXPECT_EQ(tcp_multi_stack_get_name(driver, name, sizeof name), 16);
    EXPECT_STREQ(name, "TCP STD stack 1");
    // A name longer than the buffer: whether the hardware library cuts it or
    // refuses, the length answered is that of what the buffer holds.
    char small[4] = {};
    const int64_t length = tcp_multi_stack_get_name(driver, small, sizeof small);
    // Both outcomes are allowed. If the call succeeds, the text must be the beginning of the real
    // name and the length must match what is in the buffer: "TCP" would be answered with 4.
    if (length != -1) {
        EXPECT_EQ(length, static_cast<int64_t>(std::strlen(small)) + 1);
        EXPECT_EQ(std::string("TCP STD stack 1").rfind(small, 0), 0u) << small;
    }
    // A text that fills the buffer without a terminator is cut, never
    // handed on unterminated.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_read_str", QORL_SIM_UNTERMINATED, 1), 0);
    // Filled with a marker and larger than the size passed on, so a write past the fifth byte can
    // be seen.
    char guarded[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    // Of the 5 bytes offered, one goes to the terminator, so "TCP " with its space remains. The
    // byte at index 5 must still be the marker.
    EXPECT_EQ(tcp_multi_stack_get_name(driver, guarded, 5), 5);
    EXPECT_STREQ(guarded, "TCP ");
    EXPECT_EQ(guarded[5], 'x');
    errno = 0;
    // A missing buffer and a size of zero are both refused, since neither leaves room even for the
    // terminator.
    EXPECT_EQ(tcp_multi_stack_get_name(driver, nullptr, 8), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(tcp_multi_stack_get_name(driver, name, 0), -1);
    tcp_multi_stack_destroy(driver);
}

// ---- ARP table commands ----------------------------------------------------

TEST_F(tcp_driver, arp_read_writes_its_parameters_then_starts_and_reads_the_results) {
    char reply[64];
    // Puts the entry into the model directly, so the read is tested without relying on the
    // driver's add. It comes before the trace, which then holds the read command alone.
    ASSERT_EQ(qorl_sim_model_control(sim_core_, "arp-seed 5 10.0.0.7 00:1b:2c:3d:4e:5f dynamic",
                                     reply, sizeof reply),
              0);
    qorl_sim_trace_start();
    uint32_t address = 0;
    uint64_t mac = 0;
    ASSERT_EQ(tcp_multi_stack_read_arp_entry(driver_, 5, &address, &mac), 0);
    EXPECT_EQ(address, 0x0a000007u);
    EXPECT_EQ(mac, 0x001b2c3d4e5fu);

    const auto accesses = trace();
    const auto w = writes(accesses);
    // The command code 2 goes to 0x081 and the position 5 to 0x08a. MAC and address mean nothing
    // to a read but are written as 0 all the same. The start bit at 0x080 must come last, since
    // the core acts on the parameters it finds then.
    EXPECT_EQ(w, (std::vector<access>{
                     write_of(0x081, 0, 2, 2),
                     write_of(0x084, 0, 48, 0),
                     write_of(0x08a, 0, 16, 5),
                     write_of(0x08c, 0, 32, 0),
                     write_of(0x080, 0, 1, 1),
                 }));
    // After the start: the start bit polled, then error, MAC and address.
    std::vector<uint64_t> reads_after_start;
    // Reads of 0x080 are left out because the number of polls is not part of the contract. What
    // must hold is the order afterwards: 0x082, 0x090, 0x098.
    bool started = false;
    for (const auto& a : accesses) {
        if (a.kind == 'W' && a.address == 0x080) {
            started = true;
        } else if (started && a.kind == 'R' && a.address != 0x080) {
            reads_after_start.push_back(a.address);
        }
    }
    EXPECT_EQ(reads_after_start, (std::vector<uint64_t>{0x082, 0x090, 0x098}));
}

TEST_F(tcp_driver, arp_commands_add_delete_and_flush_against_the_table) {
    char reply[512];
    // The lambda uses EXPECT because it returns a string; ASSERT needs a function that returns
    // void.
    auto dump = [&] {
        EXPECT_EQ(qorl_sim_model_control(sim_core_, "arp-dump", reply, sizeof reply), 0);
        return std::string(reply);
    };
    // A dynamic entry at position 3 leaves the places before it free. The add below then takes
    // position 0 and is marked static, which gives the later flush one entry of each sort.
    ASSERT_EQ(qorl_sim_model_control(sim_core_, "arp-seed 3 10.0.0.9 02:00:00:00:00:09 dynamic",
                                     reply, sizeof reply),
              0);
    ASSERT_EQ(tcp_multi_stack_add_arp_entry(driver_, 0x0a000001, 0x001b2c3d4e5f), 0);
    EXPECT_EQ(dump(),
              "0 10.0.0.1 00:1b:2c:3d:4e:5f static\n"
              "3 10.0.0.9 02:00:00:00:00:09 dynamic\n");

    uint32_t address = 0;
    uint64_t mac = 0;
    ASSERT_EQ(tcp_multi_stack_read_arp_entry(driver_, 0, &address, &mac), 0);
    EXPECT_EQ(address, 0x0a000001u);
    EXPECT_EQ(mac, 0x001b2c3d4e5fu);

    // The commands take different arguments, so each is wrapped in a function and one loop can run
    // them. All four are refused with EBUSY. That holds for position 16 too, which is one past the
    // table and yet does not give ERANGE.
    struct refusal {
        const char* name;
        std::function<int()> command;
    } refusals[] = {
        {"add of a held address",
         [&] { return tcp_multi_stack_add_arp_entry(driver_, 0x0a000001, 0x020000000001); }},
        {"delete with another MAC",
         [&] { return tcp_multi_stack_delete_arp_entry(driver_, 0x0a000001, 0x020000000001); }},
        {"read of an empty position",
         [&] { return tcp_multi_stack_read_arp_entry(driver_, 1, &address, &mac); }},
        {"read beyond the table",
         [&] { return tcp_multi_stack_read_arp_entry(driver_, 16, &address, &mac); }},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        errno = 0;
        EXPECT_EQ(r.command(), -1);
        EXPECT_EQ(errno, EBUSY);
    }
    // A refused read hands back what the core answered.
    address = 1;
    // Set to 1 beforehand so that the zeros must come from the call. This differs from the VLAN
    // getter, which leaves the caller's values alone when it fails: do not rely on old values
    // after a refused ARP read.
    mac = 1;
    EXPECT_EQ(tcp_multi_stack_read_arp_entry(driver_, 1, &address, &mac), -1);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(mac, 0u);

    // The flush removes the dynamic entry at position 3 and keeps the static one, which goes only
    // when both its address and its MAC are given.
    ASSERT_EQ(tcp_multi_stack_flush_dynamic_arp_entries(driver_), 0);
    EXPECT_EQ(dump(), "0 10.0.0.1 00:1b:2c:3d:4e:5f static\n");
    ASSERT_EQ(tcp_multi_stack_delete_arp_entry(driver_, 0x0a000001, 0x001b2c3d4e5f), 0);
    EXPECT_EQ(dump(), "");
}

TEST_F(tcp_driver, arp_add_is_refused_when_the_table_is_full) {
    const uint16_t positions = tcp_multi_stack_get_max_arp_entry_count(driver_);
    ASSERT_EQ(positions, 16);
    for (uint32_t i = 0; i < positions; ++i) {
        ASSERT_EQ(tcp_multi_stack_add_arp_entry(driver_, 0x0a000100 + i, 0x020000000000 + i), 0)
            << i;
    }
    errno = 0;
    // Both the address and the MAC are new, so the full table is the one reason left for the
    // refusal.
    EXPECT_EQ(tcp_multi_stack_add_arp_entry(driver_, 0x0a000200, 0x020000000100), -1);
    EXPECT_EQ(errno, EBUSY);
}

TEST_F(tcp_driver, arp_command_fails_on_a_wide_mac_a_stuck_start_bit_or_a_failed_access) {
    qorl_sim_trace_start();
    errno = 0;
    // The value needs 49 bits where the field has 48. The check comes before the first write, so
    // no half-written command is left in the registers.
    EXPECT_EQ(tcp_multi_stack_add_arp_entry(driver_, 0x0a000001, uint64_t{1} << 48), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_TRUE(written().empty());

    // This is the MAC result register. A flush has no use for the MAC, yet it goes through the
    // same command sequence, so a failed read there makes it fail too.
    fail_next_read(field{0x090, 0, 48});
    errno = 0;
    EXPECT_EQ(tcp_multi_stack_flush_dynamic_arp_entries(driver_), -1);
    EXPECT_EQ(errno, EIO);

    // Fails the last parameter write before the start bit. The add must report EIO and not carry
    // on as if the parameters were complete.
    fail_next_write(field{0x08c, 0, 32});
    errno = 0;
    EXPECT_EQ(tcp_multi_stack_add_arp_entry(driver_, 0x0a000001, 1), -1);
    EXPECT_EQ(errno, EIO);
    trace();

    // With the start bit held at 1 the command never appears finished. The driver must give up
    // with ETIMEDOUT and not poll for ever.
    hold(field{0x080, 0, 1}, 1);
    errno = 0;
    EXPECT_EQ(tcp_multi_stack_flush_dynamic_arp_entries(driver_), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

// ---- Session commands -------------------------------------------------------

TEST_F(tcp_driver, open_writes_every_parameter_in_order_then_starts) {
    select(session_block);
    // Held at 0, the open bit reads as already cleared, so the driver sees the command as taken
    // and does not time out.
    hold(field{0x208, 1, 1}, 0);
    // The core would refuse an open on this unconfigured card; the order of
    // the writes is what is tested here.
    hold(field{0x20a, 0, 1}, 0);
    qorl_sim_trace_start();
    // After the driver, the arguments are active 1, safe mode 1, instant ack 0, extra flag 1,
    // interface 3, ports 40000 and 80, and so on in the order of the expected writes.
    ASSERT_EQ(tcp_multi_stack_open_session(driver_, 1, 1, 0, 1, 3, 40000, 80, 0x0a000002, 1460,
                                           0x8000, 7, 1, 0x12345678, 500),
              0);
    EXPECT_EQ(written(), tcp_open_writes(write_of(0x20d, 0, 1, 1)));
    // Looks into the model's session block as well, to show that the port reached the register
    // behind the traced write.
    EXPECT_EQ(peek(session_block, field{0x210, 0, 16}), 40000u);
}

TEST_F(tcp_driver, open_fails_when_refused_or_given_a_flag_above_one) {
    select(session_block);
    hold(field{0x208, 1, 1}, 0);
    // The bit that was held at 0 in the test before is now 1 and reads as a refusal. The arguments
    // are all in range, so EHOSTUNREACH can come from this bit alone.
    hold(field{0x20a, 0, 1}, 1);
    errno = 0;
    EXPECT_EQ(tcp_multi_stack_open_session(driver_, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 7, 8), -1);
    EXPECT_EQ(errno, EHOSTUNREACH);

    // Started after the refused open, whose writes would otherwise make the checks for an empty
    // list below fail.
    qorl_sim_trace_start();
    struct row {
        uint8_t active, safe_mode, instant_ack, extra_flag, option_flag;
    } too_wide[] = {
        {2, 0, 0, 0, 0}, {0, 2, 0, 0, 0}, {0, 0, 2, 0, 0}, {0, 0, 0, 2, 0}, {0, 0, 0, 0, 2}};
    // Each row sets one of the five flags to 2 where a single bit is available. The option flag is
    // written late in an open, so an empty list in the last row shows that the flags are checked
    // before the first write.
    for (const auto& r : too_wide) {
        errno = 0;
        EXPECT_EQ(
            tcp_multi_stack_open_session(driver_, r.active, r.safe_mode, r.instant_ack,
                                         r.extra_flag, 0, 1, 2, 3, 4, 5, 6, r.option_flag, 7, 8),
            -1);
        EXPECT_EQ(errno, ERANGE);
        EXPECT_TRUE(written().empty());
    }
}

TEST_F(tcp_driver, close_and_reset_set_their_command_bit) {
    select(session_block);
    // Covers bits 0 to 2 of the command register: reset, open and close. Held at 0, they read as
    // finished commands.
    hold(field{0x208, 0, 3}, 0);
    qorl_sim_trace_start();
    ASSERT_EQ(tcp_multi_stack_close_session(driver_), 0);
    EXPECT_EQ(written(), (std::vector<access>{write_of(0x208, 2, 1, 1)}));
    // The first comparison has already taken the close's write from the trace, so the list below
    // holds the reset alone: bit 0, where the close used bit 2.
    ASSERT_EQ(tcp_multi_stack_reset_session(driver_), 0);
    EXPECT_EQ(written(), (std::vector<access>{write_of(0x208, 0, 1, 1)}));
}

}  // namespace

// Network interfaces of a ULL stack: the MAC and VLAN tables that interfaces
// share, the configured state and the locking around them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interface_boards.h"
#include "qorl/cores_c/net_interfaces.h"
#include "qorl/testing/testing.h"

namespace {

using namespace netif_test;

// Checks interfaces of ULL stacks, where an interface's page in the IPv4 sub-core holds indexes
// into a MAC table and a VLAN table in the Ethernet sub-core, so that interfaces with equal values
// can share an entry. Setting a value joins an up entry that holds it or fills another and brings
// it up; configure then freezes the interface, and unconfigure lowers entries that no other
// configured interface uses. The shared_table records let one scenario run on both tables through
// the public calls, while direct register reads show which entries are up.
constexpr const char* ull_eth = "tcp_ull/502";
constexpr const char* ipv4 = "tcp_ull/503";
// The two tables are separate register blocks of the Ethernet sub-core; these are the block
// numbers that peek_page takes, with the entry as the page.
constexpr size_t mac_block = 0;
constexpr size_t vlan_block = 1;
constexpr qorl_hw_register_description mac_up{0x28, 0, 1};
constexpr qorl_hw_register_description vlan_up{0x44, 0, 1};
// This field and configured_bit lie in an interface's page of the IPv4 sub-core, unlike the two
// above. The configured bit has the same address and bit as vlan_up, so the core passed along with
// it decides which one is read.
constexpr qorl_hw_register_description mac_index{0x34, 0, 16};
constexpr qorl_hw_register_description configured_bit{0x44, 0, 1};

// VALUE parsed from TEXT by PARSE.
template <typename Value>
Value parsed(int (*parse)(const char*, Value*), const char* text) {
    // ASSERT macros return from the function without a value and cannot be used here, so a text
    // that fails to parse is reported and the zeroed value is returned.
    Value value{};
    EXPECT_EQ(parse(text, &value), 0) << text;
    return value;
}

qorl_mac_address mac(const char* text) {
    return parsed(qorl_parse_mac_address, text);
}

qorl_ipv4_address ip(const char* text) {
    return parsed(qorl_parse_ipv4_address, text);
}

// Interface ID's value read by GET, as PRINT writes it.
template <typename Value, typename Print>
std::string printed(const qorl_net_interfaces* interfaces, uint16_t id,
                    int (*get)(const qorl_net_interfaces*, uint16_t, Value*), Print print) {
    // If the getter fails, the failure is recorded and what is printed is the zeroed value.
    Value value{};
    EXPECT_EQ(get(interfaces, id, &value), 0);
    char text[64];
    print(&value, text, sizeof text);
    return text;
}

std::string mac_of(const qorl_net_interfaces* interfaces, uint16_t id) {
    return printed(interfaces, id, qorl_net_interfaces_get_mac, qorl_print_mac_address);
}

std::string vlan_of(const qorl_net_interfaces* interfaces, uint16_t id) {
    return printed(interfaces, id, qorl_net_interfaces_get_vlan_config,
                   qorl_net_interfaces_print_vlan_config);
}

class ull_interfaces : public ::testing::Test {
  protected:
    void SetUp() override {
        interfaces_ = qorl_net_interfaces_create(card_.find(tcp_ull));
        ASSERT_NE(interfaces_, nullptr);
    }
    void TearDown() override { qorl_net_interfaces_destroy(interfaces_); }

    // The simulation must come first: members are built in this order, and the card is opened on
    // it.
    qorl::testing::sim_environment sim_;
    card card_;
    qorl_net_interfaces* interfaces_ = nullptr;
};

// One of the two shared tables, seen through the public calls: value n of a
// table is a MAC or a VLAN tag distinct for each n.
struct shared_table {
    const char* name;
    std::function<int(qorl_net_interfaces*, uint16_t, int)> set;
    std::function<std::string(const qorl_net_interfaces*, uint16_t)> get;
    // What get returns for an interface after set has given it value n.
    std::function<std::string(int)> text;
    // What get returns while the entry the interface points at is down.
    const char* unset;
    size_t block;
    // Together with block, this locates an entry's up bit for peek_page.
    qorl_hw_register_description up;
};

// The MAC table comes first and the VLAN table second; index_fields further down is matched to
// this order by position.
const shared_table tables[] = {
    {"mac",
     [](qorl_net_interfaces* i, uint16_t id, int n) {
         // The value n becomes the last byte, and text writes it as one decimal digit, so n must
         // stay within 0 to 9: 3 gives 02:00:00:00:00:03.
         qorl_mac_address value = mac("02:00:00:00:00:00");
         value.bytes[5] = static_cast<uint8_t>(n);
         return qorl_net_interfaces_set_mac(i, id, &value);
     },
     mac_of, [](int n) { return "02:00:00:00:00:0" + std::to_string(n); }, "00:00:00:00:00:00",
     mac_block, mac_up},
    {"vlan",
     [](qorl_net_interfaces* i, uint16_t id, int n) {
         // The value n moves the id alone: 2 gives "id 102 pcp voice dei false", voice being
         // priority 5.
         const qorl_net_interfaces_vlan_config value{static_cast<uint16_t>(100 + n), 5, false};
         return qorl_net_interfaces_set_vlan_config(i, id, &value);
     },
     vlan_of, [](int n) { return "id " + std::to_string(100 + n) + " pcp voice dei false"; },
     "id 0 pcp best_effort dei false", vlan_block, vlan_up},
};

// Sets each interface of the list to the value numbered beside it.
::testing::AssertionResult set_values(const shared_table& table, qorl_net_interfaces* interfaces,
                                      std::initializer_list<std::pair<uint16_t, int>> values) {
    // Values are applied in list order and the first failure ends the loop. The order decides who
    // takes an entry and who joins it, and an interface may appear twice to be given a new value.
    for (const auto& [id, n] : values) {
        if (table.set(interfaces, id, n) != 0) {
            // Saved at once, because building the message could change errno.
            const int error = errno;
            return ::testing::AssertionFailure()
                   << "interface " << id << ": " << std::strerror(error);
        }
    }
    return ::testing::AssertionSuccess();
}

// Every entry is up with another value, so ID cannot take value N.
void expect_table_full(const shared_table& table, qorl_net_interfaces* interfaces, uint16_t id,
                       int n) {
    // ESRCH means that no entry could be found for the value; it is distinct from the EBUSY of a
    // configured interface.
    errno = 0;
    EXPECT_EQ(table.set(interfaces, id, n), -1);
    EXPECT_EQ(errno, ESRCH);
}

// Each interface of the list reads back the value numbered beside it.
void expect_values(const shared_table& table, const qorl_net_interfaces* interfaces,
                   std::initializer_list<std::pair<uint16_t, int>> values) {
    for (const auto& [id, n] : values) {
        EXPECT_EQ(table.get(interfaces, id), table.text(n)) << "interface " << id;
    }
}

// With value 1 on interfaces 0 and 1, a single entry serves both. Unconfiguring 0 must leave it
// up, since 1 still sends and reads through it; unconfiguring 1 then lowers it.
TEST_F(ull_interfaces, shared_entry_goes_down_with_its_last_configured_interface) {
    for (const shared_table& table : tables) {
        SCOPED_TRACE(table.name);
        // Both tables are tried within one fixture, so the simulator is reset to keep the first
        // pass from leaving configured interfaces to the second.
        qorl_sim_reset();
        ASSERT_TRUE(set_values(table, interfaces_, {{0, 1}, {1, 1}}));
        ASSERT_EQ(qorl_net_interfaces_configure(interfaces_, 0), 0);
        ASSERT_EQ(qorl_net_interfaces_configure(interfaces_, 1), 0);
        // Both point at entry 0, which interface 0 took first.
        EXPECT_EQ(peek_page(ull_eth, table.block, 0, table.up), 1u);

        ASSERT_EQ(qorl_net_interfaces_unconfigure(interfaces_, 0), 0);
        EXPECT_EQ(peek_page(ull_eth, table.block, 0, table.up), 1u);
        EXPECT_EQ(table.get(interfaces_, 1), table.text(1));

        ASSERT_EQ(qorl_net_interfaces_unconfigure(interfaces_, 1), 0);
        EXPECT_EQ(peek_page(ull_eth, table.block, 0, table.up), 0u);
        // The getter goes by the up bit, so a lowered entry shows as unset whatever it still
        // holds.
        EXPECT_EQ(table.get(interfaces_, 1), table.unset);
    }
}

TEST_F(ull_interfaces, changing_one_interface_leaves_an_unconfigured_one_as_it_was) {
    for (const shared_table& table : tables) {
        SCOPED_TRACE(table.name);

        // Interface 1 leaves the entry it shares with interface 0.
        qorl_sim_reset();
        // Interface 1 first joins interface 0's entry by taking value 1, then asks for value 2.
        // Rewriting the shared entry would change interface 0 as well, although 0 is not
        // configured, so 1 has to move to another entry.
        ASSERT_TRUE(set_values(table, interfaces_, {{0, 1}, {1, 1}, {1, 2}}));
        EXPECT_EQ(table.get(interfaces_, 0), table.text(1));
        EXPECT_EQ(table.get(interfaces_, 1), table.text(2));

        // Interface 0's entry went down when it was unconfigured; it must
        // not be handed to interface 1, so configuring 0 again brings its
        // value back.
        qorl_sim_reset();
        ASSERT_EQ(table.set(interfaces_, 0, 1), 0) << std::strerror(errno);
        ASSERT_EQ(qorl_net_interfaces_configure(interfaces_, 0), 0);
        ASSERT_EQ(qorl_net_interfaces_unconfigure(interfaces_, 0), 0);
        // Interface 0's index still points at its lowered entry, so being down does not make an
        // entry free. Were it reused here, the configure below would bring up value 2 for
        // interface 0.
        ASSERT_EQ(table.set(interfaces_, 1, 2), 0) << std::strerror(errno);
        ASSERT_EQ(qorl_net_interfaces_configure(interfaces_, 0), 0);
        EXPECT_EQ(table.get(interfaces_, 0), table.text(1));
        EXPECT_EQ(table.get(interfaces_, 1), table.text(2));
    }
}

TEST_F(ull_interfaces, setting_a_mac_an_up_entry_holds_shares_that_entry_without_writing_it) {
    const qorl_mac_address value = mac("02:aa:bb:cc:dd:ee");
    ASSERT_EQ(qorl_net_interfaces_set_mac(interfaces_, 0, &value), 0);
    // Started after the first set, so the trace covers interface 1's call alone.
    qorl_sim_trace_start();
    ASSERT_EQ(qorl_net_interfaces_set_mac(interfaces_, 1, &value), 0);
    const auto trace = take_trace();
    qorl_sim_trace_stop();
    // 0x20 holds the entry's MAC and 0x28 its up bit. Interface 0 uses the entry already, so
    // sharing it must come down to writing interface 1's index.
    EXPECT_FALSE(writes_to(trace, ull_eth, 0x20));
    EXPECT_FALSE(writes_to(trace, ull_eth, 0x28));
    EXPECT_EQ(peek_page(ipv4, 0, 1, mac_index), peek_page(ipv4, 0, 0, mac_index));
    EXPECT_EQ(mac_of(interfaces_, 1), "02:aa:bb:cc:dd:ee");
}

TEST_F(ull_interfaces, a_configured_interface_refuses_every_change) {
    const qorl_mac_address old_mac = mac("02:00:00:00:00:01");
    const qorl_net_interfaces_ip_config old_ip{ip("10.0.0.1"), ip("255.255.255.0")};
    const qorl_ipv4_address old_gateway = ip("10.0.0.254");
    const qorl_net_interfaces_vlan_config old_vlan{10, 1, false};
    ASSERT_EQ(qorl_net_interfaces_set_mac(interfaces_, 0, &old_mac), 0);
    ASSERT_EQ(qorl_net_interfaces_set_ip_config(interfaces_, 0, &old_ip), 0);
    ASSERT_EQ(qorl_net_interfaces_set_gateway(interfaces_, 0, &old_gateway), 0);
    ASSERT_EQ(qorl_net_interfaces_set_vlan_config(interfaces_, 0, &old_vlan), 0);
    ASSERT_EQ(qorl_net_interfaces_configure(interfaces_, 0), 0);
    EXPECT_TRUE(qorl_net_interfaces_configured(interfaces_, 0));

    // Each new value differs from the old one in all its parts, netmask and drop flag included, so
    // a change that slipped through before the refusal would show in the reads below.
    const qorl_mac_address new_mac = mac("02:00:00:00:00:02");
    const qorl_net_interfaces_ip_config new_ip{ip("10.0.1.1"), ip("255.255.0.0")};
    const qorl_ipv4_address new_gateway = ip("10.0.1.254");
    const qorl_net_interfaces_vlan_config new_vlan{20, 2, true};
    const struct {
        const char* call;
        std::function<int()> change;
    } changes[] = {
        {"set_mac", [&] { return qorl_net_interfaces_set_mac(interfaces_, 0, &new_mac); }},
        {"set_ip_config",
         [&] { return qorl_net_interfaces_set_ip_config(interfaces_, 0, &new_ip); }},
        {"set_gateway",
         [&] { return qorl_net_interfaces_set_gateway(interfaces_, 0, &new_gateway); }},
        {"set_vlan_config",
         [&] { return qorl_net_interfaces_set_vlan_config(interfaces_, 0, &new_vlan); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.call);
        errno = 0;
        EXPECT_EQ(c.change(), -1);
        // To change a value, a caller has to unconfigure the interface first.
        EXPECT_EQ(errno, EBUSY);
    }

    EXPECT_EQ(mac_of(interfaces_, 0), "02:00:00:00:00:01");
    EXPECT_EQ(vlan_of(interfaces_, 0), "id 10 pcp background dei false");
    qorl_net_interfaces_ip_config ip_now{};
    ASSERT_EQ(qorl_net_interfaces_get_ip_config(interfaces_, 0, &ip_now), 0);
    EXPECT_EQ(qorl_ipv4_address_to_int(&ip_now.address), qorl_ipv4_address_to_int(&old_ip.address));
    EXPECT_EQ(qorl_ipv4_address_to_int(&ip_now.netmask), qorl_ipv4_address_to_int(&old_ip.netmask));
    qorl_ipv4_address gateway_now{};
    ASSERT_EQ(qorl_net_interfaces_get_gateway(interfaces_, 0, &gateway_now), 0);
    EXPECT_EQ(qorl_ipv4_address_to_int(&gateway_now), qorl_ipv4_address_to_int(&old_gateway));
}

TEST_F(ull_interfaces, configure_takes_back_what_it_raised_when_a_later_step_fails) {
    // The two faults strike at different points: choosing the VLAN entry, and setting the
    // configured bit. In either case, configure must not leave a raised entry behind.
    const struct {
        const char* step;
        const char* core;
        int kind;
        qorl_hw_register_description field;
    } failures[] = {
        {"vlan entry selection", ull_eth, QORL_SIM_FAULT_WRITE, {0x3c, 0, 16}},
        {"configured bit", ipv4, QORL_SIM_FAULT_WRITE, configured_bit},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.step);
        qorl_sim_reset();
        // The fault lasts for one write, so the writes that take the raised bits back can go
        // through, even to the same register.
        fault(f.core, f.kind, f.field, EIO, 1);
        errno = 0;
        EXPECT_EQ(qorl_net_interfaces_configure(interfaces_, 0), -1);
        EXPECT_EQ(errno, EIO);
        qorl_sim_fault_clear(sim_core(f.core));
        // Interface 0 starts on entry 0 of both tables after a reset, so page 0 is the one that
        // configure would have raised.
        EXPECT_EQ(peek_page(ull_eth, mac_block, 0, mac_up), 0u);
        EXPECT_EQ(peek_page(ull_eth, vlan_block, 0, vlan_up), 0u);
        EXPECT_EQ(peek_page(ipv4, 0, 0, configured_bit), 0u);
    }
}

TEST_F(ull_interfaces, an_entry_that_is_down_reads_as_zero) {
    // Values left in an entry nobody has brought up are not the interface's.
    poke(ull_eth, {0x1c, 0, 16}, 0);
    poke(ull_eth, {0x20, 0, 48}, 0x02aabbccddeeull);
    poke(ull_eth, {0x3c, 0, 16}, 0);
    poke(ull_eth, {0x40, 0, 12}, 100);
    poke(ull_eth, {0x41, 5, 3}, 5);
    poke(ull_eth, {0x41, 4, 1}, 1);
    EXPECT_EQ(mac_of(interfaces_, 0), "00:00:00:00:00:00");
    EXPECT_EQ(vlan_of(interfaces_, 0), "id 0 pcp best_effort dei false");
}

TEST_F(ull_interfaces, vlan_tag_is_stored_in_its_fields) {
    const qorl_net_interfaces_vlan_config tag{100, 5, true};
    ASSERT_EQ(qorl_net_interfaces_set_vlan_config(interfaces_, 2, &tag), 0);
    // Which entry is taken is the driver's choice, so the test follows the index in interface 2's
    // page at 0x36 instead of assuming a number.
    const uint64_t entry = peek_page(ipv4, 0, 2, {0x36, 0, 16});
    EXPECT_EQ(peek_page(ull_eth, vlan_block, entry, {0x40, 0, 12}), 100u);
    // The priority sits in bits 5 to 7 and the drop flag in bit 4, whereas tcp_std has the
    // priority in bits 4 to 6 and the flag in bit 7.
    EXPECT_EQ(peek_page(ull_eth, vlan_block, entry, {0x41, 5, 3}), 5u);
    EXPECT_EQ(peek_page(ull_eth, vlan_block, entry, {0x41, 4, 1}), 1u);
    EXPECT_EQ(vlan_of(interfaces_, 2), "id 100 pcp voice dei true");
}

// A ULL stack fills all five counters, four from the Ethernet sub-core and the checksum errors
// from the IPv4 one. The numbers differ so that swapped counters would show.
TEST_F(ull_interfaces, statistics_read_every_counter) {
    control(ull_eth, "set etherrx_packet_count 11");
    control(ull_eth, "set etherrx_crc_error_count 12");
    control(ull_eth, "set ethertx_packet_count 13");
    control(ull_eth, "set ethertx_error_count 14");
    control(ipv4, "set ipv4_rx_checksum_error_count 15");
    qorl_net_interface_statistics statistics{};
    ASSERT_EQ(qorl_net_interface_get_statistics_(interfaces_, &statistics), 0);
    EXPECT_EQ(statistics.etherrx_packet_count, 11u);
    EXPECT_EQ(statistics.etherrx_crc_error_count, 12u);
    EXPECT_EQ(statistics.ethertx_packet_count, 13u);
    EXPECT_EQ(statistics.ethertx_error_count, 14u);
    EXPECT_EQ(statistics.ipv4_rx_checksum_error_count, 15u);
}

TEST_F(ull_interfaces, interface_count_and_mtu_come_from_the_cores) {
    EXPECT_EQ(qorl_net_interfaces_count(interfaces_), 4);
    uint16_t mtu = 0;
    ASSERT_EQ(qorl_net_interfaces_get_mtu(interfaces_, &mtu), 0);
    EXPECT_EQ(mtu, 1500);
}

TEST_F(ull_interfaces, a_failed_lock_or_selection_answers_not_configured_and_says_why) {
    // Interface 0 is configured beforehand, so a false answer for it below can come only from the
    // injected failure.
    const qorl_mac_address value = mac("02:00:00:00:00:01");
    ASSERT_EQ(qorl_net_interfaces_set_mac(interfaces_, 0, &value), 0);
    ASSERT_EQ(qorl_net_interfaces_configure(interfaces_, 0), 0);

    errno = 0;
    // The stack has four interfaces, numbered 0 to 3, so 4 is the first out of range.
    EXPECT_FALSE(qorl_net_interfaces_configured(interfaces_, 4));
    EXPECT_EQ(errno, ERANGE);

    for (const char* core : {ull_eth, ipv4}) {
        SCOPED_TRACE(core);
        // The call locks both sub-cores, and each lock fails once in turn. Whichever fails, a lock
        // already taken must be given back before returning. A lock concerns the whole core, so
        // the field is left empty.
        fault(core, QORL_SIM_FAULT_LOCK, {}, EDEADLK, 1);
        errno = 0;
        EXPECT_FALSE(qorl_net_interfaces_configured(interfaces_, 0));
        EXPECT_EQ(errno, EDEADLK);
        // Nothing was left locked: the next call goes through.
        EXPECT_TRUE(qorl_net_interfaces_configured(interfaces_, 0));
    }
}

TEST_F(ull_interfaces, a_successful_call_leaves_errno_alone) {
    const qorl_mac_address value = mac("02:00:00:00:00:01");
    // An arbitrary mark. Since qorl_net_interfaces_configured answers false both for an error and
    // for an unconfigured interface, callers can tell them apart only if success does not disturb
    // errno.
    errno = 1234;
    ASSERT_EQ(qorl_net_interfaces_set_mac(interfaces_, 1, &value), 0);
    ASSERT_EQ(qorl_net_interfaces_configure(interfaces_, 1), 0);
    EXPECT_TRUE(qorl_net_interfaces_configured(interfaces_, 1));
    ASSERT_EQ(qorl_net_interfaces_unconfigure(interfaces_, 1), 0);
    EXPECT_EQ(errno, 1234);
}

// A failed lock is returned through errno, but a failed unlock is not returned at all: the process
// logs it and dies.
TEST_F(ull_interfaces, a_failed_unlock_ends_the_process) {
    // The block runs in a child process, so the handler and the fault do not reach other tests.
    // EXPECT_DEATH matches the child's stderr, which is why the handler sends log messages there.
    EXPECT_DEATH(
        {
            qorl_log_set_handler(
                [](qorl_log_level, const char*, unsigned, const char*, const char* format,
                   va_list arguments) { std::vfprintf(stderr, format, arguments); });
            fault(ull_eth, QORL_SIM_FAULT_UNLOCK, {}, EPERM, 1);
            qorl_net_interfaces_configured(interfaces_, 0);
        },
        "During unlocking of net_interfaces: Failed to unlock eth core");
}

// Three interfaces over two-entry tables: interfaces 0 and 2 start on entry 0.
TEST(ull_small_tables, a_full_table_gives_esrch_and_changes_nothing) {
    udp_ull_board description;
    description.eth_params = R"("mac_entries": 2, "vlan_entries": 2)";
    description.ipv4_params = R"("interfaces": 3)";
    qorl::testing::sim_environment sim(description.json());
    card board;
    std::unique_ptr<qorl_net_interfaces, void (*)(qorl_net_interfaces*)> owner(
        qorl_net_interfaces_create(board.find(udp_ull)), qorl_net_interfaces_destroy);
    qorl_net_interfaces* interfaces = owner.get();
    ASSERT_NE(interfaces, nullptr);
    // No reset is needed between passes, as filling the MAC table takes nothing from the VLAN
    // table.
    for (const shared_table& table : tables) {
        SCOPED_TRACE(table.name);
        // Value 2 takes one entry, interface 2 joins it, and value 1 takes the other, so both
        // entries are in use.
        ASSERT_TRUE(set_values(table, interfaces, {{1, 2}, {2, 2}, {0, 1}}));
        // Both entries are up with other values, and interface 2's is shared.
        expect_table_full(table, interfaces, 2, 3);
        expect_values(table, interfaces, {{0, 1}, {1, 2}, {2, 2}});
    }
}

// Five interfaces over the default four-entry tables: on a fresh card
// interface i points at entry i mod 4, so interfaces 0 and 4 start on entry 0.
class ull_five_interfaces : public ::testing::Test {
  protected:
    // Static, because it is called to initialise sim_ while the fixture is still being built, and
    // it needs no member.
    static std::string board() {
        udp_ull_board description;
        description.ipv4_params = R"("interfaces": 5)";
        return description.json();
    }
    void SetUp() override {
        interfaces_ = qorl_net_interfaces_create(card_.find(udp_ull));
        ASSERT_NE(interfaces_, nullptr);
        // Guards the setup: the tests below depend on a fifth interface that has to share an
        // entry.
        ASSERT_EQ(qorl_net_interfaces_count(interfaces_), 5);
    }
    void TearDown() override { qorl_net_interfaces_destroy(interfaces_); }

    qorl::testing::sim_environment sim_{board()};
    card card_;
    qorl_net_interfaces* interfaces_ = nullptr;
};

constexpr const char* small_ipv4 = "udp_ull/503";
// Element t is the index field for tables[t]: the MAC index, then the VLAN index at 0x36.
constexpr qorl_hw_register_description index_fields[] = {mac_index, {0x36, 0, 16}};

TEST_F(ull_five_interfaces, a_fresh_card_takes_four_values_and_a_shared_fifth) {
    for (size_t t = 0; t < 2; ++t) {
        const shared_table& table = tables[t];
        SCOPED_TRACE(table.name);
        for (uint16_t id = 0; id < 4; ++id) {
            ASSERT_EQ(table.set(interfaces_, id, id + 1), 0) << id << ": " << std::strerror(errno);
        }
        // Interface 4 starts on interface 0's entry but asks for value 2, which interface 1 holds.
        // With four entries up there is no room for a fifth value, so this works only by sharing.
        ASSERT_EQ(table.set(interfaces_, 4, 2), 0) << std::strerror(errno);
        for (uint16_t id = 0; id < 4; ++id) {
            EXPECT_EQ(table.get(interfaces_, id), table.text(id + 1));
        }
        EXPECT_EQ(table.get(interfaces_, 4), table.text(2));
        // One entry a value: four entries up, the fifth interface on the
        // second one's entry.
        std::vector<uint64_t> entries;
        for (uint16_t id = 0; id < 5; ++id) {
            entries.push_back(peek_page(small_ipv4, 0, id, index_fields[t]));
        }
        // Compared before the sort below, which reorders the first four elements and would lose
        // which interface an index came from.
        EXPECT_EQ(entries[4], entries[1]);
        std::sort(entries.begin(), entries.begin() + 4);
        // Once sorted, equal indexes would be neighbours; finding none means four different
        // entries, which is the whole table.
        EXPECT_EQ(std::adjacent_find(entries.begin(), entries.begin() + 4), entries.begin() + 4);
        for (uint32_t entry = 0; entry < 4; ++entry) {
            EXPECT_EQ(peek_page("udp_ull/502", table.block, entry, table.up), 1u) << entry;
        }
    }
}

TEST_F(ull_five_interfaces, an_entry_a_configured_interface_uses_is_never_changed_under_it) {
    for (const shared_table& table : tables) {
        SCOPED_TRACE(table.name);
        qorl_sim_reset();
        ASSERT_EQ(table.set(interfaces_, 0, 1), 0) << std::strerror(errno);
        ASSERT_EQ(qorl_net_interfaces_configure(interfaces_, 0), 0);
        // Interface 4 starts on interface 0's entry: it must take another.
        ASSERT_TRUE(set_values(table, interfaces_, {{4, 5}, {1, 2}, {2, 3}}));
        // Every entry is up with another value: the table is full.
        expect_table_full(table, interfaces_, 3, 4);
        // Interface 0 must keep value 1 although interface 4 started on the same entry, and the
        // refused call must not have disturbed the others.
        expect_values(table, interfaces_, {{0, 1}, {4, 5}, {1, 2}, {2, 3}});
        EXPECT_TRUE(qorl_net_interfaces_configured(interfaces_, 0));
    }
}

}  // namespace

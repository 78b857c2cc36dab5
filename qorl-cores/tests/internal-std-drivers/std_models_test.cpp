// Reset values and parameters of the standard stack models, as the drivers
// see them.
#include <gtest/gtest.h>

#include <string>

#include "cores/tcp_multi_stack/tcp_multi_stack.h"
#include "cores/udp_multi_stack/udp_multi_stack.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/stack_driver.h"
#include "qorl/testing/testing.h"

namespace stack_driver = qorl::testing::stack_driver;

namespace {

// Checks what the stack models hold after reset, after a reload and after a core reset, mostly
// through the drivers' getters. The simulated environment is made before the card, since opening
// the card needs a board to find. The first two tests describe their own board with parameters for
// each core, and the other two use the environment's default one. The last test makes no driver
// and sends text requests straight to the model.
TEST(std_models, features_are_on_after_reset_unless_parameters_say_otherwise) {
    // Each stack takes only the parameters its model reads.
    struct row {
        const char* tcp_params;
        const char* udp_params;
        // One expectation serves the six getters below. With a row for on and a row for off, a
        // getter that answered a constant would fail in one of them.
        bool on;
    } rows[] = {
        {"{}", "{}", true},
        {R"({"arp_server": 0, "icmp_server": 0, "checksum_verification": 0})",
         R"({"arp_server": 0, "icmp_server": 0, "igmp": 0})", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.tcp_params);
        // Built anew for each row because the parameters arrive with the board description. At the
        // end of a pass the card, declared later, is closed before the environment goes away.
        qorl::testing::sim_environment sim(stack_driver::board(
            {{"tcp", 59, 2, 3, r.tcp_params}, {"udp", 60, 1, 5, r.udp_params}}));
        stack_driver::card card;
        tcp_multi_stack* tcp = tcp_multi_stack_create(card.by_id("tcp"));
        udp_multi_stack* udp = udp_multi_stack_create(card.by_id("udp"));
        ASSERT_NE(tcp, nullptr);
        ASSERT_NE(udp, nullptr);
        EXPECT_EQ(tcp_multi_stack_is_arp_server_enabled(tcp), r.on);
        EXPECT_EQ(tcp_multi_stack_is_icmp_server_enabled(tcp), r.on);
        EXPECT_EQ(tcp_multi_stack_is_checksum_verification_enabled(tcp), r.on);
        EXPECT_EQ(udp_multi_stack_is_arp_server_enabled(udp), r.on);
        EXPECT_EQ(udp_multi_stack_is_icmp_server_enabled(udp), r.on);
        EXPECT_EQ(udp_multi_stack_is_igmp_enabled(udp), r.on);
        tcp_multi_stack_destroy(tcp);
        udp_multi_stack_destroy(udp);
    }
}

TEST(std_models, page_counts_and_table_size_come_from_parameters) {
    // The values differ from one another, so a count read from the wrong parameter or register
    // shows up as a wrong number.
    qorl::testing::sim_environment sim(stack_driver::board({
        {"tcp", 59, 2, 3, R"({"interfaces": 2, "sessions": 8, "table_size": 5})"},
        {"udp", 60, 1, 5, R"({"interfaces": 1, "rx_sessions": 300, "tx_sessions": 3})"},
    }));
    stack_driver::card card;
    tcp_multi_stack* tcp = tcp_multi_stack_create(card.by_id("tcp"));
    udp_multi_stack* udp = udp_multi_stack_create(card.by_id("udp"));
    ASSERT_NE(tcp, nullptr);
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(tcp_multi_stack_count_interfaces(tcp), 2);
    EXPECT_EQ(tcp_multi_stack_get_session_count(tcp), 8);
    EXPECT_EQ(tcp_multi_stack_get_max_arp_entry_count(tcp), 5);
    // Pages count from zero: with 8 sessions, 7 is the last one accepted and 8 is refused.
    EXPECT_EQ(tcp_multi_stack_select_session(tcp, 7), 0);
    EXPECT_LT(tcp_multi_stack_select_session(tcp, 8), 0);
    EXPECT_EQ(udp_multi_stack_count_interfaces(udp), 1);
    // The 8-bit session select cannot reach more than 256 pages.
    EXPECT_EQ(udp_multi_stack_get_rx_session_count(udp), 256);
    // 300 pages were asked for and 256 are reported, so 255 is the last index. The 3 transmit
    // sessions lie below the limit and come back unchanged.
    EXPECT_EQ(udp_multi_stack_select_rx_session(udp, 255), 0);
    EXPECT_EQ(udp_multi_stack_get_tx_session_count(udp), 3);
    tcp_multi_stack_destroy(tcp);
    udp_multi_stack_destroy(udp);
}

TEST(std_models, state_survives_a_reload_and_a_core_reset_restores_it) {
    qorl::testing::sim_environment sim;
    {
        // The inner block closes the first driver and card before the reload, so that no handle
        // from before it is used afterwards.
        stack_driver::card card;
        tcp_multi_stack* tcp = tcp_multi_stack_create(card.find(59));
        ASSERT_NE(tcp, nullptr);
        ASSERT_EQ(tcp_multi_stack_lock(tcp), 0);
        // The address has its first byte on top, so 0x0a000001 is 10.0.0.1. The MAC is
        // 00:1b:2c:3d:4e:5f.
        ASSERT_EQ(tcp_multi_stack_add_arp_entry(tcp, 0x0a000001, 0x001b2c3d4e5f), 0);
        ASSERT_EQ(tcp_multi_stack_unlock(tcp), 0);
        // The server is on after reset, so turning it off leaves a state that cannot be mistaken
        // for the default one after the reload.
        ASSERT_EQ(tcp_multi_stack_disable_icmp_server(tcp), 0);
        tcp_multi_stack_destroy(tcp);
    }
    ASSERT_EQ(qorl_sim_reload(), 0);
    // A new card and a new driver on the same simulated hardware: what they read now comes from
    // the model and not from anything the first driver kept.
    stack_driver::card card;
    tcp_multi_stack* tcp = tcp_multi_stack_create(card.find(59));
    ASSERT_NE(tcp, nullptr);
    uint32_t address = 0;
    uint64_t mac = 0;
    // The entry added above went to position 0, the first one of an empty table.
    EXPECT_EQ(tcp_multi_stack_read_arp_entry(tcp, 0, &address, &mac), 0);
    EXPECT_EQ(address, 0x0a000001u);
    EXPECT_FALSE(tcp_multi_stack_is_icmp_server_enabled(tcp));

    // The reset undoes both changes: the ICMP server is on again, and reading position 0 fails
    // with EBUSY, as a read of an empty position does.
    ASSERT_EQ(tcp_multi_stack_reset(tcp), 0);
    EXPECT_TRUE(tcp_multi_stack_is_icmp_server_enabled(tcp));
    EXPECT_EQ(tcp_multi_stack_read_arp_entry(tcp, 0, &address, &mac), -1);
    EXPECT_EQ(errno, EBUSY);
    tcp_multi_stack_destroy(tcp);
}

TEST(std_models, arp_seed_refuses_a_malformed_request) {
    qorl::testing::sim_environment sim;
    stack_driver::card card;
    // Control requests go to the simulator's view of the core, so this test needs no driver.
    qorl_sim_core* core = qorl_sim_core_of(card.find(59));
    ASSERT_NE(core, nullptr);
    // Each request breaks one rule: position 16 in a table numbered 0 to 15, an address byte of
    // 256, a MAC of five bytes, an unknown word after the MAC, and no arguments at all.
    const char* requests[] = {
        "arp-seed 16 10.0.0.1 00:00:00:00:00:01",  // beyond the table
        "arp-seed 0 10.0.0.256 00:00:00:00:00:01",      "arp-seed 0 10.0.0.1 00:00:00:00:01",
        "arp-seed 0 10.0.0.1 00:00:00:00:00:01 learnt", "arp-seed",
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        char reply[128] = {};
        // A known request with bad arguments still returns 0, and the refusal is in the reply
        // text. The rfind() from position 0 can match at the very start only, which makes it a
        // test for a prefix.
        EXPECT_EQ(qorl_sim_model_control(core, request, reply, sizeof reply), 0);
        EXPECT_EQ(std::string(reply).rfind("error:", 0), 0u) << reply;
    }
    char reply[128] = {};
    // An empty dump shows that none of the refused requests left a partial entry behind.
    EXPECT_EQ(qorl_sim_model_control(core, "arp-dump", reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "");
    // Cleared so that ENOSYS must come from the next call. An unknown request fails in the return
    // value, unlike the malformed ones above, which answer with text.
    errno = 0;
    EXPECT_EQ(qorl_sim_model_control(core, "no-such-request", reply, sizeof reply), -1);
    EXPECT_EQ(errno, ENOSYS);
}

}  // namespace

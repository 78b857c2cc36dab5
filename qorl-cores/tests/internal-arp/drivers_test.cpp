// The ULL ARP and ICMP register drivers on cores the default card lacks
// (minor 0, several sub-cores, none).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "arp/arp_object.h"
#include "cores/qrarp_10g_ull/qrarp_10g_ull.h"
#include "cores/qricmp_10g_ull/qricmp_10g_ull.h"
#include "icmp/icmp_object.h"
#include "qorl/cores_c/arp.h"
#include "qorl/cores_c/icmp.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/board.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/testing.h"

namespace {

using qorl::testing::core_description;

// Checks how the ULL drivers and the ARP and ICMP objects above them accept or refuse cores, on a
// board built for these cases. The helpers describe a tree of four stacks, the fixture loads it
// into the simulator, and the tests pick cores by their description id. Stack a is the one that
// works; the others and the mismatched sub-cores exist to be refused. One test also follows a
// single read command through the register trace.
core_description core(const char* id, uint16_t hwid, unsigned major, unsigned minor, uint64_t base,
                      std::vector<core_description> children = {}) {
    // Each core takes 4096 bytes, that is 0x1000, so the bases given in the board must lie at
    // least that far apart.
    return {.id = id,
            .hardware_id = hwid,
            .major = major,
            .minor = minor,
            .base = base,
            .size = 4096,
            .children = std::move(children)};
}

// Stack a: minor-0 ARP core; b: two ARP and two ICMP cores; c: none; plus
// an ARP core of major 1 under stack d.
std::string board() {
    // The 1048576 bytes are 0x100000, which covers the highest core, ending at 0x43000.
    qorl::testing::accelerator_description board{.uid = "u0",
                                                 .members = "\"product_version\": \"1.0.0\"",
                                                 .mmio_uid = "u0-bar0",
                                                 .mmio_size = 1048576};
    board.root =
        core("top", 106, 1, 0, 0,
             {core("a", 524, 0, 0, 0x10000,
                   {core("a_icmp", 504, 0, 0, 0x11000), core("a_arp", 505, 0, 0, 0x12000)}),
              core("b", 524, 0, 0, 0x20000,
                   {core("b_arp0", 505, 0, 1, 0x21000), core("b_arp1", 505, 0, 1, 0x22000),
                    core("b_icmp0", 504, 0, 0, 0x23000), core("b_icmp1", 504, 0, 0, 0x24000)}),
              core("c", 524, 0, 0, 0x30000),
              core("d", 524, 0, 0, 0x40000,
                   {core("d_arp", 505, 1, 0, 0x41000), core("d_icmp", 504, 1, 0, 0x42000)})});
    return qorl::testing::board_json(board);
}

class drivers : public ::testing::Test {
  protected:
    // Stops a test before its body if the board could not be opened, as every lookup starts from
    // the root.
    void SetUp() override { ASSERT_NE(card_.root(), nullptr); }

    // A core of the tree by its description id.
    qorl_hw_core* find(const std::string& id) {
        qorl_hw_core* root = card_.root();
        // Enumeration works by hardware id, so a core is found by id only if its kind is in this
        // list; the top core, 106, is not.
        for (uint16_t hwid : {uint16_t{504}, uint16_t{505}, uint16_t{507}, uint16_t{524}}) {
            qorl_hw_core* cores[8] = {};
            const int count = qorl_hw_core_enumerate(root, hwid, cores, 8);
            // The second condition keeps the index inside the array even if more cores are
            // reported than it holds, and a negative count skips the loop.
            for (int i = 0; i < count && i < 8; ++i) {
                if (id == qorl_sim_core_id(qorl_sim_core_of(cores[i]))) {
                    return cores[i];
                }
            }
        }
        // The explicit failure matters in the refusal tests: creating from null is refused as
        // well, so a misspelt id would otherwise pass unnoticed.
        ADD_FAILURE() << "no core " << id;
        return nullptr;
    }

    qorl::testing::sim_environment sim_{board()};
    qorl::testing::card card_;  // the card of that board
};

TEST_F(drivers, minor_0_arp_core_has_every_part) {
    qrarp_10g_ull* driver = qrarp_10g_ull_create(find("a_arp"));
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->minor, 0);
    EXPECT_EQ(driver->core_minor_1, nullptr);
    // The death happens in a child process, so the driver is still intact here and is destroyed
    // below.
    EXPECT_DEATH(qrarp_10g_ull_is_arp_client_available(driver), "");
    qrarp_10g_ull_destroy(driver);

    qorl_arp* arp = qorl_arp_create(find("a"));
    ASSERT_NE(arp, nullptr);
    EXPECT_TRUE(qorl_arp_server_available(arp));
    // Asking a minor 0 driver for this would die, as shown above, so the object has to know the
    // answer without that call.
    EXPECT_TRUE(qorl_arp_client_available(arp));
    EXPECT_NE(arp->read_entry, nullptr);
    EXPECT_NE(arp->enable_server, nullptr);
    EXPECT_EQ(qorl_arp_table_get_max_entry(arp), 16);
    qorl_arp_destroy(arp);
}

TEST_F(drivers, read_command_returns_the_entry_as_integers) {
    qrarp_10g_ull* driver = qrarp_10g_ull_create(find("a_arp"));
    ASSERT_NE(driver, nullptr);
    char reply[64] = {};
    // Puts an entry at position 5 through the simulator, so the driver's read is the first use of
    // its own command path.
    ASSERT_GE(qorl_sim_model_control(qorl_sim_core_of(find("a_arp")),
                                     "arp-seed 5 10.0.0.1 00:1b:2c:3d:4e:5f", reply, sizeof reply),
              0);
    uint32_t ip = 0;
    uint64_t mac = 0;
    qorl_sim_trace_start();
    ASSERT_EQ(qrarp_10g_ull_read_arp_entry(driver, 5, &ip, &mac), 0);
    char* trace = qorl_sim_trace_take();
    qorl_sim_trace_stop();
    EXPECT_EQ(ip, 0x0a000001u);
    EXPECT_EQ(mac, 0x001b2c3d4e5full);

    // Parameters first (command 2, MAC 0, index 5, address 0), then the start.
    ASSERT_NE(trace, nullptr);
    // Copied and freed at once, because the assertions in the loop may leave the test early.
    const std::string text = trace;
    std::free(trace);
    size_t at = 0;
    for (const char* step :
         {"W a_arp 0x51 0 2 0x2", "W a_arp 0x54 0 48 0x0", "W a_arp 0x5a 0 16 0x5",
          "W a_arp 0x5c 0 32 0x0", "W a_arp 0x50 0 1 0x1", "R a_arp 0x52 0 1 0x0"}) {
        // Each search starts where the previous step was found, so the steps must come in this
        // order, while other accesses may lie between them. The status read at the end must follow
        // the start.
        const size_t found = text.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << " in\n" << text;
        at = found;
    }

    // An empty position is refused by the core.
    errno = 0;
    EXPECT_EQ(qrarp_10g_ull_read_arp_entry(driver, 6, &ip, &mac), -1);
    EXPECT_EQ(errno, EBUSY);
    qrarp_10g_ull_destroy(driver);
}

TEST_F(drivers, creation_refuses_wrong_cores_and_sub_core_counts) {
    struct {
        const char* id;
        // Picks the driver to try: d_arp and d_icmp have the right kind but major 1, while a_icmp
        // and a_arp are handed to the driver of the other protocol.
        bool arp_driver;
    } const wrong_drivers[] = {
        {"d_arp", true}, {"a_icmp", true}, {"d_icmp", false}, {"a_arp", false}};
    for (const auto& w : wrong_drivers) {
        errno = 0;
        if (w.arp_driver) {
            EXPECT_EQ(qrarp_10g_ull_create(find(w.id)), nullptr) << w.id;
        } else {
            EXPECT_EQ(qricmp_10g_ull_create(find(w.id)), nullptr) << w.id;
        }
        EXPECT_EQ(errno, EINVAL) << w.id;
    }
    EXPECT_EQ(qrarp_10g_ull_create(nullptr), nullptr);
    EXPECT_EQ(qricmp_10g_ull_create(nullptr), nullptr);

    // Stacks with two sub-cores, none, or one of another major.
    for (const char* stack : {"b", "c", "d"}) {
        // Two matching sub-cores are refused just like none, so creation does not simply take the
        // first it finds.
        qorl::testing::expect_null([&] { return qorl_arp_create(find(stack)); }, EINVAL, stack);
        qorl::testing::expect_null([&] { return qorl_icmp_create(find(stack)); }, EINVAL, stack);
    }
}

}  // namespace

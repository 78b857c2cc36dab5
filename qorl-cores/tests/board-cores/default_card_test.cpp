// The board cores of the default card, as the accelerator and memory tools
// find them: the Ethernet interfaces with two test points each, the memory
// testers below the root; its probes, whose events another program emits,
// and the raw Ethernet interfaces of its ULL stacks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "qorl/cores_c/data_stream/source.h"
#include "qorl/cores_c/eth_if.h"
#include "qorl/cores_c/hardware_id.h"
#include "qorl/cores_c/memory_tester.h"
#include "qorl/cores_c/probes.h"
#include "qorl/cores_c/raw_ethernet.h"
#include "qorl/cores_c/test_point.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace default_card_test {
namespace {

// The base class brings sim_, whose variables the probe test hands to a child program; the cores
// come from card_.
class default_card : public qorl::testing::sim_test {
  protected:
    // Collects the cores of one hardware id below a core. There is room for 16, and a larger count
    // would pad the list with null pointers in the resize, so use it only where fewer are
    // expected.
    std::vector<qorl_hw_core*> below(qorl_hw_core* core, uint16_t kind) {
        std::vector<qorl_hw_core*> found(16);
        const int count = qorl_hw_core_enumerate(core, kind, found.data(), found.size());
        EXPECT_GE(count, 0);
        // A negative count has already failed the check above; it becomes 0 here because the cast
        // would otherwise turn it into a huge size.
        found.resize(static_cast<size_t>(count < 0 ? 0 : count));
        return found;
    }

    // As a member of the derived class it is built after the base, and so after sim_, and is
    // destroyed before it.
    qorl::testing::card card_;
};

TEST_F(default_card, ethernet_interfaces_with_their_test_points) {
    const auto interfaces = below(card_.root(), QORL_HARDWARE_ID_ETH_IF);
    ASSERT_EQ(interfaces.size(), 2u);
    for (size_t i = 0; i < interfaces.size(); ++i) {
        qorl_eth_if* eth_if = qorl_eth_if_create(interfaces[i]);
        ASSERT_NE(eth_if, nullptr) << std::strerror(errno);
        // The mask is 8 + 16, bits 3 and 4.
        EXPECT_EQ(qorl_eth_if_get_supported_data_rates(eth_if), 24);  // 10G, 25G
        EXPECT_EQ(qorl_eth_if_is_netif_enabled(eth_if), 1);
        // Starts at a value no interface here has, so a getter that reports success without
        // writing cannot pass for interface 0.
        uint8_t netif = 0xff;
        EXPECT_EQ(qorl_eth_if_get_netif_id(eth_if, &netif), 0);
        EXPECT_EQ(netif, i);
        char name[128];
        ASSERT_EQ(qorl_eth_if_get_physical_name(eth_if, name, sizeof name), 0);
        EXPECT_EQ(std::string(name), "QSFP28_" + std::to_string(i));
        ASSERT_EQ(qorl_eth_if_get_usage_name(eth_if, name, sizeof name), 0);
        EXPECT_EQ(std::string(name), "network" + std::to_string(i));
        // Only the handle goes; the core it was made from is searched for test points right below.
        qorl_eth_if_destroy(eth_if);

        // The first interface has its two test points, the second none.
        const auto points = below(interfaces[i], QORL_HARDWARE_ID_AVL_ST_TEST_POINT);
        ASSERT_EQ(points.size(), i == 0 ? 2u : 0u);
        for (qorl_hw_core* core : points) {
            qorl_test_point* point = qorl_test_point_create(core);
            ASSERT_NE(point, nullptr) << std::strerror(errno);
            EXPECT_EQ(qorl_test_point_get_link_status(point), 1);
            qorl_test_point_destroy(point);
        }
    }
    // Traffic on the receive side of the first interface.
    qorl::testing::control_ok(std::string("eth_if0_rx"), "traffic 3 1500");
    // Index 0 relies on the receive point being enumerated before the other one, and on the size
    // check in the loop having found both points.
    qorl_test_point* rx = qorl_test_point_create(below(interfaces[0], 12)[0]);
    ASSERT_NE(rx, nullptr);
    uint32_t bytes = 0;
    EXPECT_EQ(qorl_test_point_get_bytes_count(rx, &bytes), 0);
    // 3 packets of 1500 bytes make 4500.
    EXPECT_EQ(bytes, 4500u);
    qorl_test_point_destroy(rx);
}

TEST_F(default_card, memory_testers_below_the_root) {
    qorl_memory_tester* testers[2] = {};
    ASSERT_EQ(qorl_memory_tester_enumerate(card_.root(), testers, 2), 2);
    for (qorl_memory_tester* tester : testers) {
        // The first byte holds the first test in its low four bits and the last in its high four:
        // 0xd0 runs tests 0 to 13, here for one loop without random access.
        const qorl_memory_tester_parameters parameters{0xd0, 1, 0, 0};
        ASSERT_EQ(qorl_memory_tester_set_parameters(tester, &parameters), 0);
        ASSERT_EQ(qorl_memory_tester_start(tester), 0);
        bool done = false;
        // The bound makes a tester that does not finish fail the check below instead of hanging
        // the suite.
        for (int polls = 0; polls < 10 && !done; ++polls) {
            ASSERT_EQ(qorl_memory_tester_is_done(tester, &done), 0);
        }
        EXPECT_TRUE(done);
        qorl_memory_tester_destroy(tester);
    }
    EXPECT_EQ(below(card_.root(), 406).size(), 1u);
}

TEST_F(default_card, probe_events_emitted_by_another_program) {
    qorl_probes_system* system = qorl_probes_system_create(card_.root());
    qorl_probes_collector* collector = nullptr;
    ASSERT_EQ(qorl_probes_system_enumerate_collectors(system, &collector, 1), 1);
    EXPECT_STREQ(qorl_probes_collector_get_stream_name(collector), "PROBES0_EVENTS");
    qorl_probes_probe* probes[2] = {};
    // Index 1 matters from here on: it is the probe named tcp_tx, the one the command below calls
    // probe1, and the one whose events arrive with id 1.
    ASSERT_EQ(qorl_probes_system_enumerate_probes(system, collector, probes, 2), 2);
    EXPECT_STREQ(qorl_probes_probe_get_name(probes[1]), "tcp_tx");
    ASSERT_EQ(qorl_probes_probe_enable(probes[1]), 0);

    // The child process gets the variables of this simulation, so that it reaches the same
    // simulated card and its events show up on a stream opened here.
    const auto emitted =
        qorl::testing::run_program(qorl::testing::program_path("qorl-sim"),
                                   {"control", "probe1", "emit", "3", "40"}, sim_.variables());
    ASSERT_EQ(emitted.status, 0) << emitted.err;
    EXPECT_EQ(emitted.out, "emitted 3\n");

    const qorl_hw_accelerator_descriptor* descriptor = nullptr;
    ASSERT_EQ(qorl_hw_enumerate_all_accelerators(&descriptor, 1), 1);
    qorl_hw_accelerator* accelerator = qorl_hw_accelerator_get(descriptor);
    const qorl_hw_a2c_stream_descriptor* streams[32] = {};
    const ssize_t count = qorl_hw_accelerator_enumerate_all_a2c_streams(accelerator, streams, 32);
    qorl_hw_a2c_stream* stream = nullptr;
    // A failed enumeration gives a negative count, which skips the loop and leaves stream null for
    // the assertion below.
    for (ssize_t i = 0; i < count; ++i) {
        // Zeroed on each pass, so a name that cannot be read does not keep the text of the
        // previous stream.
        char name[64] = {};
        qorl_hw_prop_get_name(qorl_hw_a2c_stream_descriptor_get_properties(streams[i]), name,
                              sizeof name);
        if (std::string(name) == "PROBES0_EVENTS") {
            stream = qorl_hw_a2c_stream_create(streams[i], nullptr);
        }
        // Each enumerated descriptor is given back, matching or not. The stream made from one is
        // used long after this, so it must not depend on the descriptor being held.
        qorl_hw_a2c_stream_put_descriptor(streams[i]);
    }
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> ids;
    // The callback captures nothing so that it converts to a plain function pointer; the vector
    // reaches it through the opaque argument and must outlive the source.
    qorl_probes_event_source* source = qorl_probes_event_source_create(
        [](uint8_t id, const qorl_probes_event*, void* opaque) {
            static_cast<std::vector<uint8_t>*>(opaque)->push_back(id);
        },
        nullptr, &ids);
    const qorl_data_stream_source polled{source, qorl_probes_on_data};
    // One poll returns 1 yet delivers all three events, so the result is not the number of events.
    EXPECT_EQ(qorl_data_stream_hw_source_poll_once(stream, &polled), 1);
    EXPECT_EQ(ids, (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_EQ(qorl_probes_probe_get_packet_count(probes[1]), 3u);

    // Teardown runs from user to used: the source and its stream before the accelerator and its
    // descriptor, then the probes before their collector and the system last.
    qorl_probes_event_source_destroy(source);
    qorl_hw_a2c_stream_destroy(stream);
    qorl_hw_accelerator_put(accelerator);
    qorl_hw_accelerator_put_descriptor(descriptor);
    for (qorl_probes_probe* probe : probes) {
        qorl_probes_probe_destroy(probe);
    }
    qorl_probes_collector_destroy(collector);
    qorl_probes_system_destroy(system);
}

TEST_F(default_card, raw_ethernet_on_both_ull_stacks_only) {
    for (const char* id : {"tcp_ull", "udp_ull"}) {
        qorl_raw_ethernet* raw = qorl_raw_ethernet_create(card_.by_id(id));
        ASSERT_NE(raw, nullptr) << id << ": " << std::strerror(errno);
        uint8_t width = 0;
        EXPECT_EQ(qorl_raw_ethernet_get_data_width(raw, &width), 0);
        EXPECT_EQ(width, 64);
        qorl_raw_ethernet_destroy(raw);
    }
    for (const char* id : {"tcp_std", "udp_std"}) {
        // The standard stacks are found on the card as well, but making a raw interface from them
        // must give null with EINVAL.
        qorl::testing::expect_null([&] { return qorl_raw_ethernet_create(card_.by_id(id)); },
                                   EINVAL, id);
    }
}

}  // namespace
}  // namespace default_card_test

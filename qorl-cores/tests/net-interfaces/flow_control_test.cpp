// Ethernet flow control of a UDP ULL stack: bytes for the caller, words for
// the hardware.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "interface_boards.h"
#include "qorl/cores_c/ethernet_flow_control.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/testing.h"

namespace {

using namespace netif_test;

using fc_owner = std::unique_ptr<qorl_ethernet_flow_control, void (*)(qorl_ethernet_flow_control*)>;

// The destroy function runs when the owner goes out of scope, and is skipped for null, so a
// refused creation needs no special care.
fc_owner make_flow_control(qorl_hw_core* stack) {
    return fc_owner(qorl_ethernet_flow_control_create(stack), qorl_ethernet_flow_control_destroy);
}

constexpr const char* eth = "udp_ull/502";
// Both thresholds are 16-bit fields counted in words, so 65535 words is the most either can hold,
// whatever the size of the buffer.
constexpr qorl_hw_register_description start_pause{0x34, 0, 16};
constexpr qorl_hw_register_description stop_pause{0x36, 0, 16};

// Builds the text expected in the log. The upper bound is excluded, hence the outward bracket:
// \"[8;8192[\" allows 8 to 8191 bytes.
std::string range_message(unsigned low, unsigned high) {
    return "Ethernet flow control threshold must be in range [" + std::to_string(low) + ";" +
           std::to_string(high) + "[";
}

using setter = int (*)(qorl_ethernet_flow_control*, uint32_t);
using getter = int (*)(const qorl_ethernet_flow_control*, uint32_t*);
// Pause and resume follow the same rules, so the tests below run over this table and check each
// setter and getter against its own register.
const struct {
    const char* name;
    setter set;
    getter get;
    qorl_hw_register_description field;
} thresholds[] = {
    {"pause", qorl_ethernet_flow_control_set_pause_threshold,
     qorl_ethernet_flow_control_get_pause_threshold, start_pause},
    {"resume", qorl_ethernet_flow_control_set_resume_threshold,
     qorl_ethernet_flow_control_get_resume_threshold, stop_pause},
};

// The default card: 1024 words of 8 bytes.
TEST(flow_control, thresholds_are_rounded_down_to_whole_words) {
    qorl::testing::sim_environment sim;
    card board;
    fc_owner fc = make_flow_control(board.find(udp_ull));
    ASSERT_NE(fc, nullptr);
    uint32_t bytes = 0;
    ASSERT_EQ(qorl_ethernet_flow_control_get_buffer_size(fc.get(), &bytes), 0);
    // 1024 words of 8 bytes are 8192 bytes.
    EXPECT_EQ(bytes, 8192u);
    ASSERT_EQ(qorl_ethernet_flow_control_get_internal_word_size(fc.get(), &bytes), 0);
    EXPECT_EQ(bytes, 8u);

    const struct {
        uint32_t bytes;
        uint64_t words;
        uint32_t read_back;
    } accepted[] = {{8, 1, 8}, {15, 1, 8}, {8191, 1023, 8184}, {4096, 512, 4096}};
    for (const auto& t : thresholds) {
        for (const auto& a : accepted) {
            SCOPED_TRACE(std::string(t.name) + " " + std::to_string(a.bytes));
            ASSERT_EQ(t.set(fc.get(), a.bytes), 0);
            // The register holds words while the getter below answers in bytes, so an error made
            // in both conversions alike would still show here.
            EXPECT_EQ(peek(eth, t.field), a.words);
            uint32_t read = 0;
            ASSERT_EQ(t.get(fc.get(), &read), 0);
            EXPECT_EQ(read, a.read_back);
        }
    }
}

TEST(flow_control, thresholds_outside_the_buffer_are_refused_with_the_range) {
    qorl::testing::sim_environment sim;
    card board;
    fc_owner fc = make_flow_control(board.find(udp_ull));
    ASSERT_NE(fc, nullptr);
    for (const auto& t : thresholds) {
        // Stores 100 words first, so that each refusal below can be shown to leave the register as
        // it was.
        ASSERT_EQ(t.set(fc.get(), 800), 0);
        // These sit around both limits: 7 is less than one word, 8192 is the buffer size itself
        // and already excluded, and 8199 would round down to 1024 words. The last is the largest
        // value the argument can carry.
        for (uint32_t bytes : {0u, 7u, 8192u, 8199u, 0xffffffffu}) {
            SCOPED_TRACE(std::string(t.name) + " " + std::to_string(bytes));
            // A new capture for each value, so that the message found comes from this call and not
            // from the one before.
            log_capture log;
            errno = 0;
            EXPECT_EQ(t.set(fc.get(), bytes), -1);
            EXPECT_EQ(errno, ERANGE);
            EXPECT_TRUE(log.has(range_message(8, 8192)));
            EXPECT_EQ(peek(eth, t.field), 100u);
        }
    }
}

// A buffer of more words than the 16-bit threshold registers hold.
TEST(flow_control, thresholds_wider_than_their_register_are_refused) {
    udp_ull_board description;
    // 100000 words of 4 bytes make 400000 bytes, so here the register sets the limit and not the
    // buffer.
    description.eth_params = R"("buffer_words": 100000, "word_size": 4)";
    qorl::testing::sim_environment sim(description.json());
    card board;
    fc_owner fc = make_flow_control(board.find(udp_ull));
    ASSERT_NE(fc, nullptr);
    uint32_t bytes = 0;
    ASSERT_EQ(qorl_ethernet_flow_control_get_buffer_size(fc.get(), &bytes), 0);
    EXPECT_EQ(bytes, 400000u);
    for (const auto& t : thresholds) {
        SCOPED_TRACE(t.name);
        // 262140 bytes are 65535 words, the last value that fits. One word more needs a 17th bit,
        // and its low 16 bits are all zero, so it has to be refused and not cut.
        ASSERT_EQ(t.set(fc.get(), 65535 * 4), 0);
        EXPECT_EQ(peek(eth, t.field), 65535u);
        log_capture log;
        errno = 0;
        EXPECT_EQ(t.set(fc.get(), 65536 * 4), -1);
        EXPECT_EQ(errno, ERANGE);
        // The message must give the limit that really applies, 262144 bytes, and not the 400000 of
        // the buffer.
        EXPECT_TRUE(log.has(range_message(4, 65536 * 4)));
        EXPECT_EQ(peek(eth, t.field), 65535u);
    }
}

TEST(flow_control, a_word_size_of_zero_accepts_no_threshold) {
    udp_ull_board description;
    // Creation still succeeds with this size, so the setter has to refuse before it divides by the
    // word size. The range it reports, from 0 to 0 with the end excluded, is empty.
    description.eth_params = R"("word_size": 0)";
    qorl::testing::sim_environment sim(description.json());
    card board;
    fc_owner fc = make_flow_control(board.find(udp_ull));
    ASSERT_NE(fc, nullptr);
    for (const auto& t : thresholds) {
        SCOPED_TRACE(t.name);
        // No threshold can be stored first on this card, so the untouched register is compared
        // with what it held at the start.
        const uint64_t before = peek(eth, t.field);
        log_capture log;
        errno = 0;
        EXPECT_EQ(t.set(fc.get(), 800), -1);
        EXPECT_EQ(errno, ERANGE);
        EXPECT_TRUE(log.has(range_message(0, 0)));
        EXPECT_EQ(peek(eth, t.field), before);
    }
}

TEST(flow_control, reads_and_sets_its_registers) {
    qorl::testing::sim_environment sim;
    card board;
    fc_owner fc = make_flow_control(board.find(udp_ull));
    ASSERT_NE(fc, nullptr);

    // The marker must survive the successful calls below, because errno is the only sign by which
    // the bool query reports a failure.
    errno = 1234;
    EXPECT_FALSE(qorl_ethernet_flow_control_is_enabled(fc.get()));
    ASSERT_EQ(qorl_ethernet_flow_control_enable(fc.get()), 0);
    EXPECT_TRUE(qorl_ethernet_flow_control_is_enabled(fc.get()));
    EXPECT_EQ(peek(eth, {0x30, 0, 1}), 1u);
    ASSERT_EQ(qorl_ethernet_flow_control_disable(fc.get()), 0);
    EXPECT_FALSE(qorl_ethernet_flow_control_is_enabled(fc.get()));
    EXPECT_EQ(errno, 1234);

    // The fill level is kept in words and comes back in bytes, 10 * 8 = 80, while the frame count
    // is returned as it stands.
    control(eth, "set used_buffer 10");
    control(eth, "set pause_frame_count 77");
    uint32_t value = 0;
    ASSERT_EQ(qorl_ethernet_flow_control_get_used_buffer(fc.get(), &value), 0);
    EXPECT_EQ(value, 80u);
    ASSERT_EQ(qorl_ethernet_flow_control_get_pause_frame_count(fc.get(), &value), 0);
    EXPECT_EQ(value, 77u);

    uint16_t small = 0;
    // 300 does not fit in 8 bits, so a value cut to a byte on the way would show.
    ASSERT_EQ(qorl_ethernet_flow_control_set_pause_time(fc.get(), 300), 0);
    ASSERT_EQ(qorl_ethernet_flow_control_get_pause_time(fc.get(), &small), 0);
    EXPECT_EQ(small, 300);
    EXPECT_EQ(peek(eth, {0x3a, 0, 16}), 300u);
    ASSERT_EQ(qorl_ethernet_flow_control_set_source_interface(fc.get(), 3), 0);
    ASSERT_EQ(qorl_ethernet_flow_control_get_source_interface(fc.get(), &small), 0);
    EXPECT_EQ(small, 3);
    EXPECT_EQ(peek(eth, {0x38, 0, 16}), 3u);
}

TEST(flow_control, is_offered_on_udp_ull_stacks_with_flow_control_only) {
    {
        // The block ends this simulation and its card before the loop below builds others from its
        // own descriptions. The card is declared after the simulation and so goes first.
        qorl::testing::sim_environment sim;
        card board;
        for (qorl_hw_core* core :
             {static_cast<qorl_hw_core*>(nullptr), board.find(tcp_ull), board.find(udp_std)}) {
            qorl::testing::expect_null([&] { return qorl_ethernet_flow_control_create(core); },
                                       EINVAL);
        }
    }
    // An Ethernet core of minor 0 and a core of minor 1 whose parameters switch flow control off
    // must give the same errno and the same message.
    const struct {
        const char* board;
        int eth_minor;
        const char* eth_params;
        const char* message;
    } refused[] = {
        {"minor-0 Ethernet", 0, "", "Ethernet flow control unavailable on this board"},
        {"flow control absent", 1, R"("flow_control": 0)",
         "Ethernet flow control unavailable on this board"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.board);
        udp_ull_board description;
        description.eth_minor = r.eth_minor;
        description.eth_params = r.eth_params;
        qorl::testing::sim_environment sim(description.json());
        card board;
        log_capture log;
        qorl::testing::expect_null(
            [&] { return qorl_ethernet_flow_control_create(board.find(udp_ull)); }, EINVAL);
        EXPECT_TRUE(log.has(r.message));
    }
}

// A read that fails at creation is the card's error, not a board without
// flow control: its errno is the creation's.
TEST(flow_control, unreadable_sizes_refuse_creation) {
    // One row per value read at creation. The errors are not all alike, so a creation that
    // reported a fixed errno would fail on the ETIMEDOUT row.
    const struct {
        qorl_hw_register_description field;
        const char* message;
        int error;
    } failures[] = {
        {{0x2c, 0, 1}, "Unable to get ethernet flow control availability", EIO},
        {{0x48, 0, 32}, "Unable to get ethernet flow control buffer size", ETIMEDOUT},
        {{0x4c, 0, 32}, "Unable to get ethernet flow control word size", EIO},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.message);
        // Each row gets its own simulation, so a fault set for one field is gone before the next
        // row begins.
        qorl::testing::sim_environment sim;
        card board;
        // Set once the card is open and before the creation, so that it is the creation's own read
        // that fails.
        fault(eth, QORL_SIM_FAULT_READ, f.field, f.error, 1);
        log_capture log;
        qorl::testing::expect_null(
            [&] { return qorl_ethernet_flow_control_create(board.find(udp_ull)); }, f.error);
        EXPECT_TRUE(log.has(f.message));
    }
}

TEST(flow_control, null_handles_are_refused) {
    errno = 0;
    // Null reads as enabled, just as in the Ethernet filter's queries, and only errno shows that
    // nothing was asked of a card.
    EXPECT_TRUE(qorl_ethernet_flow_control_is_enabled(nullptr));
    EXPECT_EQ(errno, EINVAL);
    uint32_t value = 0;
    uint16_t small = 0;
    // A sample of the calls, with a switch, a 32-bit getter, a setter and a 16-bit getter. The
    // setter is given 8 bytes, a valid threshold on the default card, so the refusal is due to the
    // handle.
    const struct {
        const char* call;
        std::function<int()> run;
    } calls[] = {
        {"enable", [] { return qorl_ethernet_flow_control_enable(nullptr); }},
        {"get_buffer_size",
         [&] { return qorl_ethernet_flow_control_get_buffer_size(nullptr, &value); }},
        {"set_pause_threshold",
         [] { return qorl_ethernet_flow_control_set_pause_threshold(nullptr, 8); }},
        {"get_pause_time",
         [&] { return qorl_ethernet_flow_control_get_pause_time(nullptr, &small); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        errno = 0;
        EXPECT_EQ(c.run(), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // Null is accepted here, unlike in the calls above, and there is nothing to release.
    qorl_ethernet_flow_control_destroy(nullptr);
}

}  // namespace

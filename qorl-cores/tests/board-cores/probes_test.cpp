// Event probes: collectors and probes found and made, the MTG's format,
// probes enabled and their events polled from the collector's stream with
// their time stamps in both formats, and the failures of each step.
#include "qorl/cores_c/probes.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "boards.h"
#include "qorl/cores_c/data_stream/source.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace probes_test {
namespace {

using board_cores::board;
using board_cores::core;

// The parameter "name" repeats the id, so one string serves as the core's id on the board, as the
// name the collector reports, and as the value a probe gives in its own "collector" parameter. The
// version is 1.0.
std::string collector(const std::string& id, const std::string& base) {
    return core(id, 496, 1, 0, base, R"("params": {"name": ")" + id + R"("})");
}

// The name is the id with "_name" appended, so a test that reads "p0_name" back knows it came from
// the parameter and not from the id. `of` is the collector the probe reports to. A `minor` of 0
// makes a probe that the library does not take for one of its own.
std::string probe(const std::string& id, const std::string& base, const std::string& of,
                  int minor = 1) {
    return core(id, 494, 1, minor, base,
                R"("params": {"name": ")" + id + R"(_name", "collector": ")" + of + R"("})");
}

// `core` ties the stream to its collector, and this is how a collector finds its stream's name.
// `size` is the stream's room in bytes; a small one makes events drop.
std::string stream(const std::string& name, const std::string& core, int size = 65536) {
    return R"({"name": ")" + name + R"(", "dir": "a2c", "core": ")" + core +
           R"(", "mtu": 4096, "size": )" + std::to_string(size) + "}";
}

// The order of the cores carries the expected ids: p0, p1 and p2 become 0, 1 and 2 of c0, while p3
// starts again at 0 for c1. p_old stands between p1 and p2, so p2 gets the id 2 only if p_old is
// passed over without using up a number. Moving a probe here changes the ids the tests expect.
std::string probes_board(const std::string& mtgs, int c1_ring = 65536) {
    std::vector<std::string> cores = {
        collector("c0", "0x2000"),   collector("c1", "0x3000"),         probe("p0", "0x4000", "c0"),
        probe("p1", "0x5000", "c0"), probe("p_old", "0x6000", "c0", 0), probe("p2", "0x7000", "c0"),
        probe("p3", "0x8000", "c1"),
    };
    // An empty string leaves the board without an MTG. The string goes in as one element, yet it
    // may hold several cores joined by ", ", as the test with two MTGs does.
    if (!mtgs.empty()) {
        cores.insert(cores.begin(), mtgs);
    }
    return board(cores, {stream("C0_EVENTS", "c0"), stream("C1_EVENTS", "c1", c1_ring)});
}

// Version 1.1 without parameters, which gives the 96-bit time stamps the fixture's tests rely on.
// The same core as 1.0 is refused.
const std::string one_mtg = core("mtg", 493, 1, 1, "0x1000");

// An a2c stream of the card's first accelerator, by name.
class a2c_stream {
  public:
    // Walks from the accelerator to its a2c streams and opens the first one whose name matches. A
    // constructor cannot use gtest's ASSERT macros, which return from the function, so a failure
    // here is only recorded and the test body still runs.
    explicit a2c_stream(const std::string& name) {
        EXPECT_EQ(qorl_hw_enumerate_all_accelerators(&accelerator_descriptor_, 1), 1);
        accelerator_ = qorl_hw_accelerator_get(accelerator_descriptor_);
        // Room for 16 descriptors; the boards of this file declare two streams.
        const qorl_hw_a2c_stream_descriptor* all[16] = {};
        const ssize_t count = qorl_hw_accelerator_enumerate_all_a2c_streams(accelerator_, all, 16);
        for (ssize_t i = 0; i < count; ++i) {
            char found[64] = {};
            qorl_hw_prop_get_name(qorl_hw_a2c_stream_descriptor_get_properties(all[i]), found,
                                  sizeof found);
            // The check for null keeps the first match; a second stream of the same name would
            // otherwise replace it and leave the first one open.
            if (name == found && stream_ == nullptr) {
                stream_ = qorl_hw_a2c_stream_create(all[i], nullptr);
            }
            // Each descriptor is given back whether it matched or not, and only after its name was
            // read and the stream made from it.
            qorl_hw_a2c_stream_put_descriptor(all[i]);
        }
        EXPECT_NE(stream_, nullptr) << name;
    }
    // Releases in the reverse order of the constructor: the stream before the accelerator it was
    // found on, and the accelerator before its descriptor.
    ~a2c_stream() {
        qorl_hw_a2c_stream_destroy(stream_);
        qorl_hw_accelerator_put(accelerator_);
        qorl_hw_accelerator_put_descriptor(accelerator_descriptor_);
    }
    // The stream stays owned by this object; callers must not destroy it or keep it beyond the
    // object's scope.
    qorl_hw_a2c_stream* get() const { return stream_; }

  private:
    const qorl_hw_accelerator_descriptor* accelerator_descriptor_ = nullptr;
    qorl_hw_accelerator* accelerator_ = nullptr;
    qorl_hw_a2c_stream* stream_ = nullptr;
};

// Collects what the event source reports. A test passes its address as the opaque pointer when it
// creates the source, so the object has to stay in place for as long as the source is fed with
// data.
struct received {
    // A copy of one event that holds no pointer into the message, so it can be examined after the
    // poll or the call that delivered it.
    struct event {
        uint8_t id;
        uint64_t data;
        std::vector<uint8_t> timestamp;
        uint64_t extra;
    };
    std::vector<event> events;
    int errors = 0;

    // The data is 8 bytes and is read whole. The extra part is 11 bytes, of which the first 8 are
    // kept. Twelve time stamp bytes are kept in either format; the test then picks the parser that
    // fits the MTG's format. The copies use memcpy because the fields need not be aligned for a
    // uint64_t.
    static void on_event(uint8_t id, const qorl_probes_event* e, void* opaque) {
        auto* self = static_cast<received*>(opaque);
        uint64_t data = 0;
        uint64_t extra = 0;
        std::memcpy(&data, e->data, 8);
        std::memcpy(&extra, e->extra, 8);
        self->events.push_back({id, data, {e->timestamp, e->timestamp + 12}, extra});
    }
    static void on_error(void* opaque) { ++static_cast<received*>(opaque)->errors; }
};

// The clock against which the stamps of the simulated card are compared. The seconds are widened
// to 64 bits before the multiplication, so 2 s and 5 ns give 2000000005.
uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Owns an array of handles that an enumeration fills. The destructor runs also when an ASSERT
// leaves the test early, so the handles are not leaked.
template <typename T>
struct objects {
    // Starts as nulls, which lets a test tell the slots an enumeration filled from those it left
    // alone.
    std::vector<T*> slots;
    void (*destroy)(T*);
    objects(size_t size, void (*destroy_function)(T*)) : slots(size), destroy(destroy_function) {}
    // Null slots are passed on too, so the destroy function must accept null, as those of
    // collectors and probes do.
    ~objects() {
        for (T* object : slots) {
            destroy(object);
        }
    }
};
using collectors = objects<qorl_probes_collector>;
using probes = objects<qorl_probes_probe>;

// Each test gets its own simulated board with one MTG, an open card, the probe system and the
// collector c0.
class probes_test : public ::testing::Test {
  protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests may use system_ and c0_
    // without checking them.
    void SetUp() override {
        system_ = qorl_probes_system_create(card_.root());
        ASSERT_NE(system_, nullptr);
        c0_ = qorl_probes_collector_create(card_.by_id("c0"));
        ASSERT_NE(c0_, nullptr) << std::strerror(errno);
    }
    // Runs even after a SetUp that failed halfway, when one or both pointers are still null; both
    // destroy functions accept that.
    void TearDown() override {
        qorl_probes_collector_destroy(c0_);
        qorl_probes_system_destroy(system_);
    }

    // Declared before the card because members are built in this order and destroyed in reverse:
    // the simulated board is there before the card is opened and outlasts it.
    qorl::testing::sim_environment sim_{probes_board(one_mtg)};
    qorl::testing::card card_;
    qorl_probes_system* system_ = nullptr;
    qorl_probes_collector* c0_ = nullptr;
};

TEST_F(probes_test, collectors_with_their_names_and_streams) {
    // With no array and a size of 0 the call only counts.
    EXPECT_EQ(qorl_probes_system_enumerate_collectors(system_, nullptr, 0), 2);
    collectors one(1, qorl_probes_collector_destroy);
    // The result is the number found, not the number stored: one slot, yet 2. A caller can compare
    // it with its size to see that its array was too short.
    EXPECT_EQ(qorl_probes_system_enumerate_collectors(system_, one.slots.data(), 1), 2);
    ASSERT_NE(one.slots[0], nullptr);
    EXPECT_STREQ(qorl_probes_collector_get_name(one.slots[0]), "c0");
    EXPECT_STREQ(qorl_probes_collector_get_stream_name(one.slots[0]), "C0_EVENTS");
    collectors three(3, qorl_probes_collector_destroy);
    EXPECT_EQ(qorl_probes_system_enumerate_collectors(system_, three.slots.data(), 3), 2);
    EXPECT_STREQ(qorl_probes_collector_get_stream_name(three.slots[1]), "C1_EVENTS");
    // Two collectors for three slots: the slot beyond the count is not written.
    EXPECT_EQ(three.slots[2], nullptr);
}

TEST_F(probes_test, the_probes_of_a_collector_with_ids_in_order) {
    // p_old is of minor 0: no probe of this version, so none of c0's.
    errno = 0;
    // Counting skips p_old without treating it as a failure, which is why errno must still be 0
    // afterwards.
    EXPECT_EQ(qorl_probes_system_enumerate_probes(system_, c0_, nullptr, 0), 3);
    EXPECT_EQ(errno, 0);
    probes two(2, qorl_probes_probe_destroy);
    EXPECT_EQ(qorl_probes_system_enumerate_probes(system_, c0_, two.slots.data(), 2), 3);
    const char* names[] = {"p0_name", "p1_name"};
    for (uint8_t i = 0; i < 2; ++i) {
        qorl_probes_probe* probe = two.slots[i];
        ASSERT_NE(probe, nullptr);
        // 0xff is none of the ids expected here, so a getter that returned 0 without storing the
        // id would be noticed.
        uint8_t id = 0xff;
        EXPECT_EQ(qorl_probes_probe_get_id(probe, &id), 0);
        EXPECT_EQ(id, i);
        EXPECT_STREQ(qorl_probes_probe_get_name(probe), names[i]);
        EXPECT_STREQ(qorl_probes_probe_get_collector_name(probe), "c0");
        const qorl_probes_event_format* format = qorl_probes_probe_get_event_format(probe);
        // Together with 12 bytes of time stamp and 1 byte of id, the 8 of data and 11 of extra
        // make 32 bytes for an event, the size by which the messages are cut further down.
        EXPECT_EQ(format->data_size, 8);
        EXPECT_EQ(format->extra_size, 11);
        // The format is a property of the card's MTG and not of the probe, so it is the same for
        // both probes.
        EXPECT_EQ(format->ts_format, QORL_PROBES_TS_96_V1);
    }
    // The id is written into the probe core.
    EXPECT_EQ(qorl::testing::peek(std::string("p1"), {0x10, 0, 8}), 1u);

    // This collector is outside the fixture and has no owning wrapper, so the test destroys it
    // itself.
    qorl_probes_collector* c1 = qorl_probes_collector_create(card_.by_id("c1"));
    probes one(1, qorl_probes_probe_destroy);
    EXPECT_EQ(qorl_probes_system_enumerate_probes(system_, c1, one.slots.data(), 1), 1);
    uint8_t id = 0xff;
    EXPECT_EQ(qorl_probes_probe_get_id(one.slots[0], &id), 0);
    EXPECT_EQ(id, 0);  // ids count per collector
    qorl_probes_collector_destroy(c1);
}

TEST_F(probes_test, a_probe_that_cannot_be_asked_fails_the_enumeration) {
    // Once counted as not related, giving a wrong count.
    qorl::testing::add_fault(std::string("p1"), QORL_SIM_FAULT_LOCK, {}, EDEADLK, 1);
    errno = 0;
    EXPECT_EQ(qorl_probes_system_enumerate_probes(system_, c0_, nullptr, 0), -1);
    EXPECT_EQ(errno, EDEADLK);
    // p2 comes after p0 and p1, so this read fails when others have already been looked at. The
    // errno changes from the EDEADLK checked above to EIO, which shows that it was set anew.
    qorl::testing::add_fault(std::string("p2"), QORL_SIM_FAULT_READ, {0x22, 0, 16}, EIO, 1);
    probes all(3, qorl_probes_probe_destroy);
    EXPECT_EQ(qorl_probes_system_enumerate_probes(system_, c0_, all.slots.data(), 3), -1);
    EXPECT_EQ(errno, EIO);
    // After -1 the caller has nothing to destroy: not one slot holds a probe, not even those of p0
    // and p1.
    for (qorl_probes_probe* probe : all.slots) {
        EXPECT_EQ(probe, nullptr);
    }
    // The public query answers false for both, with the errno.
    qorl::testing::add_fault(std::string("p1"), QORL_SIM_FAULT_LOCK, {}, EDEADLK, 1);
    errno = 0;
    // False alone does not tell "not related" from "could not ask"; the caller has to clear errno
    // before the call and look at it after.
    EXPECT_FALSE(qorl_probes_probe_is_related_to_collector(card_.by_id("p1"), "c0"));
    EXPECT_EQ(errno, EDEADLK);
    EXPECT_TRUE(qorl_probes_probe_is_related_to_collector(card_.by_id("p1"), "c0"));
    EXPECT_FALSE(qorl_probes_probe_is_related_to_collector(card_.by_id("p1"), "c1"));
    // A core that is no probe of this version is also answered with false, but with EINVAL.
    EXPECT_FALSE(qorl_probes_probe_is_related_to_collector(card_.by_id("p_old"), "c0"));
    EXPECT_EQ(errno, EINVAL);

    // A probe whose creation fails undoes those made before it.
    qorl::testing::add_fault(std::string("p1"), QORL_SIM_FAULT_WRITE, {0x10, 0, 8}, EIO, 1);
    EXPECT_EQ(qorl_probes_system_enumerate_probes(system_, c0_, all.slots.data(), 3), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(all.slots[0], nullptr);
}

TEST_F(probes_test, enabled_probes_emit_events_on_the_collectors_stream) {
    probes all(3, qorl_probes_probe_destroy);
    ASSERT_EQ(qorl_probes_system_enumerate_probes(system_, c0_, all.slots.data(), 3), 3);
    // Opened under the name the collector reports, which checks that this name leads to a real
    // stream of the card.
    a2c_stream events(qorl_probes_collector_get_stream_name(c0_));
    received got;
    qorl_probes_event_source* source =
        qorl_probes_event_source_create(received::on_event, received::on_error, &got);
    ASSERT_NE(source, nullptr);
    // Pairs the event source with the function that takes each message: the poll hands messages to
    // qorl_probes_on_data, which calls on_event or on_error of `got`.
    const qorl_data_stream_source polled{source, qorl_probes_on_data};

    // A disabled probe emits nothing.
    EXPECT_FALSE(qorl_probes_probe_is_enabled(all.slots[2]));
    EXPECT_EQ(qorl::testing::control(std::string("p2"), "emit 2"), "emitted 0\n");
    ASSERT_EQ(qorl_probes_probe_enable(all.slots[2]), 0);
    // p1 is left disabled. The order of enabling does not matter to the ids, which were given out
    // by the enumeration.
    ASSERT_EQ(qorl_probes_probe_enable(all.slots[0]), 0);
    EXPECT_TRUE(qorl_probes_probe_is_enabled(all.slots[2]));

    // The two clock readings enclose both emissions, so each stamp has to fall between them.
    const uint64_t before = monotonic_ns();
    // The second number is the data of the first event and rises by one with each further event:
    // 100, then 101.
    EXPECT_EQ(qorl::testing::control(std::string("p2"), "emit 2 100"), "emitted 2\n");
    EXPECT_EQ(qorl::testing::control(std::string("p0"), "emit 1 7"), "emitted 1\n");
    const uint64_t after = monotonic_ns();
    // The result counts messages, not events: p2's two events travel in one message and p0's
    // single event in another, so 2 messages carry 3 events.
    EXPECT_EQ(qorl_data_stream_hw_source_poll_once(events.get(), &polled), 2);
    // An ASSERT, because the code below indexes the events.
    ASSERT_EQ(got.events.size(), 3u);
    EXPECT_EQ(got.errors, 0);
    const uint8_t ids[] = {2, 2, 0};
    const uint64_t data[] = {100, 101, 7};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got.events[i].id, ids[i]);
        EXPECT_EQ(got.events[i].data, data[i]);
        // Stamps of the card's monotonic clock, in the 96-bit format.
        const qorl_probes_ts_96_v1 ts = qorl_probes_ts_parse_96_v1(got.events[i].timestamp.data());
        const uint64_t ns = ts.seconds * 1000000000u + ts.nanoseconds;
        EXPECT_LT(ts.nanoseconds, 1000000000u);
        // A margin of 1000 ns on either side: with `before` at 5000000, a stamp from 4999000 on is
        // accepted.
        EXPECT_GE(ns + 1000, before);
        EXPECT_LE(ns, after + 1000);
    }
    EXPECT_EQ(got.events[1].extra, 1u);  // p2's packets before it
    const qorl_probes_ts_96_v1 first = qorl_probes_ts_parse_96_v1(got.events[0].timestamp.data());
    const qorl_probes_ts_96_v1 second = qorl_probes_ts_parse_96_v1(got.events[1].timestamp.data());
    // Measured from the first argument to the second, so a later second stamp gives positive 1.
    // The simulated card sets the events of one emission apart by a fixed step, which makes exact
    // values possible here.
    const qorl_probes_duration apart = qorl_probes_ts_96_v1_to_duration(&first, &second);
    EXPECT_EQ(apart.positive, 1);
    EXPECT_EQ(apart.seconds, 0u);
    EXPECT_EQ(apart.nanoseconds, 1u);
    EXPECT_EQ(apart.fns, 0x1000);

    // The emission tried while p2 was disabled is not counted; only the two events sent since then
    // are.
    EXPECT_EQ(qorl_probes_probe_get_packet_count(all.slots[2]), 2u);
    EXPECT_EQ(qorl_probes_probe_get_drop_count(all.slots[2]), 0u);
    ASSERT_EQ(qorl_probes_probe_disable(all.slots[2]), 0);
    EXPECT_FALSE(qorl_probes_probe_is_enabled(all.slots[2]));
    // Destroyed only after the last poll, since `polled` still holds this pointer.
    qorl_probes_event_source_destroy(source);
}

TEST_F(probes_test, messages_are_cut_into_events_or_refused_whole) {
    received got;
    qorl_probes_event_source* source =
        qorl_probes_event_source_create(received::on_event, received::on_error, &got);
    std::vector<uint8_t> message(64, 0);
    // The id is the last byte of a 32-byte event: byte 31 belongs to the first event and byte 63
    // to the second.
    message[31] = 4;
    message[63] = 9;
    const qorl_data_stream_metadata clean{nullptr, 0};
    qorl_probes_on_data(message.data(), 64, &clean, source);
    ASSERT_EQ(got.events.size(), 2u);
    EXPECT_EQ(got.events[0].id, 4);
    EXPECT_EQ(got.events[1].id, 9);
    // 40 bytes are one event of 32 and a rest of 8. The whole message is refused, including its
    // complete first event: one error, and the number of events stays at 2.
    qorl_probes_on_data(message.data(), 40, &clean, source);
    EXPECT_EQ(got.errors, 1);
    // A second field other than 0 marks the message as damaged. Its length of 64 would be fine,
    // yet it yields one error and no events.
    const qorl_data_stream_metadata damaged{nullptr, 1};
    qorl_probes_on_data(message.data(), 64, &damaged, source);
    EXPECT_EQ(got.errors, 2);
    // An empty message is neither an event nor an error.
    qorl_probes_on_data(message.data(), 0, &clean, source);
    EXPECT_EQ(got.events.size(), 2u);
    EXPECT_EQ(got.errors, 2);
    qorl_probes_on_data(message.data(), 64, &clean, nullptr);  // ignored

    // Through the stream: a message of 40 bytes is one error.
    a2c_stream events("C0_EVENTS");
    ASSERT_EQ(qorl_sim_stream_push("C0_EVENTS", message.data(), 40), 0);
    const qorl_data_stream_source polled{source, qorl_probes_on_data};
    // The poll still counts the message as delivered; that it was refused shows only in the error
    // callback.
    EXPECT_EQ(qorl_data_stream_hw_source_poll_once(events.get(), &polled), 1);
    EXPECT_EQ(got.errors, 3);
    qorl_probes_event_source_destroy(source);
}

TEST_F(probes_test, null_objects_and_failed_reads) {
    qorl::testing::expect_failures(
        {
            {"collectors",
             [] { return qorl_probes_system_enumerate_collectors(nullptr, nullptr, 0); }},
            {"probes",
             [] {
                 // The cast brings the result to the int that the other entries return; a -1 keeps
                 // its value.
                 return static_cast<int>(
                     qorl_probes_system_enumerate_probes(nullptr, nullptr, nullptr, 0));
             }},
            {"probes of none",
             [&] {
                 return static_cast<int>(
                     qorl_probes_system_enumerate_probes(system_, nullptr, nullptr, 0));
             }},
            {"format",
             [] {
                 uint32_t f;
                 return qorl_probes_mtg_get_ts_format(nullptr, &f);
             }},
            {"id",
             [] {
                 uint8_t id;
                 return qorl_probes_probe_get_id(nullptr, &id);
             }},
            {"enable", [] { return qorl_probes_probe_enable(nullptr); }},
            {"disable", [] { return qorl_probes_probe_disable(nullptr); }},
        },
        EINVAL);
    // The unary plus turns each lambda into a plain function pointer. Without it every lambda has
    // a type of its own, and the braced list could not be deduced.
    for (auto make : {+[] { return qorl_probes_system_create(nullptr) != nullptr; },
                      +[] { return qorl_probes_system_get_mtg(nullptr) != nullptr; },
                      +[] { return qorl_probes_collector_create(nullptr) != nullptr; },
                      +[] { return qorl_probes_mtg_create(nullptr) != nullptr; },
                      +[] { return qorl_probes_probe_create(nullptr, 0, 1) != nullptr; },
                      +[] { return qorl_probes_collector_get_name(nullptr) != nullptr; },
                      +[] { return qorl_probes_probe_get_name(nullptr) != nullptr; },
                      +[] { return qorl_probes_probe_get_event_format(nullptr) != nullptr; }}) {
        errno = 0;
        EXPECT_FALSE(make());
        EXPECT_EQ(errno, EINVAL);
    }
    errno = 0;
    // A count of 0 is a valid answer, so failure is reported as the largest value together with
    // errno.
    EXPECT_EQ(qorl_probes_probe_get_packet_count(nullptr), UINT64_MAX);
    EXPECT_EQ(errno, EINVAL);
    // A value the library has no reason to set. Still finding it afterwards shows that this query
    // answers false for null without touching errno, unlike the counters.
    errno = ENOTTY;
    EXPECT_FALSE(qorl_probes_probe_is_enabled(nullptr));
    EXPECT_EQ(errno, ENOTTY);
    // Cores of another kind or version.
    EXPECT_EQ(qorl_probes_collector_create(card_.by_id("p0")), nullptr);
    EXPECT_EQ(qorl_probes_probe_create(card_.by_id("p_old"), 0, 1), nullptr);
    EXPECT_EQ(errno, EINVAL);

    // A collector whose name cannot be read is not made.
    qorl::testing::add_fault(std::string("c1"), QORL_SIM_FAULT_READ, {0x1a, 0, 16}, EIO, 1);
    qorl::testing::expect_null([&] { return qorl_probes_collector_create(card_.by_id("c1")); },
                               EIO);
    // Made directly with a chosen id of 5, without an enumeration; the caller then owns the probe.
    qorl_probes_probe* probe = qorl_probes_probe_create(card_.by_id("p3"), 5, 1);
    ASSERT_NE(probe, nullptr);
    qorl::testing::add_fault(std::string("p3"), QORL_SIM_FAULT_READ, {0x24, 0, 1}, EIO, 1);
    // An enabled flag that cannot be read counts as not enabled.
    EXPECT_FALSE(qorl_probes_probe_is_enabled(probe));
    qorl::testing::add_fault(std::string("p3"), QORL_SIM_FAULT_READ, {0x28, 0, 32}, EIO, 1);
    errno = 0;
    EXPECT_EQ(qorl_probes_probe_get_drop_count(probe), UINT64_MAX);
    EXPECT_EQ(errno, EIO);
    qorl_probes_probe_destroy(probe);
    // Null is accepted by all the destroy functions, which the fixture's TearDown and `objects`
    // depend on.
    qorl_probes_collector_destroy(nullptr);
    qorl_probes_probe_destroy(nullptr);
    qorl_probes_mtg_destroy(nullptr);
    qorl_probes_system_destroy(nullptr);
    qorl_probes_event_source_destroy(nullptr);
}

// Uses no fixture because every block needs another board. The scopes end one simulated card
// before the next one is set up.
TEST(probes_mtg, none_several_or_the_64_bit_format) {
    {
        qorl::testing::sim_environment sim{probes_board("")};
        qorl::testing::card card;
        qorl_probes_system* system = qorl_probes_system_create(card.root());
        qorl_probes_collector* c0 = qorl_probes_collector_create(card.by_id("c0"));
        qorl::testing::expect_null([&] { return qorl_probes_system_get_mtg(system); }, ESRCH);
        // The count needs no MTG; the probes do.
        EXPECT_EQ(qorl_probes_system_enumerate_probes(system, c0, nullptr, 0), 3);
        qorl_probes_probe* slot = nullptr;
        // Making a probe needs the MTG for the time stamp format that its event format reports, so
        // the call fails although the count succeeded, and the slot stays null.
        EXPECT_EQ(qorl_probes_system_enumerate_probes(system, c0, &slot, 1), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_EQ(slot, nullptr);
        qorl_probes_collector_destroy(c0);
        qorl_probes_system_destroy(system);
    }
    {
        qorl::testing::sim_environment sim{
            probes_board(one_mtg + ", " + core("mtg2", 493, 1, 1, "0x1800"))};
        qorl::testing::card card;
        errno = 0;
        // With two MTGs the choice would be ambiguous, so neither is taken.
        EXPECT_EQ(qorl_probes_mtg_create(card.root()), nullptr);
        EXPECT_EQ(errno, E2BIG);
    }
    {
        qorl::testing::sim_environment sim{probes_board(core("mtg", 493, 1, 0, "0x1000"))};
        qorl::testing::card card;
        qorl::testing::expect_null([&] { return qorl_probes_mtg_create(card.root()); }, EINVAL);
    }
    {
        // The 64-bit format, and a stream without room: the events are drops.
        qorl::testing::sim_environment sim{
            probes_board(core("mtg", 493, 1, 1, "0x1000", R"("params": {"ts_width": 64})"), 64)};
        qorl::testing::card card;
        qorl_probes_system* system = qorl_probes_system_create(card.root());
        // The caller owns the returned MTG and destroys it apart from the system, which is used
        // further after that.
        qorl_probes_mtg* mtg = qorl_probes_system_get_mtg(system);
        ASSERT_NE(mtg, nullptr);
        uint32_t format = 0;
        EXPECT_EQ(qorl_probes_mtg_get_ts_format(mtg, &format), 0);
        EXPECT_EQ(format, QORL_PROBES_TS_64_V1);
        qorl_probes_mtg_destroy(mtg);

        qorl_probes_collector* c0 = qorl_probes_collector_create(card.by_id("c0"));
        qorl_probes_probe* p0 = nullptr;
        // One slot for three probes: only p0 is made, though the result still counts all of c0's.
        ASSERT_EQ(qorl_probes_system_enumerate_probes(system, c0, &p0, 1), 3);
        ASSERT_EQ(qorl_probes_probe_enable(p0), 0);
        // Declared after the card and the simulated board, so it is closed before them at the end
        // of the block.
        a2c_stream events("C0_EVENTS");
        received got;
        qorl_probes_event_source* source =
            qorl_probes_event_source_create(received::on_event, received::on_error, &got);
        const qorl_data_stream_source polled{source, qorl_probes_on_data};
        const uint64_t before = monotonic_ns();
        // Without arguments a single event is emitted.
        EXPECT_EQ(qorl::testing::control(std::string("p0"), "emit"), "emitted 1\n");
        EXPECT_EQ(qorl_data_stream_hw_source_poll_once(events.get(), &polled), 1);
        ASSERT_EQ(got.events.size(), 1u);
        // The format must be matched by the caller: the event carries raw bytes, and here they are
        // read as a 64-bit stamp.
        const qorl_probes_ts_64_v1 ts = qorl_probes_ts_parse_64_v1(got.events[0].timestamp.data());
        EXPECT_GE(ts.nanoseconds + 1000, before);
        EXPECT_LE(ts.nanoseconds, monotonic_ns() + 1000);
        EXPECT_EQ(qorl_probes_probe_get_packet_count(p0), 1u);

        qorl_probes_collector* c1 = qorl_probes_collector_create(card.by_id("c1"));
        qorl_probes_probe* p3 = nullptr;
        ASSERT_EQ(qorl_probes_system_enumerate_probes(system, c1, &p3, 1), 1);
        ASSERT_EQ(qorl_probes_probe_enable(p3), 0);
        // Four events of 32 bytes are 128 bytes, against the 64 that c1's stream was given. All
        // four are dropped, and the probe's own counter has to agree.
        EXPECT_EQ(qorl::testing::control(std::string("p3"), "emit 4"), "dropped 4\n");
        EXPECT_EQ(qorl_probes_probe_get_drop_count(p3), 4u);
        qorl_probes_probe_destroy(p3);
        qorl_probes_collector_destroy(c1);
        qorl_probes_event_source_destroy(source);
        qorl_probes_probe_destroy(p0);
        qorl_probes_collector_destroy(c0);
        qorl_probes_system_destroy(system);
    }
}

}  // namespace
}  // namespace probes_test

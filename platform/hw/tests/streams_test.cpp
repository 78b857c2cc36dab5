// Streams: a loopback pair, sends to a core's models, queued a2c messages.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "card.h"
#include "qorl/testing/testing.h"

namespace qorl::sim::testing {
namespace {

// Drives the streams of a simulated card from both ends: what is sent on in_ comes back through
// out_, and what is sent on to_dev_ reaches the core that serves it. The fixture opens the three
// streams before a test's body and destroys them after it, and the tests work through them with
// send() and poll(). A message stays queued until a poll takes it, so one left behind turns up in
// the next comparison. Beside the handles, simulator calls name a stream or an entry point to set
// faults, alter, push or count messages.
class streams : public ::testing::Test {
  protected:
    // The order of enumeration decides the roles: c2a entry 0 is the loopback's input and entry 1
    // feeds the core. The expected counts, 1 and 2, stop the test early if the board's streams
    // change.
    void SetUp() override {
        const qorl_hw_a2c_stream_descriptor* a2c[1] = {};
        ASSERT_EQ(qorl_hw_accelerator_enumerate_all_a2c_streams(card_.accelerator(), a2c, 1), 1);
        out_ = qorl_hw_a2c_stream_create(a2c[0], nullptr);
        // The descriptor goes back as soon as the stream is made; the stream is used long after,
        // so it does not lean on this reference.
        qorl_hw_a2c_stream_put_descriptor(a2c[0]);
        const qorl_hw_c2a_stream_descriptor* c2a[2] = {};
        ASSERT_EQ(qorl_hw_accelerator_enumerate_all_c2a_streams(card_.accelerator(), c2a, 2), 2);
        in_ = qorl_hw_c2a_stream_create(c2a[0], nullptr);
        to_dev_ = qorl_hw_c2a_stream_create(c2a[1], nullptr);
        qorl_hw_c2a_stream_put_descriptor(c2a[0]);
        qorl_hw_c2a_stream_put_descriptor(c2a[1]);
    }
    // Runs even when SetUp stopped at a failed assertion, so the destroy calls may be given
    // handles that are still null.
    void TearDown() override {
        qorl_hw_a2c_stream_destroy(out_);
        qorl_hw_c2a_stream_destroy(in_);
        qorl_hw_c2a_stream_destroy(to_dev_);
    }

    // Passes the string's own bytes and length, so embedded zeros are sent and an empty string is
    // a message of size 0. The entry only borrows the bytes, which is enough for a temporary: it
    // lives until the call returns.
    int send(qorl_hw_c2a_stream* stream, const std::string& text) {
        qorl_hw_io_vec entry{text.data(), static_cast<uint32_t>(text.size())};
        return qorl_hw_c2a_stream_send_io_vec(stream, &entry, 1);
    }
    // The callback captures nothing, as a plain function pointer requires, and finds the vector
    // through opaque. Building each string from pointer and size copies the bytes and keeps
    // embedded zeros.
    std::vector<std::string> poll() {
        std::vector<std::string> messages;
        int count = qorl_hw_a2c_stream_poll_once(
            out_,
            [](const void* data, uint32_t size, void* opaque) {
                static_cast<std::vector<std::string>*>(opaque)->emplace_back(
                    static_cast<const char*>(data), size);
            },
            &messages);
        // Tells an empty queue from a failed poll: both leave the vector empty, but a failure's -1
        // does not equal 0.
        EXPECT_EQ(count, static_cast<int>(messages.size()));
        return messages;
    }

    // Declared before card_, so the environment is built before the card is opened and outlives it
    // when the fixture is destroyed.
    qorl::testing::sim_environment sim_{test_board()};
    opened card_;
    qorl_hw_a2c_stream* out_ = nullptr;
    qorl_hw_c2a_stream* in_ = nullptr;
    qorl_hw_c2a_stream* to_dev_ = nullptr;
};

TEST_F(streams, a_loopback_pair_delivers_in_order) {
    EXPECT_EQ(poll(), std::vector<std::string>{});
    std::vector<std::string> sent;
    // Enough rounds to wrap the 256-byte ring several times.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> batch;
        for (int i = 0; i < 3; ++i) {
            // The growing run of dots changes the message length from round to round, so the ring
            // wraps at different points within a message. The longest is "message 59" with 19
            // dots, 29 bytes, and the 60 messages carry 1160 bytes together, over four times the
            // ring.
            std::string text = "message " + std::to_string(round * 3 + i) + std::string(round, '.');
            ASSERT_EQ(send(in_, text), 0);
            batch.push_back(text);
        }
        EXPECT_EQ(poll(), batch);
    }
    EXPECT_EQ(poll(), std::vector<std::string>{});
}

// The messages a poll took stay whole while a callback polls the stream
// again: that poll hands over only what came since.
TEST_F(streams, a_callback_may_poll_again) {
    // All that the callbacks share, reached through opaque. inner stays at -1 unless the nested
    // poll runs and succeeds.
    struct seen {
        qorl_hw_a2c_stream* out;
        qorl_hw_c2a_stream* in;
        std::vector<std::string> messages;
        int inner = -1;
    };
    auto record = [](const void* data, uint32_t size, void* opaque) {
        auto& s = *static_cast<seen*>(opaque);
        s.messages.emplace_back(static_cast<const char*>(data), size);
        if (s.messages.back() == "message 1") {
            // Longer than the nine-byte messages 2 and 3 that the outer poll still has to hand
            // over, so storing it on top of them would show in the comparison.
            std::string later(40, 'z');
            qorl_hw_io_vec entry{later.data(), static_cast<uint32_t>(later.size())};
            // A failed assertion here returns from the callback only, not from the test; inner
            // then keeps its -1 and the check after the outer poll fails.
            ASSERT_EQ(qorl_hw_c2a_stream_send_io_vec(s.in, &entry, 1), 0);
            s.inner = qorl_hw_a2c_stream_poll_once(
                s.out,
                [](const void* d, uint32_t n, void* o) {
                    static_cast<seen*>(o)->messages.emplace_back(static_cast<const char*>(d), n);
                },
                opaque);
        }
    };
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) {
        expected.push_back("message " + std::to_string(i));
        ASSERT_EQ(send(in_, expected.back()), 0);
    }
    // The nested poll runs during message 1, so its message lands at index 2: 0, 1, the z's, 2, 3.
    // Each poll counts only its own deliveries, hence 4 for the outer and 1 for the inner.
    expected.insert(expected.begin() + 2, std::string(40, 'z'));
    seen s{out_, in_, {}};
    EXPECT_EQ(qorl_hw_a2c_stream_poll_once(out_, record, &s), 4);
    EXPECT_EQ(s.inner, 1);
    EXPECT_EQ(s.messages, expected);
    EXPECT_EQ(poll(), std::vector<std::string>{});
}

TEST_F(streams, gathered_entries_make_one_message) {
    const char header[] = {1, 2};
    std::string body = "payload";
    // Entries of 2, 0 and 7 bytes join into one message of 9. A null pointer is accepted here
    // because its size is 0.
    qorl_hw_io_vec entries[] = {{header, 2}, {nullptr, 0}, {body.data(), 7}};
    ASSERT_EQ(qorl_hw_c2a_stream_send_io_vec(in_, entries, 3), 0);
    // No entries at all still make a message, an empty one, which the poll below delivers as "".
    ASSERT_EQ(qorl_hw_c2a_stream_send_io_vec(in_, nullptr, 0), 0);
    EXPECT_EQ(poll(), (std::vector<std::string>{std::string("\1\2payload"), ""}));
}

TEST_F(streams, refusals) {
    uint32_t mtu = 0;
    ASSERT_EQ(qorl_hw_c2a_stream_get_mtu(in_, &mtu), 0);
    EXPECT_EQ(mtu, 64u);
    // One byte over the MTU of 64 is refused and queues nothing; exactly 64 passes. The poll
    // further down finds only the 64-byte message and "now".
    EXPECT_EQ(send(in_, std::string(65, 'x')), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    EXPECT_EQ(send(in_, std::string(64, 'x')), 0);

    // The count of 2 fails just the next two sends. Clearing errno before each shows that the send
    // itself set EAGAIN, and "later" is never queued.
    ASSERT_EQ(qorl_sim_stream_fault("LOOP_IN", EAGAIN, 2), 0);
    for (int i = 0; i < 2; ++i) {
        errno = 0;
        EXPECT_EQ(send(in_, "later"), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
    EXPECT_EQ(send(in_, "now"), 0);
    EXPECT_EQ(poll(), (std::vector<std::string>{std::string(64, 'x'), "now"}));

    // A full ring pushes back until it is drained.
    int sent = 0;
    // Ends at the first refused send. The faults set above are spent by now, so EAGAIN comes from
    // the full ring. The test fixes no capacity, it only requires that the depth and the poll
    // agree with the number accepted.
    while (send(in_, std::string(60, 'y')) == 0) {
        ++sent;
    }
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(qorl_sim_stream_depth("LOOP_OUT"), sent);
    EXPECT_EQ(poll().size(), static_cast<size_t>(sent));
    EXPECT_EQ(send(in_, "again"), 0);
}

// Every entry point on an accelerator's, an MMIO's or a stream's handle: a
// fault a test set on it fails it first, with its errno; then no handle, or
// an argument it does not take, fails it with EINVAL; given both, it works.
TEST_F(streams, entry_points_check_their_fault_then_their_handle_and_arguments) {
    qorl_hw_accelerator* const accelerator = card_.accelerator();
    const qorl_hw_mmio_descriptor* mmio_descriptor = nullptr;
    ASSERT_EQ(qorl_hw_accelerator_enumerate_all_mmios(accelerator, &mmio_descriptor, 1), 1);
    qorl_hw_mmio* const mmio = qorl_hw_mmio_create(mmio_descriptor);
    ASSERT_NE(mmio, nullptr);
    const qorl_hw_a2c_stream_descriptor* a2c = nullptr;
    ASSERT_EQ(qorl_hw_accelerator_enumerate_all_a2c_streams(accelerator, &a2c, 1), 1);
    const qorl_hw_c2a_stream_descriptor* c2a = nullptr;
    // SetUp finds two c2a streams, but room for one yields 1: the result counts what was handed
    // out, not what exists.
    ASSERT_EQ(qorl_hw_accelerator_enumerate_all_c2a_streams(accelerator, &c2a, 1), 1);

    uint32_t number = 0;
    uint64_t size = 0;
    const qorl_hw_io_vec entry{"x", 1};
    const qorl_hw_a2c_callback nothing = [](const void*, uint32_t, void*) {};
    // Whether a call, given its handle or none and the arguments it takes or
    // one it does not, failed.
    using call = std::function<bool(bool handle, bool taken)>;
    // A count or a pointer from the handle alone: -1 or null for a failure.
    auto of_handle = [](auto get, auto* handle) -> call {
        return [=](bool given, bool) {
            const auto result = get(given ? handle : nullptr);
            // Must be decided at compile time, since a pointer does not compare with -1 and the
            // branch not chosen would fail to compile.
            if constexpr (std::is_pointer_v<decltype(result)>) {
                return result == nullptr;
            } else {
                return result == -1;
            }
        };
    };
    // Judges by the return value alone; what is written through value is not looked at, so several
    // rows can share number.
    auto filling = [](auto get, auto* handle, auto* value) -> call {
        return [=](bool given, bool taken) {
            return get(given ? handle : nullptr, taken ? value : nullptr) == -1;
        };
    };
    // What an enumeration handed out is put back.
    auto listing = [accelerator]<typename Descriptor>(
                       ssize_t (*enumerate)(qorl_hw_accelerator*, const Descriptor**, size_t),
                       void (*put)(const Descriptor*)) -> call {
        // A refused call returns -1, so the loop puts nothing back. Descriptor is deduced from
        // both functions, which keeps an enumeration from being paired with the put of another
        // type.
        return [=](bool given, bool taken) {
            const Descriptor* found[4] = {};
            const ssize_t count =
                enumerate(given ? accelerator : nullptr, taken ? found : nullptr, 4);
            for (ssize_t i = 0; i < count; ++i) {
                put(found[i]);
            }
            return count == -1;
        };
    };
    // A stream made and destroyed again; any options are refused.
    auto making = [&number]<typename Stream, typename Descriptor>(
                      Stream* (*create)(const Descriptor*, const void*), void (*destroy)(Stream*),
                      const Descriptor* descriptor) -> call {
        return [=, &number](bool given, bool taken) {
            // Here the argument not taken is a non-null options pointer, so taken maps to null,
            // the reverse of the other helpers. The descriptor's stream is already open from
            // SetUp, so success means a second one can be made beside it. When create refuses,
            // destroy is given null.
            Stream* made = create(given ? descriptor : nullptr, taken ? nullptr : &number);
            destroy(made);
            return made == nullptr;
        };
    };
    // The name must be that of the function the row calls: the fault is set by name, and a
    // mismatch would give EINVAL where EIO is expected. Order matters too, since the poll row
    // comes before the send row and so does not drain the "x" checked at the end.
    const struct {
        const char* function;
        call failed;
        bool refuses;  // an argument of its own
    } calls[] = {
        {"qorl_hw_accelerator_count_mmios", of_handle(qorl_hw_accelerator_count_mmios, accelerator),
         false},
        {"qorl_hw_accelerator_enumerate_mmios",
         listing(
             +[](qorl_hw_accelerator* a, const qorl_hw_mmio_descriptor** found, size_t room) {
                 // Fills in the additional second parameter with null so that the signature fits
                 // listing. The plus turns the lambda into a function pointer, without which
                 // Descriptor could not be deduced.
                 return qorl_hw_accelerator_enumerate_mmios(a, nullptr, found, room);
             },
             qorl_hw_mmio_put_descriptor),
         true},
        {"qorl_hw_accelerator_enumerate_all_mmios",
         listing(qorl_hw_accelerator_enumerate_all_mmios, qorl_hw_mmio_put_descriptor), true},
        {"qorl_hw_mmio_descriptor_get_properties",
         of_handle(qorl_hw_mmio_descriptor_get_properties, mmio_descriptor), false},
        {"qorl_hw_mmio_create",
         [&](bool given, bool) {
             qorl_hw_mmio* made = qorl_hw_mmio_create(given ? mmio_descriptor : nullptr);
             qorl_hw_mmio_destroy(made);
             return made == nullptr;
         },
         false},
        {"qorl_hw_mmio_get_descriptor",
         [&](bool given, bool) {
             const qorl_hw_mmio_descriptor* got =
                 qorl_hw_mmio_get_descriptor(given ? mmio : nullptr);
             // The descriptor got here is put back like an enumerated one, or each successful call
             // would leave a reference behind.
             qorl_hw_mmio_put_descriptor(got);
             return got == nullptr;
         },
         false},
        {"qorl_hw_accelerator_count_a2c_streams",
         of_handle(qorl_hw_accelerator_count_a2c_streams, accelerator), false},
        {"qorl_hw_accelerator_count_c2a_streams",
         of_handle(qorl_hw_accelerator_count_c2a_streams, accelerator), false},
        {"qorl_hw_accelerator_enumerate_all_a2c_streams",
         listing(qorl_hw_accelerator_enumerate_all_a2c_streams, qorl_hw_a2c_stream_put_descriptor),
         true},
        {"qorl_hw_accelerator_enumerate_all_c2a_streams",
         listing(qorl_hw_accelerator_enumerate_all_c2a_streams, qorl_hw_c2a_stream_put_descriptor),
         true},
        {"qorl_hw_a2c_stream_descriptor_get_properties",
         of_handle(qorl_hw_a2c_stream_descriptor_get_properties, a2c), false},
        {"qorl_hw_a2c_stream_descriptor_get_mtu",
         filling(qorl_hw_a2c_stream_descriptor_get_mtu, a2c, &number), true},
        {"qorl_hw_a2c_stream_descriptor_get_size",
         filling(qorl_hw_a2c_stream_descriptor_get_size, a2c, &size), true},
        {"qorl_hw_a2c_stream_descriptor_get_packet_count",
         filling(qorl_hw_a2c_stream_descriptor_get_packet_count, a2c, &number), true},
        {"qorl_hw_a2c_stream_descriptor_get_backpressure",
         filling(qorl_hw_a2c_stream_descriptor_get_backpressure, a2c, &number), true},
        {"qorl_hw_a2c_stream_descriptor_get_fifo_errors",
         filling(qorl_hw_a2c_stream_descriptor_get_fifo_errors, a2c, &number), true},
        {"qorl_hw_a2c_stream_descriptor_get_truncated_count",
         filling(qorl_hw_a2c_stream_descriptor_get_truncated_count, a2c, &number), true},
        {"qorl_hw_a2c_stream_descriptor_get_errors",
         filling(qorl_hw_a2c_stream_descriptor_get_errors, a2c, &number), true},
        {"qorl_hw_c2a_stream_descriptor_get_properties",
         of_handle(qorl_hw_c2a_stream_descriptor_get_properties, c2a), false},
        {"qorl_hw_c2a_stream_descriptor_get_mtu",
         filling(qorl_hw_c2a_stream_descriptor_get_mtu, c2a, &number), true},
        {"qorl_hw_c2a_stream_descriptor_get_size",
         filling(qorl_hw_c2a_stream_descriptor_get_size, c2a, &size), true},
        {"qorl_hw_a2c_stream_create",
         making(qorl_hw_a2c_stream_create, qorl_hw_a2c_stream_destroy, a2c), true},
        {"qorl_hw_c2a_stream_create",
         making(qorl_hw_c2a_stream_create, qorl_hw_c2a_stream_destroy, c2a), true},
        {"qorl_hw_a2c_stream_poll_once",
         [&](bool given, bool taken) {
             return qorl_hw_a2c_stream_poll_once(given ? out_ : nullptr, taken ? nothing : nullptr,
                                                 nullptr) == -1;
         },
         true},
        {"qorl_hw_c2a_stream_send_io_vec",
         [&](bool given, bool taken) {
             return qorl_hw_c2a_stream_send_io_vec(given ? in_ : nullptr, taken ? &entry : nullptr,
                                                   1) == -1;
         },
         true},
        {"qorl_hw_c2a_stream_get_mtu", filling(qorl_hw_c2a_stream_get_mtu, in_, &number), true},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.function);
        // Armed for one call. The first call below has no handle either, so EIO rather than EINVAL
        // proves the fault is looked at first; repeating the same call then gives EINVAL, which
        // proves the fault is spent.
        ASSERT_EQ(qorl_sim_api_fault(c.function, EIO, 1), 0);
        errno = 0;
        EXPECT_TRUE(c.failed(false, true));
        EXPECT_EQ(errno, EIO);
        errno = 0;
        EXPECT_TRUE(c.failed(false, true));
        EXPECT_EQ(errno, EINVAL);
        if (c.refuses) {
            errno = 0;
            EXPECT_TRUE(c.failed(true, false));
            EXPECT_EQ(errno, EINVAL);
        }
        EXPECT_FALSE(c.failed(true, true)) << std::strerror(errno);
    }
    // Of the send row's four calls only the last worked, so exactly one "x" is queued.
    EXPECT_EQ(poll(), std::vector<std::string>{"x"});
    // The rows hold these raw pointers, so they go back only after the loop is done.
    qorl_hw_c2a_stream_put_descriptor(c2a);
    qorl_hw_a2c_stream_put_descriptor(a2c);
    qorl_hw_mmio_destroy(mmio);
    qorl_hw_mmio_put_descriptor(mmio_descriptor);
}

TEST_F(streams, sends_reach_the_serving_core_and_pushes_the_ring) {
    // The explicit length keeps the three zero bytes; built from the literal alone, the string
    // would end after the first byte. The core takes the four bytes lowest first, giving 7.
    ASSERT_EQ(send(to_dev_, std::string("\x07\0\0\0", 4)), 0);
    uint64_t value = 0;
    ASSERT_EQ(qorl_sim_peek(qorl_sim_find_core("dev"), &operand, &value), 0);
    EXPECT_EQ(value, 7u);

    // A push puts a message straight into the a2c queue by the stream's name, with no c2a send
    // behind it. An unknown name fails with ESRCH.
    ASSERT_EQ(qorl_sim_stream_push("LOOP_OUT", "seeded", 6), 0);
    EXPECT_EQ(qorl_sim_stream_depth("LOOP_OUT"), 1);
    EXPECT_EQ(poll(), std::vector<std::string>{"seeded"});
    EXPECT_EQ(qorl_sim_stream_push("NO_SUCH", "x", 1), -1);
    EXPECT_EQ(errno, ESRCH);
}

// A c2a stream's answers lie where an a2c stream's alteration does: once
// they are spent, the next message reaches the core as it was sent, whatever
// the error was.
TEST_F(streams, a_spent_fault_leaves_the_next_message_whole) {
    // On Linux these are 1, 2 and 5, values on both sides of 3, which qorl_sim_stream_alter
    // refuses as a kind.
    for (const int error : {EPERM, ENOENT, EIO}) {
        SCOPED_TRACE(error);
        ASSERT_EQ(qorl_sim_stream_fault("DEV_IN", error, 1), 0);
        errno = 0;
        EXPECT_EQ(send(to_dev_, "late"), -1);
        EXPECT_EQ(errno, error);
        // Differs in each round, as 0x0a0b0c05 for EIO, so an operand left from the round before
        // cannot pass. None of its four bytes is zero, so a cut or changed byte would show.
        const uint32_t sent = 0x0a0b0c00u + static_cast<uint32_t>(error);
        ASSERT_EQ(send(to_dev_, std::string(reinterpret_cast<const char*>(&sent), 4)), 0);
        uint64_t value = 0;
        ASSERT_EQ(qorl_sim_peek(qorl_sim_find_core("dev"), &operand, &value), 0);
        EXPECT_EQ(value, sent);
    }
}

TEST_F(streams, the_next_message_long_enough_is_altered_once) {
    struct row {
        int kind;
        // For a byte change, the index to overwrite, so the message must be longer than this: at
        // 4, "abcd" passes and "abcdef" becomes "abcdXf". For a cut, the length to keep: at 3,
        // "abc" has nothing to lose and the cut waits for "abcdef".
        uint32_t position;
        uint8_t value;
        std::vector<std::string> sent;
        std::vector<std::string> received;
    };
    const row rows[] = {
        {QORL_SIM_ALTER_BYTE, 2, 'X', {"abcd", "abcd"}, {"abXd", "abcd"}},
        // Messages too short pass as they are, and the alteration waits.
        {QORL_SIM_ALTER_BYTE, 4, 'X', {"ab", "abcd", "abcdef"}, {"ab", "abcd", "abcdXf"}},
        {QORL_SIM_ALTER_CUT, 3, 0, {"abc", "abcdef", "abcdef"}, {"abc", "abc", "abcdef"}},
        {QORL_SIM_ALTER_NONE, 0, 0, {"abcd"}, {"abcd"}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(std::to_string(c.kind) + " at " + std::to_string(c.position));
        // Set on the output's name although the messages are sent on in_. Each row sends a message
        // long enough to use up its alteration, so nothing carries over into the next row.
        ASSERT_EQ(qorl_sim_stream_alter("LOOP_OUT", c.kind, c.position, c.value), 0);
        for (const auto& text : c.sent) {
            ASSERT_EQ(send(in_, text), 0);
        }
        EXPECT_EQ(poll(), c.received);
    }
    // Disarmed before anything passed.
    ASSERT_EQ(qorl_sim_stream_alter("LOOP_OUT", QORL_SIM_ALTER_BYTE, 0, 'X'), 0);
    ASSERT_EQ(qorl_sim_stream_alter("LOOP_OUT", QORL_SIM_ALTER_NONE, 0, 0), 0);
    // Had the first setting stayed armed, this would arrive as "Xushed".
    ASSERT_EQ(qorl_sim_stream_push("LOOP_OUT", "pushed", 6), 0);
    EXPECT_EQ(poll(), std::vector<std::string>{"pushed"});

    EXPECT_EQ(qorl_sim_stream_alter("LOOP_IN", QORL_SIM_ALTER_BYTE, 0, 0), -1);  // a c2a stream
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(qorl_sim_stream_alter("LOOP_OUT", 3, 0, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    // Position 2147483648, one more than a signed 32-bit integer can hold, is refused even with a
    // valid kind.
    EXPECT_EQ(qorl_sim_stream_alter("LOOP_OUT", QORL_SIM_ALTER_CUT, 1u << 31, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(streams, queued_messages_wait_for_another_process) {
    ASSERT_EQ(send(in_, "kept"), 0);
    qorl_hw_a2c_stream_destroy(out_);
    // Keeps TearDown from destroying the old handle a second time if an assertion below ends the
    // test before a new stream is made.
    out_ = nullptr;
    qorl_sim_reload();
    // Asked by name while no a2c stream is open: the message belongs to the simulated card, not to
    // the handle that was destroyed.
    EXPECT_EQ(qorl_sim_stream_depth("LOOP_OUT"), 1);
    opened again;
    const qorl_hw_a2c_stream_descriptor* a2c[1] = {};
    ASSERT_EQ(qorl_hw_accelerator_enumerate_all_a2c_streams(again.accelerator(), a2c, 1), 1);
    out_ = qorl_hw_a2c_stream_create(a2c[0], nullptr);
    uint32_t packets = 0;
    // The packet is counted before any poll has taken it. The descriptor is still needed for this
    // call, so it is put back later than in SetUp.
    ASSERT_EQ(qorl_hw_a2c_stream_descriptor_get_packet_count(a2c[0], &packets), 0);
    EXPECT_EQ(packets, 1u);
    qorl_hw_a2c_stream_put_descriptor(a2c[0]);
    EXPECT_EQ(poll(), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace qorl::sim::testing

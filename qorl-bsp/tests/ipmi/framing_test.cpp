// IPMI serial framing over byte streams made by the tests: the bytes a
// message puts on the wire, and messages taken from reads that split them.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bmc/bittware/ipmi_serial/ipmi_serial.h"
#include "checks.h"
#include "qorl/testing/log_capture.h"
#include "sleep/sleep.h"

namespace {

namespace serial = qorl::bsp::bmc::bittware::ipmi::serial;
using bytes = std::vector<std::uint8_t>;
using qorl::bsp::testing::message_of;
using qorl::hw::v5::result;
using qorl::testing::log_capture;

// Pauses are counted, not slept.
struct counted_pauses {
    // Static, because record() is installed as a bare function and has no object to count in. One
    // fixture at a time can therefore be in use.
    static inline int count = 0;
    static void record(std::chrono::nanoseconds length) {
        // Checked inside the hook, so a pause of another length fails whichever test is running.
        EXPECT_EQ(length, std::chrono::milliseconds(1));
        ++count;
    }
    counted_pauses() {
        // The count outlives each object, so it starts again here; the split-read test makes a new
        // object for each row.
        count = 0;
        previous = qorl::bsp::set_sleep_function(&record);
    }
    ~counted_pauses() { qorl::bsp::set_sleep_function(previous); }
    qorl::bsp::sleep_function previous;
};

// A wire that keeps every write.
struct wire {
    // A write is stored before the error is looked at, so a failed write shows up here too. An
    // empty list means that the writer was never called.
    std::vector<bytes> writes;
    // The count that the write reports; -1: all.
    long reported = -1;
    int error = 0;
    serial::write_function writer() {
        // The returned function points back at this object, which has to stay alive and in place
        // while the sender uses it.
        return [this](std::uint8_t const* data, std::size_t size) {
            writes.emplace_back(data, data + size);
            if (error != 0) {
                return result<std::size_t>::failure(error);
            }
            // A small count imitates a short write in the report only: the bytes stored above are
            // still the full request.
            return result<std::size_t>::success(reported < 0 ? size
                                                             : static_cast<std::size_t>(reported));
        };
    }
};

// Reads that deliver the given chunks one by one, then nothing.
struct chunks {
    std::vector<bytes> parts;
    std::size_t next = 0;
    // Goes on counting after the chunks run out, whereas next stops at the end of the list.
    int reads = 0;
    serial::read_function reader() {
        return [this](std::uint8_t* buffer, std::size_t size) {
            ++reads;
            // The copy below does not check for room, so a chunk may hold at most these 64 bytes.
            EXPECT_EQ(size, 64u);
            if (next >= parts.size()) {
                // Zero bytes with success is a silent line, not an error. An empty chunk in the
                // list gives the same in the middle of a message.
                return result<std::size_t>::success(0);
            }
            bytes const& part = parts[next++];
            std::copy(part.begin(), part.end(), buffer);
            return result<std::size_t>::success(part.size());
        };
    }
};

TEST(ipmi_framing, a_message_goes_on_the_wire_escaped_in_one_write) {
    struct row {
        bytes data;
        bytes wire_bytes;
        std::size_t frame;
    };
    // The wire bytes are filled with zeros to a multiple of four, but the returned size leaves the
    // filling out. In the first row start, 01, the pair AA BA, 02 and stop make 6 bytes, sent as
    // 8; the second row makes exactly 12 and gets no filling.
    row const rows[] = {
        {{0x01, 0xAA, 0x02}, {0xA0, 0x01, 0xAA, 0xBA, 0x02, 0xA5, 0x00, 0x00}, 6},
        {{0xA0, 0xA5, 0xA6, 0xAA, 0x1B},
         {0xA0, 0xAA, 0xB0, 0xAA, 0xB5, 0xAA, 0xB6, 0xAA, 0xBA, 0xAA, 0x3B, 0xA5},
         12},
        {{0x18, 0x00, 0x01}, {0xA0, 0x18, 0x00, 0x01, 0xA5, 0x00, 0x00, 0x00}, 5},
    };
    for (row const& r : rows) {
        wire w;
        EXPECT_EQ(serial::send_data(w.writer(), r.data), r.frame);
        ASSERT_EQ(w.writes.size(), 1u);
        EXPECT_EQ(w.writes[0], r.wire_bytes);
    }
    // An empty message sends nothing, not even a start and stop pair.
    wire w;
    EXPECT_EQ(serial::send_data(w.writer(), {}), 0u);
    EXPECT_TRUE(w.writes.empty());
}

TEST(ipmi_framing, failed_cut_and_oversized_sends_are_errors) {
    wire failing;
    failing.error = ETIMEDOUT;
    try {
        serial::send_data(failing.writer(), {1, 2});
        FAIL() << "no exception";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code().value(), ETIMEDOUT);
        EXPECT_EQ(std::string(error.what()).rfind("Error sending IPMI data: ", 0), 0u);
    }

    // The padding may stay unwritten; the frame may not.
    wire padded;
    // Three plain bytes with start and stop make a frame of 5, filled up to 8. A report of 5
    // covers the stop byte; the 4 used below does not, and becomes EIO.
    padded.reported = 5;
    EXPECT_EQ(serial::send_data(padded.writer(), {1, 2, 3}), 5u);
    wire cut;
    cut.reported = 4;
    try {
        serial::send_data(cut.writer(), {1, 2, 3});
        FAIL() << "no exception";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code().value(), EIO);
    }

    // Frame positions are 16 bits: 32766 bytes fit, one more is refused
    // before anything is written.
    wire largest;
    // Each 0xA5 is escaped into two bytes: 2 x 32766 + 2 = 65534. The last byte written is the
    // stop, so this frame goes out without filling.
    EXPECT_EQ(serial::send_data(largest.writer(), bytes(32766, 0xA5)), 65534u);
    ASSERT_EQ(largest.writes.size(), 1u);
    EXPECT_EQ(largest.writes[0].back(), 0xA5);
    wire too_large;
    try {
        // 0x01 needs no escape and the frame would take only 32769 bytes, yet it is refused: the
        // limit goes by message length, as if every byte were escaped (2 x 32767 + 2 = 65536).
        serial::send_data(too_large.writer(), bytes(32767, 0x01));
        FAIL() << "no exception";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code().value(), EOVERFLOW);
        EXPECT_EQ(std::string(error.what()).rfind("Error sending IPMI data", 0), 0u);
    }
    EXPECT_TRUE(too_large.writes.empty());
}

TEST(ipmi_framing, a_message_is_taken_from_split_reads) {
    struct row {
        char const* what;
        std::vector<bytes> parts;
        bytes message;
        int pauses;
    };
    // One pause follows each read that leaves the frame open. In the first row the noisy read and
    // the empty one each cost a pause, and the third read brings the stop: 2.
    row const rows[] = {
        {"noise before the start, an empty read between",
         {{0xFF, 0xFF, 0xA0, 0x1C}, {}, {0x00, 0x2D, 0x00, 0xA5}},
         {0x1C, 0x00, 0x2D, 0x00},
         2},
        {"an escaped stop does not end the frame",
         {{0xA0, 0xAA, 0xB5, 0x07, 0xA5}},
         {0xA5, 0x07},
         0},
        {"an escape that ends a read is carried into the next",
         {{0xA0, 0x01, 0xAA}, {0xB5, 0x02, 0xA5}},
         {0x01, 0xA5, 0x02},
         1},
        {"start, handshake and escape character inside a frame are data",
         {{0xA0, 0xA0, 0xA6, 0x1B, 0xA5}},
         {0xA0, 0xA6, 0x1B},
         0},
        {"an empty frame", {{0xA0, 0xA5}}, {}, 0},
    };
    for (row const& r : rows) {
        counted_pauses pauses;
        log_capture logs;
        chunks source{r.parts};
        EXPECT_EQ(serial::recv_data(source.reader()), r.message) << r.what;
        EXPECT_EQ(counted_pauses::count, r.pauses) << r.what;
        // Noise ahead of the start byte is skipped without a log record.
        EXPECT_TRUE(log_capture::records().empty()) << r.what;
    }
}

TEST(ipmi_framing, a_bad_escape_and_trailing_bytes_are_logged_and_dropped) {
    counted_pauses pauses;
    {
        log_capture logs;
        // 0x41 is no valid second half of an escape, so it is dropped together with the 0xAA
        // before it, and the frame goes on with 0x02.
        chunks source{{{0xA0, 0x01, 0xAA, 0x41, 0x02, 0xA5}}};
        EXPECT_EQ(serial::recv_data(source.reader()), (bytes{0x01, 0x02}));
        ASSERT_EQ(log_capture::records().size(), 1u);
        EXPECT_EQ(log_capture::records()[0].level, 1);
        EXPECT_EQ(log_capture::records()[0].message, "Invalid IPMI escaped byte: 0x41");
    }
    {
        log_capture logs;
        chunks source{{{0xA0, 0x01, 0xA5, 0xA0, 0x02, 0xA5}, {0xA0, 0x03, 0xA5}}};
        EXPECT_EQ(serial::recv_data(source.reader()), (bytes{0x01}));
        EXPECT_EQ(log_capture::count("Data remains after end of IPMI transaction."), 1u);
        // One record stands for all three leftover bytes, not one for each.
        EXPECT_EQ(log_capture::records().size(), 1u);
        // The second frame of that read is lost; the next read is not made.
        EXPECT_EQ(source.reads, 1);
    }
}

TEST(ipmi_framing, reads_end_after_one_hundred_or_at_an_error) {
    counted_pauses pauses;
    // The frame is opened but never closed: one read with data, then 99 empty ones. The 100 pauses
    // show that the last read is followed by one too.
    chunks silent{{{0xA0, 0x01}}};
    EXPECT_EQ(message_of([&] { serial::recv_data(silent.reader()); }),
              "Cannot find IPMI transaction in response");
    EXPECT_EQ(silent.reads, 100);
    EXPECT_EQ(counted_pauses::count, 100);

    serial::read_function const failing = [](std::uint8_t*, std::size_t) {
        return result<std::size_t>::failure(EIO);
    };
    try {
        serial::recv_data(failing);
        FAIL() << "no exception";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code().value(), EIO);
        EXPECT_EQ(std::string(error.what()).rfind("Cannot read IPMI response: ", 0), 0u);
    }
}

TEST(ipmi_framing, the_tables_are_each_others_reverse) {
    // Stops the test on a wrong size, since the loop below would check nothing on an empty table.
    ASSERT_EQ(serial::escape_table.size(), 5u);
    for (auto const& [byte, encoded] : serial::escape_table) {
        // Two bytes sharing one encoding would fail here, as a lookup can give back only one of
        // them; a missing encoding makes at() throw. The size check after the loop rules out extra
        // entries in the reverse table.
        EXPECT_EQ(serial::unescape_table().at(encoded), byte);
    }
    EXPECT_EQ(serial::unescape_table().size(), 5u);
}

}  // namespace

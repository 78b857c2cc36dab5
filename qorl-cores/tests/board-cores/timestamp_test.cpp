// Probe time stamps: parsing both formats, printing, and differences,
// including differences of more than 4.29 s.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "qorl/cores_c/probes_timestamp.h"

namespace timestamp_test {
namespace {

// Checks the probe time stamp functions through the C interface: raw bytes become stamps, stamps
// become decimal text, and two stamps become a signed duration. The two printed() overloads print
// into a 64-byte buffer, check the returned length against the text and hand back a string, so one
// table of rows can serve both stamp formats. expect_duration() does the same job for differences,
// comparing the four fields of a result in one call. Tests of refused arguments set errno to 0
// first, so that the EINVAL they find must come from the call under test.
std::string printed(const qorl_probes_ts_64_v1& ts) {
    char buffer[64];
    const int length = qorl_probes_ts_print_64_v1(&ts, buffer, sizeof buffer);
    EXPECT_EQ(length, static_cast<int>(std::strlen(buffer)));
    return buffer;
}

std::string printed(const qorl_probes_ts_96_v1& ts) {
    char buffer[64];
    const int length = qorl_probes_ts_print_96_v1(&ts, buffer, sizeof buffer);
    EXPECT_EQ(length, static_cast<int>(std::strlen(buffer)));
    return buffer;
}

TEST(timestamp, parsing_both_formats) {
    // The first two bytes are the fraction, 0x8000 = 32768, and the other six the nanoseconds,
    // 0x3b9aca00 = 1000000000, both with the lowest byte first.
    const uint8_t bytes64[8] = {0x00, 0x80, 0x00, 0xca, 0x9a, 0x3b, 0x00, 0x00};
    const qorl_probes_ts_64_v1 ts64 = qorl_probes_ts_parse_64_v1(bytes64);
    EXPECT_EQ(ts64.fns, 32768);
    EXPECT_EQ(ts64.nanoseconds, 1000000000u);

    // Every field little-endian, the seconds 48 bits wide.
    const uint8_t bytes96[12] = {0x34, 0x12, 0x15, 0xcd, 0x5b, 0x07,
                                 0x01, 0x00, 0x00, 0x00, 0x00, 0x80};
    // The seconds value has its lowest and its highest of 48 bits set, so a parser that cut it to
    // 32 bits would give 1 and fail here.
    const qorl_probes_ts_96_v1 ts96 = qorl_probes_ts_parse_96_v1(bytes96);
    EXPECT_EQ(ts96.fns, 0x1234);
    EXPECT_EQ(ts96.nanoseconds, 123456789u);
    EXPECT_EQ(ts96.seconds, 0x800000000001u);

    errno = 0;
    // A null input gives a zeroed stamp, with errno as the only sign that it is not a real time of
    // zero.
    const qorl_probes_ts_96_v1 none = qorl_probes_ts_parse_96_v1(nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(none.seconds, 0u);
    EXPECT_EQ(none.nanoseconds, 0u);
}

// The fraction counts 1/65536 of a nanosecond and is printed to six significant digits without
// trailing zeros, directly after the nine nanosecond digits. For 7 ns and 16384 the fraction is
// 0.25, so "25" follows "0.000000007". A fraction of 0 adds nothing.
TEST(timestamp, printing_continues_the_nanosecond_digits) {
    struct row {
        uint64_t seconds;
        uint32_t nanoseconds;
        uint16_t fns;
        const char* text;
    };
    const row rows[] = {
        {1, 500000000, 32768, "1.5000000005"},
        {1, 500000000, 0, "1.500000000"},
        {3, 5, 0, "3.000000005"},
        {0, 7, 16384, "0.00000000725"},
        {0, 0, 65535, "0.000000000999985"},
        {0, 0, 7, "0.000000000000106812"},
        // Below 7/65536 the six significant digits stay in fixed form.
        {0, 0, 1, "0.0000000000000152588"},
        {0, 0, 6, "0.0000000000000915527"},
        {281474976710655, 999999999, 0, "281474976710655.999999999"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(printed(qorl_probes_ts_96_v1{r.seconds, r.nanoseconds, r.fns}), r.text);
        // The 64-bit format counts nanoseconds in 48 bits, at most 281474976710655, which is
        // 281474.976710655 s. Rows that could exceed this are printed in the 96-bit format alone.
        if (r.seconds < 281474) {
            // The seconds are 64 bits wide, so the product is too: 3 s and 5 ns give 3000000005
            // without wrapping.
            const uint64_t total = r.seconds * 1000000000u + r.nanoseconds;
            EXPECT_EQ(printed(qorl_probes_ts_64_v1{total, r.fns}), r.text);
        }
    }
    // The 64-bit format's largest stamp, exact to the last decimal.
    EXPECT_EQ(printed(qorl_probes_ts_64_v1{281474976710655u, 0}), "281474.976710655");
}

TEST(timestamp, printing_into_a_short_buffer) {
    const qorl_probes_ts_96_v1 ts{1, 500000000, 32768};
    // Filled beforehand, so that the comparison below can't pass on an untouched buffer.
    char small[6] = "xxxxx";
    // Too short for the main part: its length comes back, the whole text's.
    EXPECT_GE(qorl_probes_ts_print_96_v1(&ts, small, sizeof small), 6);
    // Five characters and the terminator fill the six bytes: the text is cut but stays terminated.
    EXPECT_STREQ(small, "1.500");
    // Room for the main part but not the fraction's digits.
    char twelve[12];
    // The main part takes 11 characters and the terminator, exactly 12 bytes. The full text has 12
    // characters and would need 13, so the fraction is left out whole, while the return value
    // still counts it.
    EXPECT_EQ(qorl_probes_ts_print_96_v1(&ts, twelve, sizeof twelve), 12);
    EXPECT_STREQ(twelve, "1.500000000");
    // A null buffer is accepted with size 0 and serves to ask for the length; with a size of 4,
    // below, it is refused with -1.
    EXPECT_EQ(qorl_probes_ts_print_96_v1(&ts, nullptr, 0), 12);

    errno = 0;
    EXPECT_EQ(qorl_probes_ts_print_64_v1(nullptr, twelve, sizeof twelve), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_probes_ts_print_96_v1(&ts, nullptr, 4), -1);
}

// The sign is carried by positive alone, the other fields being a magnitude. It is 1 when the
// second stamp is the later one and 0 when it is earlier or equal.
void expect_duration(const qorl_probes_duration& d, uint8_t positive, uint64_t seconds,
                     uint32_t nanoseconds, uint16_t fns) {
    EXPECT_EQ(d.positive, positive);
    EXPECT_EQ(d.seconds, seconds);
    EXPECT_EQ(d.nanoseconds, nanoseconds);
    EXPECT_EQ(d.fns, fns);
}

TEST(timestamp, differences_of_96_bit_stamps) {
    const qorl_probes_ts_96_v1 a{1, 999999999, 10};
    const qorl_probes_ts_96_v1 b{2, 0, 5};
    // From 1.999999999 s and 10 parts to 2 s and 5 parts is 1 ns less 5/65536, so no whole
    // nanosecond is left and the fraction is 65531. Swapping the arguments changes only the sign.
    expect_duration(qorl_probes_ts_96_v1_to_duration(&a, &b), 1, 0, 0, 65536 - 5);
    expect_duration(qorl_probes_ts_96_v1_to_duration(&b, &a), 0, 0, 0, 65536 - 5);
    expect_duration(qorl_probes_ts_96_v1_to_duration(&a, &a), 0, 0, 0, 0);
    const qorl_probes_ts_96_v1 c{10, 100, 0};
    const qorl_probes_ts_96_v1 d{7, 200, 1};
    // Both borrows at once: the fraction 0 - 1 becomes 65535 and takes a nanosecond, 100 - 200 - 1
    // becomes 999999899 and takes a second, and 10 - 7 - 1 leaves 2.
    expect_duration(qorl_probes_ts_96_v1_to_duration(&c, &d), 0, 2, 999999899, 65535);
}

TEST(timestamp, differences_of_64_bit_stamps_carry_whole_seconds) {
    const qorl_probes_ts_64_v1 a{1000, 0};
    const qorl_probes_ts_64_v1 b{900, 0};
    expect_duration(qorl_probes_ts_64_v1_to_duration(&a, &b), 0, 0, 100, 0);
    expect_duration(qorl_probes_ts_64_v1_to_duration(&a, &a), 0, 0, 0, 0);
    // A borrowed nanosecond for the fraction.
    const qorl_probes_ts_64_v1 c{2000, 10};
    const qorl_probes_ts_64_v1 e{3000, 5};
    // 1000 ns apart, less 5/65536: one nanosecond is borrowed, which leaves 999 and 65536 - 5 =
    // 65531.
    expect_duration(qorl_probes_ts_64_v1_to_duration(&c, &e), 1, 0, 999, 65531);
    // 1.5 s and 10 s: whole seconds, never a 32-bit nanosecond count cut.
    const qorl_probes_ts_64_v1 zero{0, 0};
    const qorl_probes_ts_64_v1 one_and_a_half{1500000000, 0};
    expect_duration(qorl_probes_ts_64_v1_to_duration(&zero, &one_and_a_half), 1, 1, 500000000, 0);
    // 10000000007 ns is beyond the 32-bit limit of 4294967295, so it must be split into seconds
    // and nanoseconds at full width.
    const qorl_probes_ts_64_v1 ten{10000000007, 3};
    expect_duration(qorl_probes_ts_64_v1_to_duration(&ten, &zero), 0, 10, 7, 3);

    errno = 0;
    // One null stamp is enough for a refusal: the duration is all zero and errno tells it from two
    // equal stamps.
    expect_duration(qorl_probes_ts_64_v1_to_duration(nullptr, &zero), 0, 0, 0, 0);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace timestamp_test

/*
 * Checks the text and integer forms of MAC addresses, IPv4 addresses and IPv4 endpoints. The parse
 * tests are tables walked through expect_parsed, which starts each row from a patterned value and
 * an errno sentinel, so a stray write or a changed errno shows. The print test does the same with
 * a buffer of marker characters, and a round trip ties printing to parsing. Failures are expected
 * as -1 with EINVAL, except that turning a null address into an integer gives 0 with EINVAL.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "qorl/cores_c/address.h"

namespace {

// It must differ from EINVAL, or a refusal that left errno alone would still pass.
constexpr int untouched = 12345;  // errno sentinel: success must leave it

// Gives every byte a known nonzero pattern, so that even a zero written into a refused value
// changes it. Setting raw bytes needs T to be a plain C struct.
template <typename T>
T filled() {
    T value;
    std::memset(&value, 0xa5, sizeof value);
    return value;
}

// Compares raw bytes rather than members, so a partial write to any field counts as a change.
template <typename T>
bool same(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A text parsed into a filled value: one taken gives 0, leaves errno as it
// was and passes taken; one refused gives -1 and EINVAL and leaves the value
// as it was.
template <typename Value, typename Parse, typename Taken>
void expect_parsed(const std::string& text, bool ok, Parse parse, Taken taken) {
    SCOPED_TRACE("text \"" + text + "\"");
    auto value = filled<Value>();
    const auto before = value;
    // Set directly before the call, because other library work, such as building the trace text,
    // may also touch errno.
    errno = untouched;
    const int result = parse(text.c_str(), &value);
    if (ok) {
        // ASSERT leaves only this helper: a failed parse skips taken, and the caller goes on with
        // its next row.
        ASSERT_EQ(result, 0);
        EXPECT_EQ(errno, untouched);
        taken(value);
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_TRUE(same(value, before)) << "a refused text must not change the value";
    }
}

struct mac_case {
    const char* text;
    bool ok;
    // In text order, first group first. Refused rows leave it empty, as taken does not run for
    // them.
    std::array<uint8_t, 6> bytes;
};

// A group is one or two hex digits of either case, so 0:1:2:3:4:5 is taken and a group of 000 is
// not. The text must be six groups and nothing more: a trailing colon, a newline or a seventh
// group is refused, and so are the blanks and signs that strtoul would skip or accept.
TEST(address, parse_mac_address) {
    const mac_case cases[] = {
        {"00:1b:2c:3d:4e:5f", true, {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
        {"0:1:2:3:4:5", true, {0, 1, 2, 3, 4, 5}},
        {"AA:bB:Cc:dd:EE:ff", true, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
        {"00:1b:2c:3d:4e", false, {}},
        {"00:1b:2c:3d:4e:5f:", false, {}},
        {"00:1b:2c:3d:4e:5f:60", false, {}},
        {"00:1b:2c:3d:4e:5fx", false, {}},
        {"00:1b:2c:3d:4e:5f\n", false, {}},
        {"", false, {}},
        {":", false, {}},
        {"000:1b:2c:3d:4e:5f", false, {}},
        {"00:1b:2c:3d:4e:", false, {}},
        {"00::2c:3d:4e:5f", false, {}},
        {"00-1b-2c-3d-4e-5f", false, {}},
        {" 00:1b:2c:3d:4e:5f", false, {}},
        {"00: 1b:2c:3d:4e:5f", false, {}},
        {"+0:1b:2c:3d:4e:5f", false, {}},
        {"-1:1b:2c:3d:4e:5f", false, {}},
        {"0x:1b:2c:3d:4e:5f", false, {}},
        {"g0:1b:2c:3d:4e:5f", false, {}},
    };
    for (const mac_case& c : cases) {
        expect_parsed<qorl_mac_address>(
            c.text, c.ok, qorl_parse_mac_address, [&](const qorl_mac_address& address) {
                EXPECT_EQ(0, std::memcmp(address.bytes, c.bytes.data(), 6));
            });
    }
}

struct ipv4_case {
    const char* text;
    bool ok;
    std::array<uint8_t, 4> bytes;
};

// An octet is one to three decimal digits worth at most 255. Leading zeros do not make it octal:
// 010 is 10, not 8, while 0010 is refused for its fourth digit. Cut down to a byte, 256 and 300
// would read as 0 and 44, which is why both are in the table.
TEST(address, parse_ipv4_address) {
    const ipv4_case cases[] = {
        {"10.0.0.1", true, {10, 0, 0, 1}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"192.168.001.010", true, {192, 168, 1, 10}},
        {"10.0.0.1x", false, {}},
        {"10.0.0", false, {}},
        {"10.0.0.1.", false, {}},
        {"10.0.0.1.2", false, {}},
        {"10..0.1", false, {}},
        {"", false, {}},
        // Out of range: never wrapped into a byte.
        {"300.0.0.1", false, {}},
        {"256.0.0.1", false, {}},
        {"10.0.0.999", false, {}},
        {"1000.0.0.1", false, {}},
        {"0010.0.0.1", false, {}},
        // Signs and blanks are not digits.
        {"-1.0.0.1", false, {}},
        {"+10.0.0.1", false, {}},
        {" 10.0.0.1", false, {}},
        {"10. 0.0.1", false, {}},
        {"10.0.0.1 ", false, {}},
        {"0x0a.0.0.1", false, {}},
    };
    for (const ipv4_case& c : cases) {
        expect_parsed<qorl_ipv4_address>(
            c.text, c.ok, qorl_parse_ipv4_address, [&](const qorl_ipv4_address& address) {
                EXPECT_EQ(0, std::memcmp(address.bytes, c.bytes.data(), 4));
            });
    }
}

struct endpoint_case {
    // A std::string, unlike in the other tables, because one row builds its 200-character text at
    // run time.
    std::string text;
    bool ok;
    std::array<uint8_t, 4> bytes;
    uint16_t port;
};

// GCC 12 at -O2 takes the move of the 200-character text below for a copy
// out of a short string's inline buffer: false -Warray-bounds and
// -Wstringop-overread inside the standard library. Clang knows no
// -Wstringop-overread.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
// Ports run from 0 to 65535 and may have leading zeros, so 0080 is 80. Cut to 16 bits, 65536 and
// 70000 would read as 0 and 4464, and the twenty-digit port does not even fit 64 bits. The longest
// valid address has 15 characters; the rows with 16 and 200 before the colon go past that length.
TEST(address, parse_ipv4_endpoint) {
    const endpoint_case cases[] = {
        {"10.0.0.1:8080", true, {10, 0, 0, 1}, 8080},
        {"10.0.0.1:0", true, {10, 0, 0, 1}, 0},
        {"255.255.255.255:65535", true, {255, 255, 255, 255}, 65535},
        {"10.0.0.1:0080", true, {10, 0, 0, 1}, 80},
        {"10.0.0.1", false, {}, 0},
        {"10.0.0.1:", false, {}, 0},
        {":80", false, {}, 0},
        {"", false, {}, 0},
        {"100.100.100.1000:80", false, {}, 0},  // 16 characters before the colon
        {std::string(200, '1') + ":80", false, {}, 0},
        {"10.0.0.1:80x", false, {}, 0},
        {"10.0.0.1:80:90", false, {}, 0},
        {"10.0.0.1::80", false, {}, 0},
        {"10.0.0:80", false, {}, 0},
        {"300.0.0.1:80", false, {}, 0},
        // Ports beyond 16 bits are refused, not wrapped.
        {"10.0.0.1:65536", false, {}, 0},
        {"10.0.0.1:70000", false, {}, 0},
        {"10.0.0.1:99999999999999999999", false, {}, 0},
        {"10.0.0.1:-1", false, {}, 0},
        {"10.0.0.1:+80", false, {}, 0},
        {"10.0.0.1: 80", false, {}, 0},
        {"10.0.0.1:80 ", false, {}, 0},
        {"10.0.0.1 :80", false, {}, 0},
    };
    for (const endpoint_case& c : cases) {
        expect_parsed<qorl_ipv4_endpoint>(
            c.text, c.ok, qorl_parse_ipv4_endpoint, [&](const qorl_ipv4_endpoint& endpoint) {
                EXPECT_EQ(0, std::memcmp(endpoint.address.bytes, c.bytes.data(), 4));
                EXPECT_EQ(endpoint.port, c.port);
            });
    }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(address, parsers_refuse_null_arguments) {
    qorl_mac_address mac;
    qorl_ipv4_address ipv4;
    qorl_ipv4_endpoint endpoint;
    // The elements of a braced list are evaluated left to right, so each errno is read after the
    // call beside it and before the call of the next row. Function arguments would not give that
    // order.
    const int results[][2] = {
        {qorl_parse_mac_address(nullptr, &mac), errno},
        {qorl_parse_mac_address("00:1b:2c:3d:4e:5f", nullptr), errno},
        {qorl_parse_ipv4_address(nullptr, &ipv4), errno},
        {qorl_parse_ipv4_address("10.0.0.1", nullptr), errno},
        {qorl_parse_ipv4_endpoint(nullptr, &endpoint), errno},
        {qorl_parse_ipv4_endpoint("10.0.0.1:80", nullptr), errno},
    };
    for (const auto& r : results) {
        EXPECT_EQ(r[0], -1);
        EXPECT_EQ(r[1], EINVAL);
    }
}

TEST(address, print_full_and_truncated) {
    const qorl_mac_address mac{{0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}};
    const qorl_ipv4_address ipv4{{255, 255, 255, 255}};
    // The longest endpoint text: 15 characters of address, a colon and 5 digits of port, 21 in
    // all.
    const qorl_ipv4_endpoint endpoint{{{255, 255, 255, 255}}, 65535};
    const qorl_ipv4_endpoint small{{{10, 0, 0, 1}}, 80};
    struct row {
        const char* what;
        // One signature for all three printers. The lambdas capture nothing and so convert to this
        // pointer type, and each casts the untyped value back; a row must pair a lambda with a
        // value of the type it casts to.
        int (*print)(const void*, char*, size_t);
        const void* value;
        const char* text;
    };
    const row rows[] = {
        {"mac",
         [](const void* v, char* b, size_t s) {
             return qorl_print_mac_address(static_cast<const qorl_mac_address*>(v), b, s);
         },
         &mac, "00:1b:2c:3d:4e:5f"},
        {"ipv4",
         [](const void* v, char* b, size_t s) {
             return qorl_print_ipv4_address(static_cast<const qorl_ipv4_address*>(v), b, s);
         },
         &ipv4, "255.255.255.255"},
        {"endpoint",
         [](const void* v, char* b, size_t s) {
             return qorl_print_ipv4_endpoint(static_cast<const qorl_ipv4_endpoint*>(v), b, s);
         },
         &endpoint, "255.255.255.255:65535"},
        {"small endpoint",
         [](const void* v, char* b, size_t s) {
             return qorl_print_ipv4_endpoint(static_cast<const qorl_ipv4_endpoint*>(v), b, s);
         },
         &small, "10.0.0.1:80"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string full = r.text;
        const int length = static_cast<int>(full.size());
        for (size_t size : {size_t{64}, full.size() + 1, full.size(), size_t{8}, size_t{1}}) {
            SCOPED_TRACE("buffer of " + std::to_string(size));
            // Larger than the largest size tried, 64, so that buffer[size] is still inside the
            // array. The marker occurs in none of the texts.
            char buffer[80];
            std::memset(buffer, '#', sizeof buffer);
            errno = untouched;
            // The result is the length of the full text, also when the buffer held only part of
            // it; truncation is not an error and leaves errno alone.
            EXPECT_EQ(r.print(r.value, buffer, size), length);
            EXPECT_EQ(errno, untouched);
            EXPECT_EQ(std::string(buffer), full.substr(0, size - 1));
            EXPECT_EQ(buffer[size], '#') << "wrote beyond the buffer";
        }
        // Measuring only, as with snprintf.
        EXPECT_EQ(r.print(r.value, nullptr, 0), length);
        // A null value is refused even in the form of a measuring call.
        errno = 0;
        EXPECT_EQ(r.print(nullptr, nullptr, 0), -1);
        EXPECT_EQ(errno, EINVAL);
        char buffer[64];
        errno = 0;
        EXPECT_EQ(r.print(nullptr, buffer, sizeof buffer), -1);
        EXPECT_EQ(errno, EINVAL);
        // A null buffer is accepted only together with size 0.
        errno = 0;
        EXPECT_EQ(r.print(r.value, nullptr, 16), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST(address, printed_text_parses_back) {
    // The bytes 0x0a and 0x01 need a leading zero when printed, or the length would fall short of
    // 17.
    const qorl_mac_address macs[] = {{{0, 0, 0, 0, 0, 0}}, {{0xff, 0xfe, 0x0a, 0x10, 0x01, 0x80}}};
    for (const auto& mac : macs) {
        // Six pairs of digits, five colons and the terminator.
        char text[18];
        ASSERT_EQ(qorl_print_mac_address(&mac, text, sizeof text), 17);
        qorl_mac_address back;
        ASSERT_EQ(qorl_parse_mac_address(text, &back), 0) << text;
        EXPECT_TRUE(same(back, mac)) << text;
    }
    const qorl_ipv4_endpoint endpoints[] = {{{{0, 0, 0, 0}}, 0}, {{{192, 168, 10, 255}}, 65535}};
    for (const auto& endpoint : endpoints) {
        // The 21 characters of the longest endpoint and the terminator.
        char text[22];
        ASSERT_GT(qorl_print_ipv4_endpoint(&endpoint, text, sizeof text), 0);
        qorl_ipv4_endpoint back;
        ASSERT_EQ(qorl_parse_ipv4_endpoint(text, &back), 0) << text;
        // Compared by member, so that any padding in the endpoint struct plays no part.
        EXPECT_TRUE(same(back.address, endpoint.address)) << text;
        EXPECT_EQ(back.port, endpoint.port) << text;
    }
}

TEST(address, mac_integer_form_has_the_first_byte_most_significant) {
    struct row {
        uint64_t value;
        std::array<uint8_t, 6> bytes;
        // Equal to value except where value has bits above 48, which are dropped on the way in.
        uint64_t back;
    };
    // The first byte holds bits 47 to 40: 0xa1b2c3d4e5f6 starts with 0xa1 whatever the byte order
    // of the host.
    const row rows[] = {
        {0x1b2c3d4e5full, {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, 0x1b2c3d4e5full},
        {0xa1b2c3d4e5f6ull, {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}, 0xa1b2c3d4e5f6ull},
        {0, {0, 0, 0, 0, 0, 0}, 0},
        // Bits above 48 are not part of a MAC address.
        {0xffff001b2c3d4e5full, {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, 0x1b2c3d4e5full},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        qorl_mac_address address;
        errno = untouched;
        ASSERT_EQ(qorl_mac_address_from_int(r.value, &address), 0);
        EXPECT_EQ(0, std::memcmp(address.bytes, r.bytes.data(), 6));
        EXPECT_EQ(qorl_mac_address_to_int(&address), r.back);
        EXPECT_EQ(errno, untouched);
    }
    errno = 0;
    EXPECT_EQ(qorl_mac_address_from_int(1, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // 0 is also the integer of the all-zero address, so errno is what tells a null argument apart.
    errno = 0;
    EXPECT_EQ(qorl_mac_address_to_int(nullptr), 0u);
    EXPECT_EQ(errno, EINVAL);
}

TEST(address, ipv4_integer_form_has_the_first_byte_most_significant) {
    struct row {
        // Needs no separate expected result as the MAC rows do: an IPv4 address fills all 32 bits,
        // so the value must come back unchanged.
        uint32_t value;
        std::array<uint8_t, 4> bytes;
    };
    const row rows[] = {
        {0x0a000001u, {10, 0, 0, 1}},
        {0xc0a8010au, {192, 168, 1, 10}},
        {0xffffffffu, {255, 255, 255, 255}},
        {0, {0, 0, 0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        qorl_ipv4_address address;
        errno = untouched;
        ASSERT_EQ(qorl_ipv4_address_from_int(r.value, &address), 0);
        EXPECT_EQ(0, std::memcmp(address.bytes, r.bytes.data(), 4));
        EXPECT_EQ(qorl_ipv4_address_to_int(&address), r.value);
        EXPECT_EQ(errno, untouched);
    }
    // Ties the text form to the integer form: the parsed bytes 10, 0, 0, 1 must read as
    // 0x0a000001.
    qorl_ipv4_address parsed;
    ASSERT_EQ(qorl_parse_ipv4_address("10.0.0.1", &parsed), 0);
    EXPECT_EQ(qorl_ipv4_address_to_int(&parsed), 0x0a000001u);
    errno = 0;
    EXPECT_EQ(qorl_ipv4_address_from_int(1, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(qorl_ipv4_address_to_int(nullptr), 0u);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace

// The address values: text in, text out, and their failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <system_error>

#include "qorl/v6/address.h"

namespace {

using qorl::v6::ipv4_address;
using qorl::v6::ipv4_endpoint;
using qorl::v6::mac_address;

// Checks the MAC, IPv4 and endpoint value types as a user meets them: built from text or integers,
// printed to streams and read back from them. text_of() prints a value through its stream
// operator, and most comparisons here go through that text. expect_refused() covers the other
// side, where a constructor must throw a std::system_error with EINVAL and a fixed message.
// Reading from a stream has two ways to fail, which are tested apart: no word left sets the
// stream's fail state, while a malformed word throws.
template <typename Value>
std::string text_of(Value const& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Building the value is the whole test. The code and the complete message are both compared, so a
// changed prefix fails as well; an exception of another type is not caught here and fails the
// calling test.
template <typename Value>
void expect_refused(std::string const& text, std::string const& what) {
    try {
        Value value(text);
        ADD_FAILURE() << "'" << text << "' was accepted";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code(), std::error_code(EINVAL, std::generic_category())) << text;
        EXPECT_EQ(std::string(error.what()), what + ": " + std::strerror(EINVAL)) << text;
    }
}

TEST(address_values, parse_and_print_round_trip) {
    struct {
        char const* text;
        char const* printed;
    } const macs[] = {
        {"00:1b:2c:3d:4e:5f", "00:1b:2c:3d:4e:5f"},
        {"0:1:2:3:4:5", "00:01:02:03:04:05"},
        {"AA:BB:CC:DD:EE:FF", "aa:bb:cc:dd:ee:ff"},
    };
    for (auto const& mac : macs) {
        EXPECT_EQ(text_of(mac_address(mac.text)), mac.printed);
    }
    for (char const* ip : {"10.0.0.1", "0.0.0.0", "255.255.255.255", "192.168.100.7"}) {
        EXPECT_EQ(text_of(ipv4_address(ip)), ip);
    }
    ipv4_endpoint endpoint("10.0.0.1:8080");
    EXPECT_EQ(text_of(endpoint.address()), "10.0.0.1");
    EXPECT_EQ(endpoint.port(), 8080);
}

TEST(address_values, refused_texts_throw_with_the_class_text_and_errno) {
    // In turn: a byte too few, a colon at the end, a digit that is not hexadecimal, and a leading
    // space. Unlike stream extraction, the constructor skips no blanks.
    for (char const* text : {"00:1b:2c:3d:4e", "00:1b:2c:3d:4e:5f:", "00:1b:2c:3d:4e:5g", " x"}) {
        expect_refused<mac_address>(text, "mac_address::mac_address()");
    }
    for (char const* text : {"10.0.0.1x", "10.0.0", "10.0.0.300", "a.b.c.d"}) {
        expect_refused<ipv4_address>(text, "ipv4_address::ipv4_address()");
    }
    // An endpoint needs its port, and nothing may follow the port's digits.
    for (char const* text : {"10.0.0.1", "10.0.0.1:80x", "10.0.0.1:70000x"}) {
        expect_refused<ipv4_endpoint>(text, "ipv4_endpoint::ipv4_endpoint()");
    }
}

TEST(address_values, default_values_are_zero) {
    EXPECT_EQ(text_of(mac_address()), "00:00:00:00:00:00");
    EXPECT_EQ(text_of(ipv4_address()), "0.0.0.0");
    EXPECT_TRUE(ipv4_address() == ipv4_address("0.0.0.0"));
    EXPECT_FALSE(ipv4_address() == ipv4_address("0.0.0.1"));
}

TEST(address_values, integer_forms_put_the_first_byte_highest) {
    // 0x0a000001 splits into the bytes 10, 0, 0 and 1, whatever the byte order of the host.
    EXPECT_EQ(text_of(ipv4_address(std::uint32_t{0x0a000001})), "10.0.0.1");
    EXPECT_EQ(ipv4_address("10.0.0.1").to_int(), 0x0a000001u);
    // The constant fills only five bytes, so the sixth, highest one is 0 and becomes the first
    // group, "00".
    EXPECT_EQ(text_of(mac_address(std::uint64_t{0x1b2c3d4e5f})), "00:1b:2c:3d:4e:5f");
    EXPECT_EQ(mac_address("00:1b:2c:3d:4e:5f").to_int(), 0x1b2c3d4e5fu);
}

TEST(address_values, extraction_reads_one_word_and_keeps_the_value_when_nothing_is_left) {
    std::istringstream in("  10.0.0.1  10.0.0.2\t");
    ipv4_address address;
    in >> address;
    EXPECT_EQ(text_of(address), "10.0.0.1");
    in >> address;
    EXPECT_EQ(text_of(address), "10.0.0.2");
    in >> address;
    // Only a tab is left after the second word, so the third read fails and the address keeps what
    // the second one stored.
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(text_of(address), "10.0.0.2");

    std::istringstream blank("   ");
    ipv4_address untouched;
    blank >> untouched;
    EXPECT_EQ(text_of(untouched), "0.0.0.0");

    std::istringstream macs("00:11:22:33:44:55 nonsense");
    mac_address mac;
    macs >> mac;
    EXPECT_EQ(text_of(mac), "00:11:22:33:44:55");
    // A word is there but is no MAC address, so the constructor's kind of exception comes out of
    // the extraction.
    EXPECT_THROW(macs >> mac, std::system_error);
}

TEST(address_values, a_stream_in_error_gets_nothing) {
    std::ostringstream out;
    // With the fail state set beforehand, both insertions must leave the stream's text empty.
    out.setstate(std::ios::failbit);
    out << ipv4_address("10.0.0.1") << mac_address("00:11:22:33:44:55");
    EXPECT_EQ(out.str(), "");
}

}  // namespace

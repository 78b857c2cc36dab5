// MAC and IPv4 address values for the programs: parsed from and printed to
// text with the library's address utilities.
#pragma once

#include <cerrno>
#include <cstdint>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "qorl/cores_c/address.h"

namespace qorl::v6 {

// Holds the C record by value, so get() hands the library a pointer into this object, good only
// while the object lives. A default-made address is all zero bytes.
class mac_address {
  public:
    mac_address() = default;
    explicit mac_address(qorl_mac_address const& address) : address_(address) {}
    explicit mac_address(std::string const& text) {
        // c_str() passes no length, so the parser sees the text only up to its first null
        // character. A parse error throws, so no half-parsed object is left.
        if (qorl_parse_mac_address(text.c_str(), &address_) < 0) {
            throw std::system_error(errno, std::generic_category(), "mac_address::mac_address()");
        }
    }
    // The low 48 bits, the most significant byte first.
    explicit mac_address(std::uint64_t value) {
        if (qorl_mac_address_from_int(value, &address_) < 0) {
            throw std::system_error(errno, std::generic_category(), "mac_address::mac_address()");
        }
    }

    qorl_mac_address const* get() const { return &address_; }
    // Lets a C call write its out-parameter straight into this object, as the ARP getters do.
    qorl_mac_address* get() { return &address_; }
    std::uint64_t to_int() const { return qorl_mac_address_to_int(&address_); }

    friend bool operator==(mac_address const& a, mac_address const& b) {
        for (int i = 0; i < 6; ++i) {
            if (a.address_.bytes[i] != b.address_.bytes[i]) {
                return false;
            }
        }
        return true;
    }

  private:
    qorl_mac_address address_{};
};

class ipv4_address {
  public:
    ipv4_address() = default;
    explicit ipv4_address(qorl_ipv4_address const& address) : address_(address) {}
    explicit ipv4_address(std::string const& text) {
        if (qorl_parse_ipv4_address(text.c_str(), &address_) < 0) {
            throw std::system_error(errno, std::generic_category(), "ipv4_address::ipv4_address()");
        }
    }
    // The most significant byte is the first of the address.
    explicit ipv4_address(std::uint32_t value) {
        if (qorl_ipv4_address_from_int(value, &address_) < 0) {
            throw std::system_error(errno, std::generic_category(), "ipv4_address::ipv4_address()");
        }
    }

    qorl_ipv4_address const* get() const { return &address_; }
    qorl_ipv4_address* get() { return &address_; }
    std::uint32_t to_int() const { return qorl_ipv4_address_to_int(&address_); }

    friend bool operator==(ipv4_address const& a, ipv4_address const& b) {
        for (int i = 0; i < 4; ++i) {
            if (a.address_.bytes[i] != b.address_.bytes[i]) {
                return false;
            }
        }
        return true;
    }

  private:
    qorl_ipv4_address address_{};
};

// An address and a port in one C record. Unlike the two classes above, it defines no equality
// operator.
class ipv4_endpoint {
  public:
    ipv4_endpoint() = default;
    explicit ipv4_endpoint(qorl_ipv4_endpoint const& endpoint) : endpoint_(endpoint) {}
    explicit ipv4_endpoint(std::string const& text) {
        if (qorl_parse_ipv4_endpoint(text.c_str(), &endpoint_) < 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "ipv4_endpoint::ipv4_endpoint()");
        }
    }

    qorl_ipv4_endpoint const* get() const { return &endpoint_; }
    qorl_ipv4_endpoint* get() { return &endpoint_; }
    ipv4_address address() const { return ipv4_address(endpoint_.address); }
    // The number as the record stores it, with no byte-order conversion at this point.
    std::uint16_t port() const { return endpoint_.port; }

  private:
    qorl_ipv4_endpoint endpoint_{};
};

namespace detail {

// One white-space-delimited word made into a value; nothing left keeps the
// value as it was.
template <typename Value>
std::istream& extract_word(std::istream& in, Value& value) {
    // Skips leading white space unless the stream's skipws flag is off. At the end of input it
    // sets failbit and tests false, so value is left alone.
    std::istream::sentry sentry(in);
    if (sentry) {
        std::string word;
        in >> word;
        // A malformed word raises the constructor's std::system_error instead of setting failbit.
        // The temporary is built before the assignment, so value keeps its old content, but the
        // word has already been taken from the stream.
        value = Value(word);
    }
    return in;
}

}  // namespace detail

// Stands in the namespace of its operand so that argument-dependent lookup finds it from other
// namespaces.
inline std::istream& operator>>(std::istream& in, mac_address& address) {
    return detail::extract_word(in, address);
}

inline std::istream& operator>>(std::istream& in, ipv4_address& address) {
    return detail::extract_word(in, address);
}

inline std::istream& operator>>(std::istream& in, ipv4_endpoint& endpoint) {
    return detail::extract_word(in, endpoint);
}

inline std::ostream& operator<<(std::ostream& out, mac_address const& address) {
    std::ostream::sentry sentry(out);
    if (sentry) {
        // Six two-digit bytes and five separators make 6 * 2 + 5 = 17 characters, plus the
        // terminating null.
        char buffer[18];
        int length = qorl_print_mac_address(address.get(), buffer, sizeof buffer);
        if (length < 0) {
            throw std::system_error(errno, std::generic_category(), "qorl_print_mac_address()");
        }
        // A length of 17 still fits with its null; 18 or more would not, and is refused before the
        // buffer is printed.
        if (length > 17) {
            throw std::logic_error("Buffer too small for qorl_print_mac_address()");
        }
        // Inserted as one string, so a field width set on the stream pads the whole address.
        out << buffer;
    }
    return out;
}

inline std::ostream& operator<<(std::ostream& out, ipv4_address const& address) {
    std::ostream::sentry sentry(out);
    if (sentry) {
        // Four numbers of up to three digits and three dots make 4 * 3 + 3 = 15 characters, plus
        // the null.
        char buffer[16];
        int length = qorl_print_ipv4_address(address.get(), buffer, sizeof buffer);
        if (length < 0) {
            throw std::system_error(errno, std::generic_category(), "qorl_print_ipv4_address()");
        }
        if (length > 15) {
            throw std::logic_error("Buffer too small for qorl_print_ipv4_address()");
        }
        out << buffer;
    }
    return out;
}

}  // namespace qorl::v6

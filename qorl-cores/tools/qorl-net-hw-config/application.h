// Opening of the accelerator and dispatch of the scope word.
#pragma once

#include <istream>
#include <string>

namespace qorl::v6::Application {

// Kinds of stack a scope works on; each scope narrows them further.
enum class StackType {
    all = 0,
    tcp_std = 1,
    udp_std = 2,
    tcp_ull = 3,
    udp_ull = 4,
    tcp = 5,
    udp = 6
};

// Reads one of the words "all", "tcp_std", ..., "udp" (matched whole).
std::istream& operator>>(std::istream& in, StackType& type);

// Opens the accelerator, its first MMIO and core tree, then runs the scope
// that the first word names.
void run(char const* const* begin, char const* const* end, std::string const& accelerator,
         StackType type, unsigned int index);

}  // namespace qorl::v6::Application

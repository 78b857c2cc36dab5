/*
 * Finds the built network utilities and addresses the two interfaces the tests run them on. Each
 * path is looked up on the first call and kept in a static, so the returned reference stays valid
 * for later calls.
 */
#include "tools.h"

namespace qorl::net_tools_test {

std::string const& session_tester_path() {
    static std::string const built = qorl::testing::program_path("qorl-net-hw-session-tester");
    return built;
}

std::string const& udp_latency_path() {
    static std::string const built = qorl::testing::program_path("qorl-net-hw-udp-latency-test");
    return built;
}

std::string const& tcp_latency_path() {
    static std::string const built = qorl::testing::program_path("qorl-net-hw-tcp-latency-test");
    return built;
}

std::string const& emi_control_path() {
    static std::string const built = qorl::testing::program_path("qorl-tcp-emi-control");
    return built;
}

void tools::configure_both(std::string const& kind) const {
    // Any kind other than "udp_ull" gets the 10.0.1 network.
    std::string const net = kind == "udp_ull" ? "10.0.2." : "10.0.1.";
    configure_interface(kind, 0, 0, net + "1/24", 1);
    configure_interface(kind, 0, 1, net + "2/24", 2);
}

}  // namespace qorl::net_tools_test

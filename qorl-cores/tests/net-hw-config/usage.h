// The usage texts of the scopes.
#pragma once

#include <string>

namespace qorl::config_test {

// Holds the help texts of the qorl-net-hw-config command as constants, one per scope, for tests to
// hold against what the program prints. Spaces, line breaks and the final newline are part of each
// value, so an exact comparison fails over a single blank. Being inline, each constant is one
// object shared by all sources that include the header.
inline std::string const interface_usage =
    "Usage: qorl-net-hw-config interface { ip | link }\n"
    "       qorl-net-hw-config interface [un]configure [ IF_INDEX ]\n";

// The gateway is a bare IP, while the address carries its prefix length, which the last line
// spells out.
inline std::string const ip_usage =
    "Usage: qorl-net-hw-config interface ip show [ IF_INDEX ]\n"
    "       qorl-net-hw-config interface ip set IF_INDEX gateway IP\n"
    "       qorl-net-hw-config interface ip set IF_INDEX address IP_ADDRESS\n"
    "IP_ADDRESS := IP/PREFIX\n";

// The nested brackets fix the order of the optional words: VLAN_DEI can be given only after a
// VLAN_PCP.
inline std::string const link_usage =
    "Usage: qorl-net-hw-config interface link show [ IF_INDEX ]\n"
    "       qorl-net-hw-config interface link set IF_INDEX address MAC_ADDR\n"
    "       qorl-net-hw-config interface link set IF_INDEX vlan VLAN_ID [ VLAN_PCP [ VLAN_DEI ] ]\n"
    "VLAN_PCP := { best_effort | background | excellent_effort |\n"
    "              critical_application | video | voice |\n"
    "              internetwork_control | network_control }\n"
    "VLAN_DEI := { true | false }\n";

inline std::string const arp_usage =
    "Usage: qorl-net-hw-config arp show\n"
    "       qorl-net-hw-config arp set server ( enable | disable )\n"
    "       qorl-net-hw-config arp set reply_timeout TIMEOUT_MS\n"
    "       qorl-net-hw-config arp table show\n"
    "       qorl-net-hw-config arp table add IP_ADDR MAC_ADDR\n"
    "       qorl-net-hw-config arp table delete IP_ADDR\n"
    "       qorl-net-hw-config arp table find IP_ADDR\n"
    "       qorl-net-hw-config arp table set lifetime LIFETIME_S\n"
    "       qorl-net-hw-config arp table flush [ dynamic ]\n";

// The switch sits behind "set server" here, whereas igmp takes it directly after the scope name.
inline std::string const icmp_usage =
    "Usage: qorl-net-hw-config icmp show\n"
    "       qorl-net-hw-config icmp set server ( enable | disable )\n";

inline std::string const igmp_usage =
    "Usage: qorl-net-hw-config igmp show\n"
    "       qorl-net-hw-config igmp ( enable | disable )\n";

// UDP_SESSION_ID belongs to the udp_session_copy line: the literal before it ends in a space, not
// a newline, and adjacent literals join.
inline std::string const filter_usage =
    "Usage: qorl-net-hw-config ethernet_filter show\n"
    "       qorl-net-hw-config ethernet_filter set filtering ( enable | disable )\n"
    "       qorl-net-hw-config ethernet_filter set unicast_promiscuous ( enable | disable)\n"
    "       qorl-net-hw-config ethernet_filter set udp_session_copy ( enable | disable) "
    "UDP_SESSION_ID\n";

inline std::string const flow_control_usage =
    "Usage: qorl-net-hw-config ethernet_flow_control show\n"
    "       qorl-net-hw-config ethernet_flow_control ( enable | disable )\n"
    "       qorl-net-hw-config ethernet_flow_control set pause_threshold <THRESHOLD>\n"
    "       qorl-net-hw-config ethernet_flow_control set resume_threshold <THRESHOLD>\n"
    "       qorl-net-hw-config ethernet_flow_control set pause_time <VALUE>\n";

}  // namespace qorl::config_test

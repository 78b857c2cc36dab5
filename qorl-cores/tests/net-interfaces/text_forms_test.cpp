// Text forms of IP and VLAN configurations and the priority names.
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include "qorl/cores_c/net_interfaces.h"
#include "qorl/testing/expect.h"

namespace {

// Checks the conversions between VLAN and IP settings and their text, without a card or
// simulation. Priority names are parsed and looked up in both directions, and whole configurations
// are printed into a caller's buffer, with the length of the full text as the result. Bad input
// gives -1, or null from the name lookup, with EINVAL in errno.
TEST(vlan_pcp, names_map_to_their_values_exactly) {
    const struct {
        const char* name;
        uint32_t value;
    } names[] = {{"best_effort", 0},          {"background", 1},     {"excellent_effort", 2},
                 {"critical_application", 3}, {"video", 4},          {"voice", 5},
                 {"internetwork_control", 6}, {"network_control", 7}};
    for (const auto& n : names) {
        // 99 is no priority, so it shows whether the parser wrote its output: replaced on success,
        // and kept on failure in the loop below.
        uint32_t value = 99;
        EXPECT_EQ(qorl_net_interfaces_parse_vlan_pcp(n.name, &value), 0) << n.name;
        EXPECT_EQ(value, n.value) << n.name;
        EXPECT_STREQ(qorl_net_interfaces_get_vlan_pcp_string(n.value), n.name);
    }
    // Matching is exact: case, a trailing space, a bare digit and a shortened name are each enough
    // for refusal.
    for (const char* wrong : {"Voice", "best_effort ", "", "5", "voic"}) {
        uint32_t value = 99;
        errno = 0;
        EXPECT_EQ(qorl_net_interfaces_parse_vlan_pcp(wrong, &value), -1) << wrong;
        EXPECT_EQ(errno, EINVAL) << wrong;
        EXPECT_EQ(value, 99u) << wrong;
    }
    // Priorities run from 0 to 7, so 8 is the first without a name.
    qorl::testing::expect_null([&] { return qorl_net_interfaces_get_vlan_pcp_string(8); }, EINVAL);
}

TEST(vlan_config_text, shows_id_priority_name_and_drop_flag) {
    const struct {
        qorl_net_interfaces_vlan_config config;
        const char* text;
    } cases[] = {
        {{100, 5, false}, "id 100 pcp voice dei false"},
        {{4095, 7, true}, "id 4095 pcp network_control dei true"},
        {{0, 0, false}, "id 0 pcp best_effort dei false"},
        // No name for it: the number stands in.
        {{1, 9, true}, "id 1 pcp 9 dei true"},
    };
    for (const auto& c : cases) {
        char text[64];
        // The result counts the characters without the terminating zero, as snprintf does.
        EXPECT_EQ(qorl_net_interfaces_print_vlan_config(&c.config, text, sizeof text),
                  static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(text, c.text);
    }
}

TEST(ip_config_text, shows_address_and_netmask) {
    qorl_net_interfaces_ip_config config{{{10, 0, 0, 1}}, {{255, 255, 255, 0}}};
    char text[64];
    const std::string expected = "ip 10.0.0.1 netmask 255.255.255.0";
    EXPECT_EQ(qorl_net_interfaces_print_ip_config(&config, text, sizeof text),
              static_cast<int>(expected.size()));
    EXPECT_EQ(text, expected);

    // A short buffer keeps a terminated beginning; the result is the full length.
    char small[8];
    // Eight bytes hold seven characters and the terminator, hence "ip 10.0". The result is still
    // 33, so a caller can detect a cut text by a result not smaller than its buffer.
    EXPECT_EQ(qorl_net_interfaces_print_ip_config(&config, small, sizeof small),
              static_cast<int>(expected.size()));
    EXPECT_STREQ(small, "ip 10.0");
}

TEST(text_forms, null_records_are_refused) {
    char text[64];
    errno = 0;
    EXPECT_EQ(qorl_net_interfaces_print_ip_config(nullptr, text, sizeof text), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(qorl_net_interfaces_print_vlan_config(nullptr, text, sizeof text), -1);
    EXPECT_EQ(errno, EINVAL);
    uint32_t value = 0;
    errno = 0;
    EXPECT_EQ(qorl_net_interfaces_parse_vlan_pcp(nullptr, &value), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // The name is a valid one, so the null output alone causes the refusal.
    EXPECT_EQ(qorl_net_interfaces_parse_vlan_pcp("voice", nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace

// Board descriptions for the cases the default card does not show.
#pragma once

#include <string>
#include <vector>

namespace qorl::config_test {

struct ull_options {
    int filter_minor = 1;    // 0: no UDP session copy
    int ethernet_minor = 1;  // 0: no flow control
    bool filter = true;
    std::string params;         // extra "params" members of the stack core
    std::string filter_params;  // and of its filter
    std::string ipv4_params;    // and of its IPv4 sub-core
};

struct stack_description {
    std::string json;
    std::string id;
    bool tcp = false;
};

// A TCP ULL (507) or UDP ULL (524) stack with its sub-cores.
inline stack_description ull_stack(std::string const& id, int hardware_id, unsigned base,
                                   ull_options const& options = {}) {
    auto sub = [&](int hwid, int minor, unsigned offset, std::string const& params = "") {
        return "{\"hwid\": " + std::to_string(hwid) + ", \"minor\": " + std::to_string(minor) +
               ", \"base\": " + std::to_string(base + offset) + ", \"size\": 4096" +
               (params.empty() ? "" : ", \"params\": {" + params + "}") + "}";
    };
    std::string children = sub(502, options.ethernet_minor, 0x1000) + ", " +
                           sub(503, 0, 0x2000, options.ipv4_params) + ", " + sub(504, 0, 0x3000) +
                           ", " + sub(505, 1, 0x4000) + ", " +
                           sub(hardware_id == 507 ? 506 : 523, 0, 0x5000);
    if (options.filter) {
        children += ", " + sub(514, options.filter_minor, 0x6000, options.filter_params);
    }
    std::string text = "{\"id\": \"" + id + "\", \"hwid\": " + std::to_string(hardware_id) +
                       ", \"base\": " + std::to_string(base) + ", \"size\": 4096";
    if (!options.params.empty()) {
        text += ", \"params\": {" + options.params + "}";
    }
    return {text + ", \"children\": [" + children + "]}", id, hardware_id == 507};
}

// A TCP STD (59) or UDP STD (60) stack.
inline stack_description std_stack(std::string const& id, int hardware_id, unsigned base) {
    std::string json = "{\"id\": \"" + id + "\", \"hwid\": " + std::to_string(hardware_id) +
                       ", \"major\": " + (hardware_id == 59 ? "2" : "1") +
                       ", \"minor\": " + (hardware_id == 59 ? "3" : "5") +
                       ", \"base\": " + std::to_string(base) + ", \"size\": 4096}";
    return {json, id, hardware_id == 59};
}

// One accelerator whose root holds the given stacks in order; each TCP stack
// gets the event streams the card needs.
inline std::string board_of(std::vector<stack_description> const& stacks) {
    std::string children;
    std::string streams;
    int tcp = 0;
    for (auto const& stack : stacks) {
        children += (children.empty() ? "" : ", ") + stack.json;
        if (stack.tcp) {
            std::string name = "TCP" + std::to_string(tcp++) + "_CHAN0_EMI";
            for (char const* direction : {"a2c", "c2a"}) {
                streams += std::string(streams.empty() ? "" : ", ") + "{\"name\": \"" + name +
                           "\", \"dir\": \"" + direction + "\", \"core\": \"" + stack.id +
                           "\", \"mtu\": 64}";
            }
        }
    }
    return "{\"accelerators\": [{\"name\": \"sim0\", \"mmios\": [{\"name\": \"bar0\", \"size\": "
           "1048576, \"root\": {\"id\": \"top\", \"hwid\": 106, \"major\": 1, \"base\": 0, "
           "\"size\": 4096, \"children\": [" +
           children + "]}}], \"streams\": [" + streams + "]}]}";
}

}  // namespace qorl::config_test

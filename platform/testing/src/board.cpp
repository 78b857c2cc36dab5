/*
 * Builds the JSON text of a board from plain descriptions, and derives a variant of the default
 * board from its JSON file. Descriptions become text by joining strings: a core is written
 * recursively with its children, and each accelerator wraps its root core in a single MMIO that
 * stands next to its streams. Values that are not set leave their key out. The default board takes
 * another path, through a RapidJSON document that is edited in place and written out again.
 */
#include "qorl/testing/board.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "qorl/testing/testing.h"

namespace qorl::testing {

namespace {

// Appends "name": value after a separator when the object already has a member.
void member(std::string& text, const std::string& name, const std::string& value) {
    // The text must already hold its opening brace, as back() on an empty string is undefined. The
    // value goes in as it is, so a string has to pass through quoted() first. Adding b with the
    // value 2 to {"a": 1 gives {"a": 1, "b": 2 and leaves the closing brace to the caller.
    if (text.back() != '{') {
        text += ", ";
    }
    text += "\"" + name + "\": " + value;
}

// Adds the quotes and escapes nothing, so the text must not hold quotes, backslashes or control
// characters.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

// The tests on the numbers ask whether a value is set, not whether it is non-zero, so a base of 0
// is still written: hardware id 506 with base 0 and nothing else gives {"hwid": 506, "base": 0}.
std::string core_json(const core_description& core) {
    std::string text = "{";
    if (!core.id.empty()) {
        member(text, "id", quoted(core.id));
    }
    member(text, "hwid", std::to_string(core.hardware_id));
    if (core.major) {
        member(text, "major", std::to_string(*core.major));
    }
    if (core.minor) {
        member(text, "minor", std::to_string(*core.minor));
    }
    if (core.base) {
        member(text, "base", std::to_string(*core.base));
    }
    if (core.size) {
        member(text, "size", std::to_string(*core.size));
    }
    // params holds the inside of an object and gets its braces here. members, below, holds
    // finished "key": value text that joins the core's own object, so it should not repeat a key
    // written above.
    if (!core.params.empty()) {
        member(text, "params", "{" + core.params + "}");
    }
    if (!core.members.empty()) {
        text += (text.back() == '{' ? "" : ", ") + core.members;
    }
    if (!core.children.empty()) {
        std::string children;
        for (const core_description& child : core.children) {
            children += (children.empty() ? "" : ", ") + core_json(child);
        }
        member(text, "children", "[" + children + "]");
    }
    return text + "}";
}

std::string board_json(const std::vector<accelerator_description>& accelerators) {
    std::string list;
    for (const accelerator_description& accelerator : accelerators) {
        std::string mmio = "{";
        if (!accelerator.mmio_name.empty()) {
            member(mmio, "name", quoted(accelerator.mmio_name));
        }
        if (!accelerator.mmio_uid.empty()) {
            member(mmio, "uid", quoted(accelerator.mmio_uid));
        }
        if (accelerator.mmio_size) {
            member(mmio, "size", std::to_string(*accelerator.mmio_size));
        }
        member(mmio, "root", core_json(accelerator.root));
        mmio += "}";

        std::string streams;
        for (const stream_description& stream : accelerator.streams) {
            std::string object = "{";
            member(object, "name", quoted(stream.name));
            member(object, "dir", quoted(stream.direction));
            if (!stream.core.empty()) {
                member(object, "core", quoted(stream.core));
            }
            if (stream.mtu) {
                member(object, "mtu", std::to_string(*stream.mtu));
            }
            if (stream.size) {
                member(object, "size", std::to_string(*stream.size));
            }
            streams += (streams.empty() ? "" : ", ") + object + "}";
        }

        std::string text = "{";
        if (!accelerator.name.empty()) {
            member(text, "name", quoted(accelerator.name));
        }
        if (!accelerator.uid.empty()) {
            member(text, "uid", quoted(accelerator.uid));
        }
        // With neither name nor uid the brace is still the last character, and the members then go
        // in without a separator.
        if (!accelerator.members.empty()) {
            text += (text.back() == '{' ? "" : ", ") + accelerator.members;
        }
        member(text, "mmios", "[" + mmio + "]");
        member(text, "streams", "[" + streams + "]");
        list += (list.empty() ? "" : ", ") + text + "}";
    }
    return "{\"accelerators\": [" + list + "]}";
}

std::string board_json(const accelerator_description& accelerator) {
    return board_json(std::vector<accelerator_description>{accelerator});
}

// Gives two streams that share a name and differ in direction; index 0 names both TCP0_CHAN0_EMI.
// An unset mtu or size is passed on unset, and board_json then leaves the key out.
std::vector<stream_description> tcp_event_streams(const std::string& core, int index,
                                                  std::optional<unsigned> mtu,
                                                  std::optional<uint64_t> size) {
    const std::string name = "TCP" + std::to_string(index) + "_CHAN0_EMI";
    return {{name, "a2c", core, mtu, size}, {name, "c2a", core, mtu, size}};
}

std::string default_board_with_small_tcp_buffers() {
    const std::string text = file_text(source_path("platform/hw/boards/default.json"));
    rapidjson::Document board;
    board.Parse(text.c_str());
    if (board.HasParseError()) {
        throw std::runtime_error("the default board does not parse");
    }
    auto& accelerator = board["accelerators"][0];
    bool found = false;
    for (auto& core : accelerator["mmios"][0]["root"]["children"].GetArray()) {
        // HasMember comes first because RapidJSON's operator[] asserts on a missing key. hwid and
        // dir are read without such a test, so the board has to give them.
        if (core.HasMember("id") && std::string(core["id"].GetString()) == "tcp_ull") {
            for (auto& child : core["children"].GetArray()) {
                if (child["hwid"].GetInt() == 506) {
                    // RemoveMember tells whether the key was there, so a core that has no params
                    // to drop does not count as found.
                    found = child.RemoveMember("params");
                }
            }
        }
    }
    for (auto& stream : accelerator["streams"].GetArray()) {
        if (std::string(stream["dir"].GetString()) == "c2a" && stream.HasMember("core") &&
            std::string(stream["core"].GetString()) == "tcp_ull") {
            stream.RemoveMember("size");
        }
    }
    if (!found) {
        throw std::runtime_error("the default board has no ULL TCP session core with parameters");
    }
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    board.Accept(writer);
    return out.GetString();
}

}  // namespace qorl::testing

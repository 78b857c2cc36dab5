// Boards of the board-core suites: a root with the cores under test as its
// children, each given as a JSON core object.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "qorl/log/log.h"

namespace board_cores {

// A core object: hardware id, version, base, extra members (params...).
inline std::string core(const std::string& id, int hwid, int major, int minor,
                        const std::string& base, const std::string& extra = "") {
    return R"({"id": ")" + id + R"(", "hwid": )" + std::to_string(hwid) + R"(, "major": )" +
           std::to_string(major) + R"(, "minor": )" + std::to_string(minor) + R"(, "base": ")" +
           base + R"(", "size": "0x100")" + (extra.empty() ? "" : ", " + extra) + "}";
}

// A board whose root holds children; streams: JSON stream objects.
inline std::string board(const std::vector<std::string>& children,
                         const std::vector<std::string>& streams = {}) {
    std::string list;
    for (const std::string& child : children) {
        list += (list.empty() ? "" : ", ") + child;
    }
    std::string stream_list;
    for (const std::string& stream : streams) {
        stream_list += (stream_list.empty() ? "" : ", ") + stream;
    }
    return R"({"accelerators": [{"name": "sim0", "mmios": [{"root": {"id": "top", "hwid": 106,
      "major": 1, "size": "0x100", "children": [)" +
           list + R"(]}}], "streams": [)" + stream_list + "]}]}";
}

// Writes the library's log records to standard error: a death test reads
// there why the process ended.
inline void log_to_stderr() {
    qorl_log_set_handler([](qorl_log_level, const char*, unsigned, const char*, const char* format,
                            va_list arguments) { std::vfprintf(stderr, format, arguments); });
}

}  // namespace board_cores

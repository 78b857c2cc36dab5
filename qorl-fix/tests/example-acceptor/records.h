// Records of the FIX engine's a2c stream written by hand, as the core would
// put them there, the lines of fix-sent read back, and the card's streams by
// name.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorl/hw/sim.h"

namespace qorl::fix::testing {

using bytes = std::vector<uint8_t>;

// The stream descriptor of that name among all.
template <typename Descriptor>
Descriptor named(const std::vector<Descriptor>& all, const std::string& name) {
    for (const auto& d : all) {
        auto read = d.name();
        if (!read.failed && read.access_value_or_throw() == name) {
            return d;
        }
    }
    throw std::runtime_error("no stream " + name);
}

inline void put(bytes& out, uint64_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// One binary message: the MsgType, then fields appended in order.
class binary {
  public:
    explicit binary(const std::string& msgtype) {
        out_.push_back(msgtype.size() > 0 ? static_cast<uint8_t>(msgtype[0]) : 0);
        out_.push_back(msgtype.size() > 1 ? static_cast<uint8_t>(msgtype[1]) : 0);
    }
    binary& integer(uint16_t tag, int64_t value) { return field(tag, 0, uint64_t(value), 8); }
    binary& uint(uint16_t tag, uint64_t value) { return field(tag, 1, value, 8); }
    binary& flag(uint16_t tag, char value) { return field(tag, 5, uint8_t(value), 1); }
    binary& text(uint16_t tag, const std::string& value) {
        put(out_, tag, 2);
        out_.push_back(6);
        out_.insert(out_.end(), value.begin(), value.end());
        out_.push_back(0);
        return *this;
    }
    const bytes& get() const { return out_; }

  private:
    binary& field(uint16_t tag, uint8_t type, uint64_t value, unsigned size) {
        put(out_, tag, 2);
        out_.push_back(type);
        put(out_, value, size);
        return *this;
    }
    bytes out_;
};

// A FIX event record: kind 1, the 13-byte header, the payload.
inline bytes fix_event(uint8_t type, uint32_t session, uint64_t sequence,
                       const bytes& payload = {}) {
    bytes out{1, type};
    put(out, session, 4);
    put(out, sequence, 8);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline bytes received(uint32_t session, const binary& message, uint64_t sequence = 0) {
    return fix_event(2, session, sequence, message.get());
}

// A received message with an error code and tag (type 3), or without the
// message (type 4).
inline bytes error_event(uint8_t type, uint32_t session, uint8_t code, uint64_t tag,
                         const bytes& message = {}) {
    bytes payload{code};
    put(payload, tag, 8);
    payload.insert(payload.end(), message.begin(), message.end());
    return fix_event(type, session, 0, payload);
}

inline bool push(const bytes& record) {
    return qorl_sim_stream_push("FIX0_A2C", record.data(), record.size()) == 0;
}

// The fix-sent lines with SendingTime (52=...) taken out.
inline std::vector<std::string> sent_lines() {
    std::vector<char> reply(1 << 20);
    qorl_sim_core* core = qorl_sim_find_core("fix0");
    if (core == nullptr ||
        qorl_sim_model_control(core, "fix-sent", reply.data(), reply.size()) < 0) {
        return {"fix-sent failed"};
    }
    std::vector<std::string> lines;
    std::string text(reply.data());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        const size_t time = line.find("|52=");
        if (time != std::string::npos) {
            const size_t after = line.find('|', time + 1);
            line.erase(time, after == std::string::npos ? std::string::npos : after - time);
        }
        lines.push_back(line);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

}  // namespace qorl::fix::testing

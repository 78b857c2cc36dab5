// What the stack engines share of the wire: little-endian fields of the
// stream messages, the names of their streams, IPv4 socket addresses, and
// the note of a socket handed to the card process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sim/model.h"

namespace qorl::sim {

inline bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The a2c streams that carry a stack's data (named *_DATA) among those of
// the core that serves them, in order: looked up once, as the board does
// not change under a mapped card and a message looks up its stream.
class data_stream_list {
  public:
    const std::vector<const stream_ref*>& of(const core_context& core) const {
        if (!found_) {
            for (const stream_ref& s : core.streams()) {
                if (s.a2c && ends_with(s.name, "_DATA")) {
                    streams_.push_back(&s);
                }
            }
            found_ = true;
        }
        return streams_;
    }

  private:
    mutable bool found_ = false;
    mutable std::vector<const stream_ref*> streams_;
};

inline void put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
inline void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
inline uint32_t get32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

inline sockaddr_in socket_address(uint32_t address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = htonl(address);
    result.sin_port = htons(port);
    return result;
}

// The note a socket came to the card process with (on_socket), when the
// engine is ready for it and the note is of its kind; else the socket is
// closed, as nobody takes it.
template <typename Note>
bool take_socket_note(bool ready, int fd, const void* data, size_t size, Note& note) {
    if (!ready || size != sizeof note) {
        ::close(fd);
        return false;
    }
    std::memcpy(&note, data, sizeof note);
    return true;
}

}  // namespace qorl::sim

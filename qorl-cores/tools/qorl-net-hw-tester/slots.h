// Where the tester puts its sessions among a stack's session slots, and which
// slots each stream serves.
#pragma once

#include <cstdint>
#include <vector>

namespace qorl::v6 {

// The slots of a stream's share: ceil(slots / streams) of them, the last
// share shorter (or empty) when the count does not divide.
inline std::uint32_t share_of(std::uint32_t session_count, std::uint32_t stream_count) {
    if (stream_count == 0) {
        return 0;
    }
    return session_count / stream_count + (session_count % stream_count != 0 ? 1 : 0);
}

// The slot of each of the first `configured` sessions: consecutive sessions
// go to the shares of consecutive streams, each taking the next free slot of
// its share; a share that is full is passed over, so every slot is used once
// before any is used twice (and none ever is: there are never more sessions
// than slots).
std::vector<std::uint32_t> spread_sessions(std::uint32_t session_count, std::uint32_t stream_count,
                                           std::size_t configured);

}  // namespace qorl::v6

#include "slots.h"

namespace qorl::v6 {

std::vector<std::uint32_t> spread_sessions(std::uint32_t session_count, std::uint32_t stream_count,
                                           std::size_t configured) {
    std::vector<std::uint32_t> slots;
    std::uint32_t const step = share_of(session_count, stream_count);
    // Row r of the grid holds slot r of every share; a slot beyond the table
    // (the short last share) is no cell.
    for (std::uint32_t row = 0; row < step && slots.size() < configured; ++row) {
        for (std::uint32_t stream = 0; stream < stream_count && slots.size() < configured;
             ++stream) {
            std::uint64_t const slot = static_cast<std::uint64_t>(stream) * step + row;
            if (slot < session_count) {
                slots.push_back(static_cast<std::uint32_t>(slot));
            }
        }
    }
    return slots;
}

}  // namespace qorl::v6

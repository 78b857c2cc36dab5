/*
 * Empties a stream by polling it with a source that only counts messages, and raises the error for
 * a damaged one.
 */
#include "streams.h"

#include <chrono>
#include <cstring>
#include <system_error>

namespace qorl::v6 {

void discard_waiting(hw::v5::a2c_stream const& stream) {
    struct counter {
        static void on_data(const void*, std::uint32_t, const void*, void* opaque) {
            ++*static_cast<std::size_t*>(opaque);
        }
    };
    std::size_t count = 0;
    data_stream::source const dropping(&count, &counter::on_data);
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        // The count, not the poll's result, shows that the stream ran dry: a poll that leaves it
        // at 5 ends the loop.
        std::size_t const before = count;
        if (data_stream::poll_once(stream, dropping) < 0) {
            throw std::system_error(errno, std::generic_category());
        }
        if (count == before || std::chrono::steady_clock::now() >= give_up) {
            return;
        }
    }
}

void throw_damaged_message(std::uint32_t size) {
    throw std::runtime_error("Damaged message of " + std::to_string(size) +
                             " bytes on a data stream (" + std::strerror(EBADMSG) + ")");
}

}  // namespace qorl::v6

/*
 * Guards construction of the register view with a check of the core's id and major version, and
 * supplies the polling and string transfers that a driver runs on a core. The helpers turn a
 * nonzero return from the qorl_hw calls into a failed result, while the constructor throws
 * instead. A string goes out in chunks, index register before data register, and comes back
 * through one library read.
 */
#include "fix_engine_2_0.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace qorl::hw {

namespace {

// Returns its argument so that the check can run inside the initializer list, before core_ is set
// up; a refused core leaves no view behind.
const v5::core& checked(const v5::core& c) {
    const qorl_hw_core_descriptor* descriptor = qorl_hw_core_get_descriptor(c.get());
    if (descriptor == nullptr) {
        throw std::system_error(errno, std::generic_category());
    }
    if (descriptor->hardware_id != fix_engine_2_0::hardware_id ||
        descriptor->major != fix_engine_2_0::major) {
        throw std::system_error(EINVAL, std::generic_category(),
                                "Invalid Core: { id: " + std::to_string(descriptor->hardware_id) +
                                    ", major: " + std::to_string(descriptor->major) +
                                    ", minor: " + std::to_string(descriptor->minor) + "}");
    }
    return c;
}

}  // namespace

fix_engine_2_0::fix_engine_2_0(const v5::core& c) : core_(checked(c)) {}

}  // namespace qorl::hw

namespace qorl::hw::v5 {

result<void> poll_until_equal_to(const core& c, const qorl_hw_register_description& field,
                                 uint64_t value, std::chrono::milliseconds timeout) {
    if (qorl_hw_poll_until_equal_to(c.get(), &field, value,
                                    static_cast<uint32_t>(timeout.count())) != 0) {
        return result<void>::failure();
    }
    return result<void>::success();
}

result<std::string> read_string(const core& c, const qorl_hw_register_description& first,
                                const qorl_hw_register_description& second) {
    char buffer[1024] = {};
    if (qorl_hw_read_str(c.get(), &first, &second, buffer, sizeof buffer) != 0) {
        return result<std::string>::failure();
    }
    return result<std::string>::success(std::string(buffer, ::strnlen(buffer, sizeof buffer)));
}

}  // namespace qorl::hw::v5

namespace qorl::fix {

hw::v5::result<void> _write_string(const hw::v5::core& c, const std::string& text,
                                   const qorl_hw_register_description& index,
                                   const qorl_hw_register_description& data) {
    using result = hw::v5::result<void>;
    const size_t chunk_bytes = data.width / 8;
    // A width under 8 bits gives 0, which would divide by zero below; more than 8 bytes would not
    // fit the 64-bit value.
    if (chunk_bytes == 0 || chunk_bytes > 8) {
        return result::failure(EINVAL);
    }
    const size_t bytes = text.size() + 1;  // the NUL too
    // Rounds up. With 16-bit data, "ABC" is 4 bytes and 2 chunks, 0x4241 then 0x0043; "AB" is 3
    // bytes and also 2 chunks, the second one 0.
    const size_t chunks = (bytes + chunk_bytes - 1) / chunk_bytes;
    // More chunks than the index register can number would wrap onto the
    // text's own start.
    if (index.width < 64 && chunks > (uint64_t{1} << index.width)) {
        return result::failure(ENOBUFS);
    }
    for (size_t chunk = 0; chunk < chunks; ++chunk) {
        uint64_t value = 0;
        for (size_t b = 0; b < chunk_bytes; ++b) {
            const size_t at = chunk * chunk_bytes + b;
            // Positions past the text leave their bits 0, which supplies both the NUL and the
            // padding of the last chunk.
            if (at < text.size()) {
                value |= static_cast<uint64_t>(static_cast<unsigned char>(text[at])) << (8 * b);
            }
        }
        if (qorl_hw_write(c.get(), &index, chunk) != 0 ||
            qorl_hw_write(c.get(), &data, value) != 0) {
            return result::failure();
        }
    }
    return result::success();
}

}  // namespace qorl::fix

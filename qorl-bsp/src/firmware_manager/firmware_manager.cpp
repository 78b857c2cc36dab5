#include "firmware_manager/firmware_manager.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "accelerator_info/accelerator_info.h"
#include "cores/hw_top.h"
#include "qorl/cores_c/hw_top.h"

namespace qorl::bsp {

namespace {

// Read once before main: the name of the program partitions.
char const* const program_section_name = QORL_FLASH_SECTION_PROGRAM;

[[noreturn]] void fail(char const* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

qorl::hw::v5::mmio first_mmio(qorl::hw::v5::accelerator const& accelerator) {
    auto const mmios = accelerator.enumerate_mmios();
    if (mmios.empty()) {
        throw std::runtime_error("Could not find an MMIO for this accelerator");
    }
    return qorl::hw::v5::mmio(mmios.front());
}

std::vector<firmware_manager::section> program_sections(qorl::v6::flash::flash const& flash) {
    auto sections = flash.get_sections(program_section_name);
    if (sections.failed) {
        throw std::runtime_error("Cannot get flash sections");
    }
    return sections.access_value_or_throw();
}

// A text of the top-level core, up to its NUL within the buffer.
std::string top_text(qorl_hw_top const* top, int (*getter)(qorl_hw_top const*, char*, size_t),
                     char const* what) {
    std::vector<char> buffer(QORL_HW_TOP_STRLEN_MAX, '\0');
    if (getter(top, buffer.data(), buffer.size()) != 0) {
        fail(what);
    }
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

}  // namespace

void with_mmap_file(std::string const& path,
                    std::function<void(std::uint8_t const*, std::size_t)> const& consumer) {
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("Cannot open firmware file");
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        int const error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "Cannot stat firmware file");
    }
    auto const length = static_cast<std::size_t>(status.st_size);
    void* const mapping = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    int const map_error = errno;
    ::close(fd);  // the mapping stays valid without its descriptor
    if (mapping == MAP_FAILED) {
        throw std::system_error(map_error, std::generic_category(), "Cannot map firmware file");
    }
    std::exception_ptr held;
    try {
        consumer(static_cast<std::uint8_t const*>(mapping), length);
    } catch (std::exception const&) {
        held = std::current_exception();
    }
    if (::munmap(mapping, length) != 0) {
        std::fprintf(stderr, "Failed to unmap firmware file%s\n", std::strerror(errno));
        std::terminate();
    }
    if (held) {
        std::rethrow_exception(held);
    }
}

firmware_manager::firmware_manager(qorl::hw::v5::accelerator_descriptor const& descriptor)
    : accelerator_(descriptor),
      mmio_(first_mmio(accelerator_)),
      core_tree_(mmio_),
      flash_(core_tree_.root()) {}

firmware_manager::section firmware_manager::get_primary_section() {
    auto const sections = program_sections(flash_);
    if (sections.empty()) {
        throw std::runtime_error("Cannot find flash primary program section");
    }
    return sections[0];
}

firmware_manager::section firmware_manager::get_backup_section() {
    auto const sections = program_sections(flash_);
    if (sections.size() < 2) {
        throw std::runtime_error("Cannot find flash backup program section");
    }
    return sections[1];
}

std::uint64_t firmware_manager::sector_size() const {
    std::uint64_t size = 0;
    if (qorl_flash_get_sector_size(flash_.get(), &size) != 0) {
        fail("Cannot retrieve flash sector size");
    }
    if (size == 0) {
        // Stepping by nothing would never end.
        throw std::system_error(EINVAL, std::generic_category(),
                                "Cannot retrieve flash sector size");
    }
    return size;
}

void firmware_manager::flash_file(std::string const& path, section partition, progress_t progress) {
    with_mmap_file(path, [&](std::uint8_t const* data, std::size_t length) {
        std::uint64_t const sector = sector_size();
        // An image that cannot fit is refused before it overwrites anything:
        // a bad file must not destroy the firmware in place.
        std::uint64_t partition_size = 0;
        if (qorl_flash_get_section_size(partition, &partition_size) != 0) {
            fail("Error writing to flash");
        }
        if (length > partition_size) {
            throw std::system_error(ERANGE, std::generic_category(), "Error writing to flash");
        }
        for (std::uint64_t offset = 0; offset < length; offset += sector) {
            auto const count =
                static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, sector));
            if (qorl_flash_write_section(partition, data + offset, offset, count) < 0) {
                fail("Error writing to flash");
            }
            if (progress) {
                progress(offset, length);
            }
        }
        if (progress) {
            progress(length, length);
        }
    });
}

std::optional<std::uint64_t> firmware_manager::check_file(std::string const& path,
                                                          section partition, progress_t progress) {
    std::optional<std::uint64_t> difference;
    with_mmap_file(path, [&](std::uint8_t const* data, std::size_t length) {
        std::uint64_t const sector = sector_size();
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(sector), 0);
        for (std::uint64_t offset = 0; offset < length; offset += sector) {
            auto const count =
                static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, sector));
            if (qorl_flash_read_section(partition, buffer.data(), offset, count) < 0) {
                fail("Error reading flash");
            }
            auto const mismatch =
                std::mismatch(buffer.begin(), buffer.begin() + count, data + offset);
            if (mismatch.first != buffer.begin() + count) {
                difference = offset + static_cast<std::uint64_t>(mismatch.first - buffer.begin());
                return;
            }
            if (progress) {
                progress(offset, length);
            }
        }
        if (progress) {
            progress(length, length);
        }
    });
    return difference;
}

void firmware_manager::reload_at_reset() {
    if (qorl_flash_set_fpga_reload_at_reboot(flash_.get()) != 0) {
        fail("Cannot set FPGA reload at reboot flag");
    }
}

bool firmware_manager::is_warm_update_supported() {
    bool supported = false;
    if (qorl_flash_is_warm_update_supported(flash_.get(), &supported) != 0) {
        fail("Cannot check for warm update support");
    }
    return supported;
}

firmware_manager::info_t firmware_manager::get_info() {
    qorl::v6::hw_top::hw_top top(core_tree_.root());
    qorl::bsp::accelerator_info accelerator_info(accelerator_.descriptor());
    info_t info;
    info.firmware_name = accelerator_info.top_name();
    info.board_model = accelerator_info.board_model();
    info.name = accelerator_info.name();
    info.fpga_uptime = accelerator_info.fpga_uptime();
    if (qorl_hw_top_get_build_date(top.get(), &info.build_date) != 0) {
        fail("Unable to retrieve firmware build date");
    }
    info.build_host =
        top_text(top.get(), qorl_hw_top_get_build_host, "Unable to retrieve firmware build host");
    info.build_tool =
        top_text(top.get(), qorl_hw_top_get_build_tool, "Unable to retrieve firmware build tool");
    info.firmware_identifier = top_text(top.get(), qorl_hw_top_get_firmware_identifier,
                                        "Unable to retrieve firmware identifier");
    if (qorl_flash_is_warm_update_supported(flash_.get(), &info.warm_update_supported) != 0) {
        fail("Unable to retrieve warm update support");
    }
    std::string const product_id =
        top_text(top.get(), qorl_hw_top_get_product_id, "Unable to retrieve product ID");
    if (product_id != "NONE") {
        info.product_id = product_id;
    }
    return info;
}

}  // namespace qorl::bsp

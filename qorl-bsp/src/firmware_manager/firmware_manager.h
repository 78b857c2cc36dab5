// The firmware storage of one accelerator: its flash's program partitions,
// written from and compared with raw image files, the reload at reboot, and
// the identity of the loaded firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cores/flash.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::bsp {

// Maps the whole file read-only and hands its bytes to the consumer; the
// consumer's exception leaves once the mapping is released. The consumer
// reads the mapping itself: past the end of a file cut short meanwhile, a
// read is SIGBUS (the manager's own reads of an image are guarded).
void with_mmap_file(std::string const& path,
                    std::function<void(std::uint8_t const*, std::size_t)> const& consumer);

class firmware_manager {
  public:
    using section = qorl::v6::flash::flash::section;
    // (bytes done, total bytes); empty: no progress reporting.
    using progress_t = std::function<void(std::uint64_t, std::uint64_t)>;

    struct info_t {
        std::string firmware_name;
        std::uint64_t build_date = 0;
        std::string build_host;
        std::string build_tool;
        std::string firmware_identifier;
        std::string fpga_uptime;
        std::string board_model;
        bool warm_update_supported = false;
        std::string name;
        std::optional<std::string> product_id;
    };

    explicit firmware_manager(qorl::hw::v5::accelerator_descriptor const& descriptor);
    firmware_manager(firmware_manager const&) = delete;
    firmware_manager& operator=(firmware_manager const&) = delete;

    section get_primary_section();
    section get_backup_section();

    // Writes the image from offset 0 of the partition, one sector at a time.
    void flash_file(std::string const& path, section partition, progress_t progress);
    // The offset of the first byte of the partition that differs from the
    // file, or nothing when the file's whole length matches.
    std::optional<std::uint64_t> check_file(std::string const& path, section partition,
                                            progress_t progress);
    void reload_at_reset();
    bool is_warm_update_supported();
    info_t get_info();

  private:
    std::uint64_t sector_size() const;

    qorl::hw::v5::accelerator accelerator_;
    qorl::hw::v5::mmio mmio_;
    qorl::hw::v5::core_tree core_tree_;
    qorl::v6::flash::flash flash_;
};

}  // namespace qorl::bsp

#include "firmware_manager/firmware_manager.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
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

// A file that shrinks under its mapping turns a read past its new end into
// SIGBUS. The reads of an image are made under a guard that turns that
// signal into a failed read; any other SIGBUS goes where it went before.
struct read_guard {
    sigjmp_buf* jump = nullptr;
    std::uintptr_t first = 0;  // the mapping being read
    std::uintptr_t end = 0;
};
thread_local read_guard current_guard;

std::mutex handler_mutex;
int handler_users = 0;
struct sigaction previous_handler {};

void on_bus_error(int signal, siginfo_t* info, void* context) {
    read_guard const& guard = current_guard;
    auto const address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (guard.jump != nullptr && address >= guard.first && address < guard.end) {
        siglongjmp(*guard.jump, 1);
    }
    if ((previous_handler.sa_flags & SA_SIGINFO) != 0) {
        previous_handler.sa_sigaction(signal, info, context);
    } else if (previous_handler.sa_handler != SIG_DFL && previous_handler.sa_handler != SIG_IGN) {
        previous_handler.sa_handler(signal);
    } else {
        // A fault comes back at once under the old disposition; a sent signal
        // is sent again.
        ::sigaction(SIGBUS, &previous_handler, nullptr);
        if (info->si_code <= 0) {
            ::raise(signal);
        }
    }
}

// The handler, while at least one image is mapped.
class bus_error_handler {
  public:
    bus_error_handler() {
        std::lock_guard const lock(handler_mutex);
        if (handler_users++ == 0) {
            struct sigaction action {};
            action.sa_sigaction = on_bus_error;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGBUS, &action, &previous_handler);
        }
    }
    ~bus_error_handler() {
        std::lock_guard const lock(handler_mutex);
        if (--handler_users == 0) {
            ::sigaction(SIGBUS, &previous_handler, nullptr);
        }
    }
    bus_error_handler(bus_error_handler const&) = delete;
    bus_error_handler& operator=(bus_error_handler const&) = delete;
};

// Runs work(argument), which reads [first, first + length) and nothing that
// needs cleaning up; false when a read faulted.
bool guarded_read(std::uint8_t const* first, std::size_t length, void (*work)(void*),
                  void* argument) {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
        current_guard.jump = nullptr;
        return false;
    }
    current_guard.first = reinterpret_cast<std::uintptr_t>(first);
    current_guard.end = current_guard.first + length;
    current_guard.jump = &jump;
    // The handler reads the guard: without the fences the compiler drops the
    // store above as dead, and a fault of the read ends the program.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    work(argument);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    current_guard.jump = nullptr;
    return true;
}

// An image file mapped whole, read a chunk at a time: a chunk is read under
// the guard and then the file is checked to be as it was when mapped, so
// that a file that shrinks, grows or is written to during the flash fails it
// instead of ending the program or passing on bytes of two versions.
class mapped_image {
  public:
    explicit mapped_image(std::string const& path) {
        // Not blocking: a FIFO without a writer would hold the open for ever.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd_ < 0) {
            fail("Cannot open firmware file");
        }
        if (::fstat(fd_, &status_) != 0) {
            int const error = errno;
            ::close(fd_);
            throw std::system_error(error, std::generic_category(), "Cannot stat firmware file");
        }
        // Only a regular file has a length to map: a FIFO, a device or a
        // folder is refused before any flash access.
        if (!S_ISREG(status_.st_mode)) {
            ::close(fd_);
            throw std::runtime_error("Cannot open firmware file: " + path +
                                     " is not a regular file");
        }
        length_ = static_cast<std::size_t>(status_.st_size);
        void* const mapping = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, fd_, 0);
        if (mapping == MAP_FAILED) {
            int const error = errno;
            ::close(fd_);
            throw std::system_error(error, std::generic_category(), "Cannot map firmware file");
        }
        data_ = static_cast<std::uint8_t const*>(mapping);
    }
    ~mapped_image() { release(); }
    mapped_image(mapped_image const&) = delete;
    mapped_image& operator=(mapped_image const&) = delete;

    std::uint8_t const* data() const { return data_; }
    std::size_t size() const { return length_; }

    // Copies count bytes from offset; what names the operation in errors.
    void copy(std::uint64_t offset, std::size_t count, std::uint8_t* to, char const* what) const {
        struct job_t {
            std::uint8_t* to;
            std::uint8_t const* from;
            std::size_t count;
        } job{to, data_ + offset, count};
        bool const read = guarded_read(
            data_, length_,
            [](void* argument) {
                auto const& job = *static_cast<job_t*>(argument);
                std::memcpy(job.to, job.from, job.count);
            },
            &job);
        check_unchanged(read, what);
    }

    // The index of the first of count bytes from offset that differs from
    // bytes, or count.
    std::size_t mismatch(std::uint64_t offset, std::size_t count, std::uint8_t const* bytes,
                         char const* what) const {
        struct job_t {
            std::uint8_t const* image;
            std::uint8_t const* bytes;
            std::size_t count;
            std::size_t index;
        } job{data_ + offset, bytes, count, count};
        bool const read = guarded_read(
            data_, length_,
            [](void* argument) {
                auto& job = *static_cast<job_t*>(argument);
                job.index = static_cast<std::size_t>(
                    std::mismatch(job.bytes, job.bytes + job.count, job.image).first - job.bytes);
            },
            &job);
        check_unchanged(read, what);
        return job.index;
    }

    // Unmaps and closes; a mapping that cannot be released ends the process.
    void release() const {
        if (data_ == nullptr) {
            return;
        }
        if (::munmap(const_cast<std::uint8_t*>(data_), length_) != 0) {
            std::fprintf(stderr, "Failed to unmap firmware file%s\n", std::strerror(errno));
            std::terminate();
        }
        data_ = nullptr;
        ::close(fd_);
    }

  private:
    void check_unchanged(bool read, char const* what) const {
        struct stat now {};
        if (::fstat(fd_, &now) != 0) {
            fail("Cannot stat firmware file");
        }
        std::string const changed = std::string("Firmware file changed during the ") + what;
        if (now.st_size != status_.st_size) {
            throw std::runtime_error(changed + ": " + std::to_string(status_.st_size) +
                                     " bytes when it was opened, " + std::to_string(now.st_size) +
                                     " now");
        }
        if (now.st_mtim.tv_sec != status_.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != status_.st_mtim.tv_nsec) {
            throw std::runtime_error(changed + ": it was written to");
        }
        if (!read) {
            throw std::system_error(EIO, std::generic_category(), "Cannot read firmware file");
        }
    }

    bus_error_handler handler_;
    int fd_ = -1;
    struct stat status_ {};
    std::size_t length_ = 0;
    mutable std::uint8_t const* data_ = nullptr;
};

}  // namespace

void with_mmap_file(std::string const& path,
                    std::function<void(std::uint8_t const*, std::size_t)> const& consumer) {
    mapped_image const image(path);
    std::exception_ptr held;
    try {
        consumer(image.data(), image.size());
    } catch (std::exception const&) {
        held = std::current_exception();
    }
    image.release();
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
    mapped_image const image(path);
    std::size_t const length = image.size();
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
    // The flash layer reads what it is given while it holds the core: it
    // gets a copy of each chunk, never the mapping.
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(std::min<std::uint64_t>(sector, length)));
    for (std::uint64_t offset = 0; offset < length; offset += sector) {
        auto const count =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, sector));
        image.copy(offset, count, chunk.data(), "flash");
        if (qorl_flash_write_section(partition, chunk.data(), offset, count) < 0) {
            fail("Error writing to flash");
        }
        if (progress) {
            progress(offset, length);
        }
    }
    if (progress) {
        progress(length, length);
    }
}

std::optional<std::uint64_t> firmware_manager::check_file(std::string const& path,
                                                          section partition, progress_t progress) {
    mapped_image const image(path);
    std::size_t const length = image.size();
    std::uint64_t const sector = sector_size();
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(sector), 0);
    for (std::uint64_t offset = 0; offset < length; offset += sector) {
        auto const count =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, sector));
        if (qorl_flash_read_section(partition, buffer.data(), offset, count) < 0) {
            fail("Error reading flash");
        }
        std::size_t const same = image.mismatch(offset, count, buffer.data(), "check");
        if (same != count) {
            return offset + same;
        }
        if (progress) {
            progress(offset, length);
        }
    }
    if (progress) {
        progress(length, length);
    }
    return std::nullopt;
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

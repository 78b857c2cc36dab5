// Owner of a board's flash object and its four fixed sections. Header-level,
// so that programs use it without the board-support library.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "qorl/cores_c/flash.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/hw/v5/result.h"

namespace qorl::v6::flash {

class flash {
  public:
    // A section record inside the flash object: valid while the flash object
    // lives, never released by itself.
    class section {
      public:
        explicit section(qorl_flash_section* record = nullptr) : record_(record) {}
        qorl_flash_section* get() const { return record_; }
        operator qorl_flash_section*() const { return record_; }
        friend bool operator==(section const&, section const&) = default;

      private:
        qorl_flash_section* record_;
    };

    // The first flash manager below core; it must hold PROGRAM, USER and two
    // PARAMS sections.
    explicit flash(qorl::hw::v5::core const& core)
        : core(core), handle(qorl_flash_create(core.get()), &qorl_flash_destroy) {
        if (handle == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "Failed to create flash management subsystem");
        }
        pgm = fetch(qorl_flash_get_section_pgm);
        usr = fetch(qorl_flash_get_section_usr);
        prm = fetch(qorl_flash_get_section_prm);
        otp = fetch(qorl_flash_get_section_otp);
    }
    flash(flash&&) noexcept = default;
    flash& operator=(flash&&) noexcept = default;

    qorl_flash* get() const { return handle.get(); }

    // All sections in layout order, or those named name.
    qorl::hw::v5::result<std::vector<section>> get_sections() const;
    qorl::hw::v5::result<std::vector<section>> get_sections(std::string const& name) const;

    qorl::hw::v5::core core;
    std::unique_ptr<qorl_flash, void (*)(qorl_flash*)> handle;
    section pgm;
    section usr;
    section prm;
    section otp;

  private:
    section fetch(qorl_flash_section* (*getter)(qorl_flash const*)) const {
        qorl_flash_section* record = getter(handle.get());
        if (record == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "Failed to create section object");
        }
        return section(record);
    }
};

namespace detail {

// name: nullptr for every section.
inline qorl::hw::v5::result<std::vector<flash::section>> get_sections_char(flash const& owner,
                                                                           char const* name) {
    using list = qorl::hw::v5::result<std::vector<flash::section>>;
    std::int64_t const count = qorl_flash_get_sections(owner.get(), name, nullptr, 0);
    if (count < 0) {
        return list::failure();
    }
    std::vector<qorl_flash_section*> buffer(static_cast<std::size_t>(count), nullptr);
    if (qorl_flash_get_sections(owner.get(), name, buffer.empty() ? nullptr : buffer.data(),
                                buffer.size()) < 0) {
        return list::failure();
    }
    std::vector<flash::section> sections;
    sections.reserve(buffer.size());
    for (qorl_flash_section* record : buffer) {
        if (record == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "Failed to create section object");
        }
        sections.emplace_back(record);
    }
    return list::success(std::move(sections));
}

}  // namespace detail

inline qorl::hw::v5::result<std::vector<flash::section>> flash::get_sections() const {
    return detail::get_sections_char(*this, nullptr);
}

inline qorl::hw::v5::result<std::vector<flash::section>> flash::get_sections(
    std::string const& name) const {
    return detail::get_sections_char(*this, name.c_str());
}

}  // namespace qorl::v6::flash

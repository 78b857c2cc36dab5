// The FIX engine core (562) of major version 2 at register level: its map, its
// three paged windows, and the register helpers the driver builds on.
#pragma once

#include <qorl/hw/hw.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "qorl/hw/v5/hw.h"
#include "qorl/hw/v5/result.h"

namespace qorl::hw {

class fix_engine_2_0 {
  public:
    using reg = qorl_hw_register_description;

    static constexpr uint16_t hardware_id = 562;
    static constexpr uint8_t major = 2;

    // Throws std::system_error (EINVAL) unless the core is a 562 of major 2.
    explicit fix_engine_2_0(const v5::core& c);

    const v5::core& core() const { return core_; }

    enum tag_validation_type_t : uint8_t {
        none = 0,
        accepted_values = 1,
        accepted_ranges = 2,
        max_length = 3,
        zero = 4,
    };

    // ---- Identity and counts ----
    static constexpr reg name_index{0x10, 0, 8};
    static constexpr reg name_data{0x12, 0, 16};
    static constexpr reg session_count{0x24, 0, 16};
    static constexpr reg currency_count{0x30, 0, 8};
    static constexpr reg timestamp_count{0x31, 0, 8};

    // ---- Local CompID ----
    static constexpr reg comp_id_index{0x40, 0, 8};
    static constexpr reg comp_id_data{0x42, 0, 16};

    // ---- Currency window ----
    static constexpr reg currency_select{0x60, 0, 8};
    static constexpr reg currency_code{0x64, 0, 24};
    static constexpr reg currency_value{0x68, 0, 16};

    // ---- Timestamp window ----
    static constexpr reg timestamp_select{0x6C, 0, 8};
    static constexpr reg timestamp_month_start{0x70, 0, 64};
    static constexpr reg timestamp_start_year{0x78, 0, 16};
    static constexpr reg timestamp_start_month{0x7A, 0, 8};

    // ---- Tag table ----
    static constexpr reg tag_add{0x80, 0, 1};
    static constexpr reg tag_reset{0x80, 1, 1};
    static constexpr reg tag_error{0x80, 2, 1};
    static constexpr reg tag_number{0x81, 0, 16};
    static constexpr reg tag_value_type{0x83, 0, 4};
    static constexpr reg tag_validation_type{0x84, 0, 4};
    static constexpr reg tag_validation_value{0x88, 0, 32};

    // ---- Message templates, common fields, repeating groups ----
    static constexpr reg message_field_add{0x90, 0, 1};
    static constexpr reg message_fields_reset{0x90, 1, 1};
    static constexpr reg message_field_mandatory{0x90, 2, 1};
    static constexpr reg message_field_forward{0x90, 3, 1};
    static constexpr reg message_admin{0x90, 4, 1};
    static constexpr reg common_field_add{0x91, 0, 1};
    static constexpr reg common_fields_reset{0x91, 1, 1};
    static constexpr reg common_field_mandatory{0x91, 2, 1};
    static constexpr reg common_field_forward{0x91, 3, 1};
    static constexpr reg group_field_add{0x92, 0, 1};
    static constexpr reg group_fields_reset{0x92, 1, 1};
    static constexpr reg group_start{0x92, 2, 1};
    static constexpr reg group_separator{0x92, 3, 1};
    static constexpr reg group_field_mandatory{0x92, 4, 1};
    static constexpr reg group_field_forward{0x92, 5, 1};
    static constexpr reg message_msgtype{0x94, 0, 16};
    static constexpr reg message_field_tag{0x96, 0, 16};
    static constexpr reg common_field_tag{0x98, 0, 16};
    static constexpr reg group_field_tag{0x9A, 0, 16};

    // ---- Session window ----
    static constexpr reg session_select{0xA0, 0, 16};
    static constexpr reg session_page_flag{0xA4, 0, 1};
    static constexpr reg session_connection_id{0xA8, 0, 8};
    static constexpr reg session_open{0xAA, 0, 8};
    static constexpr reg session_peer_comp_id_index{0xAC, 0, 8};
    static constexpr reg session_peer_comp_id_length{0xAD, 0, 8};
    static constexpr reg session_peer_comp_id_data{0xB0, 0, 64};
    static constexpr reg session_next_rx_seqnum{0xC0, 0, 64};
    static constexpr reg session_next_tx_seqnum{0xC8, 0, 64};

  private:
    v5::core core_;
};

}  // namespace qorl::hw

namespace qorl::hw::v5 {

// Polls the field until it reads value, for at most timeout.
result<void> poll_until_equal_to(const core& c, const qorl_hw_register_description& field,
                                 uint64_t value, std::chrono::milliseconds timeout);

// The text behind an index/data pair, read into 1024 bytes; a text that fills
// them without a NUL keeps all 1024.
result<std::string> read_string(const core& c, const qorl_hw_register_description& first,
                                const qorl_hw_register_description& second);

}  // namespace qorl::hw::v5

namespace qorl::fix {

// Writes text and its NUL through an index/data pair, (data width) / 8 bytes a
// chunk, the first byte lowest. The index registers are 8 bits: a text needing
// more than 256 chunks fails with ENOBUFS before anything is written. No
// lock: the callers hold the core's.
hw::v5::result<void> _write_string(const hw::v5::core& c, const std::string& text,
                                   const qorl_hw_register_description& index,
                                   const qorl_hw_register_description& data);

}  // namespace qorl::fix

// Driver of one FIX engine core: programs a FIX model into it and controls its
// FIX sessions. Each operation takes the core lock for its register sequence
// and releases it before returning; only construction throws, every
// operation gives a result carrying errno.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fix_engine_2_0.h"
#include "qorl/fix/fix_model.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/hw/v5/result.h"

namespace qorl::fix {

class fix_engine {
  public:
    using validation_type = hw::fix_engine_2_0::tag_validation_type_t;

    // The first FIX engine core below parent. Throws std::runtime_error
    // "No fix_engine core found" or "Incompatible fix_engine core found ...",
    // or the register view's std::system_error.
    explicit fix_engine(hw::v5::core& parent);

    // A driver of this FIX engine core itself; the register view's
    // std::system_error for a core of another kind or major.
    static fix_engine of_core(const hw::v5::core& engine_core);

    hw::v5::result<std::string> get_name();
    // How many FIX sessions the core has pages for.
    hw::v5::result<uint16_t> get_session_count();

    // ---- Model programming ----
    hw::v5::result<void> reset_fix_model();
    hw::v5::result<void> reset_message_fields_configuration();
    hw::v5::result<void> reset_tag_configuration();
    hw::v5::result<void> add_fix_model_field(const model::field_def& definition);
    hw::v5::result<void> configure_currencies(const std::vector<model::currency>& currencies);
    hw::v5::result<void> configure_timestamps(uint8_t previous_months);
    hw::v5::result<void> add_message_template(const model::message& message, bool admin);
    hw::v5::result<void> add_common_field(const model::field& field);
    hw::v5::result<void> set_comp_id(const std::string& text);

    // ---- Sessions ----
    hw::v5::result<void> set_connection_id(uint32_t session, uint8_t id);
    hw::v5::result<void> set_peer_comp_id(uint32_t session, const std::string& text);
    hw::v5::result<void> open_session(uint32_t session);
    hw::v5::result<bool> is_session_open(uint32_t session);
    hw::v5::result<void> set_next_rx_seqnum(uint32_t session, uint64_t value);
    hw::v5::result<uint64_t> get_next_rx_seqnum(uint32_t session);
    hw::v5::result<void> set_next_tx_seqnum(uint32_t session, uint64_t value);
    hw::v5::result<uint64_t> get_next_tx_seqnum(uint32_t session);
    hw::v5::result<void> close_session(uint32_t session);
    hw::v5::result<void> reset_session(uint32_t session);

    // The validation type and 32-bit value that encode a field's validator.
    static std::pair<validation_type, uint32_t> get_validator_type_value(
        const std::optional<model::validator_variant>& validator);

    // The core's value-type code of a model type (the FieldVariant index);
    // nothing for a value outside the model's types.
    static std::optional<uint8_t> value_type_code(model::field_type type);

    // The time that configure_timestamps takes as now (std::time by default);
    // tests set a fixed one. nullptr restores the default.
    using clock_function = std::time_t (*)(std::time_t*);
    static void set_clock(clock_function clock);

    // How long a command bit may take to clear.
    static constexpr std::chrono::milliseconds command_timeout{500};

  private:
    struct this_core {};
    fix_engine(const hw::v5::core& engine_core, this_core);
    static hw::v5::core get_core(hw::v5::core& parent);

    hw::v5::core core;
    hw::fix_engine_2_0 registers;
};

}  // namespace qorl::fix

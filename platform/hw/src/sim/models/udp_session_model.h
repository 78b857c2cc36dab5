// What the two cores that hold a UDP stack's sessions (60, 523) do alike
// around the UDP engine: their session page counts from the "rx_sessions"
// and "tx_sessions" parameters (default 32, at most 256: the page selects
// hold 8 bits), their "name", the stack counters that "set NAME VALUE"
// changes, and the start of their registers and of the engine.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/model.h"
#include "sim/models/engine_model.h"
#include "sim/models/fields.h"
#include "sim/udp_engine.h"

namespace qorl::sim {

struct udp_session_map {
    qorl_hw_register_description rx_session_count;
    qorl_hw_register_description tx_session_count;
    name_registers name;
    std::span<const named_field> counters;
    std::span<const reset_value> resets;
    udp::layout where;
};

class udp_session_model : public engine_model<udp::hooks> {
  public:
    explicit udp_session_model(const udp_session_map& map) : engine_model(map.name), map_(map) {}

    static uint32_t rx_sessions(const core_config& config);
    static uint32_t tx_sessions(const core_config& config);

    size_t area_size(const core_config& config) const override;
    // The reset values' parameters, the session counts and the name.
    std::vector<parameter> parameters(const core_config& config) const override;
    void init(core_context& context) override;

  protected:
    layout where(const core_config&) const override { return map_.where; }
    std::vector<control_request> own_requests(const core_config&) const override;

  private:
    udp_session_map map_;
};

}  // namespace qorl::sim

/*
 * Sizes and starts the state of a UDP session core from the map given at construction. The area
 * size, the count registers and the engine's start take their session counts from the same two
 * helpers, so they agree.
 */
#include "sim/models/udp_session_model.h"

namespace qorl::sim {

uint32_t udp_session_model::rx_sessions(const core_config& config) {
    return capped_param(config, "rx_sessions", 32, udp::most_sessions);
}

uint32_t udp_session_model::tx_sessions(const core_config& config) {
    return capped_param(config, "tx_sessions", 32, udp::most_sessions);
}

size_t udp_session_model::area_size(const core_config& config) const {
    return udp::area_size(rx_sessions(config), tx_sessions(config));
}

std::vector<parameter> udp_session_model::parameters(const core_config&) const {
    auto declared = parameters_of(map_.resets);
    declared.push_back({"rx_sessions", 16});
    declared.push_back({"tx_sessions", 16});
    declared.push_back({"name", text_parameter});
    return declared;
}

void udp_session_model::init(core_context& context) {
    apply_resets(context, map_.resets);
    // The counts are written apart from the reset table because they must show the capped number,
    // not the raw parameter.
    context.set(map_.rx_session_count, rx_sessions(context.config()));
    context.set(map_.tx_session_count, tx_sessions(context.config()));
    show_name(context);
    udp::init(context, map_.where, rx_sessions(context.config()), tx_sessions(context.config()));
}

// Offers "set" for just the counters the map names.
std::vector<control_request> udp_session_model::own_requests(const core_config&) const {
    return {set_request(map_.counters)};
}

}  // namespace qorl::sim

// IGMP registers of the UDP ULL stack core (524); the core's other blocks are
// served by models of their own.
// Parameters: "igmp_available" (the core has IGMP, default 1), "igmp" (reset
// value, default 1: on).
#include "sim/model.h"

namespace {

constexpr qorl_hw_register_description igmp_available{0x50, 0, 1};
constexpr qorl_hw_register_description igmp_enable{0x54, 0, 1};

class igmp_udp_ull_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const qorl::sim::core_config&) const override { return 0x58; }

    void init(qorl::sim::core_context& context) override {
        const qorl::sim::core_config& config = context.config();
        const bool available = config.param("igmp_available", 1) != 0;
        context.set(igmp_available, available);
        context.set(igmp_enable, available && config.param("igmp", 1) != 0);
    }
};

}  // namespace

QORL_SIM_MODEL(524, igmp_udp_ull_model);

// IGMP registers of the UDP ULL stack core (524), which is a UDP stack; the
// core's other blocks are served by models of their own.
// Parameters: "igmp_available" (the core has IGMP, default 1), "igmp" (reset
// value, default 1: on).
#include "sim/hardware_ids.h"
#include "sim/model.h"

namespace {

constexpr qorl_hw_register_description igmp_available{0x50, 0, 1};
constexpr qorl_hw_register_description igmp_enable{0x54, 0, 1};

constexpr qorl::sim::reset_value resets[] = {
    {igmp_available, "igmp_available", 1},
    {igmp_enable, "igmp", 1},
};

class igmp_udp_ull_model : public qorl::sim::model {
  public:
    std::vector<qorl::sim::reach> reaches(const qorl::sim::core_config&) const override {
        return {};  // its own core only
    }
    uint64_t minimum_size(const qorl::sim::core_config&) const override { return 0x58; }

    std::vector<qorl_hw_register_description> fields(const qorl::sim::core_config&) const override {
        return {igmp_available, igmp_enable};
    }
    std::vector<qorl::sim::parameter> parameters(const qorl::sim::core_config&) const override {
        return qorl::sim::parameters_of(resets);
    }
    qorl::sim::stack_kind stack() const override { return qorl::sim::stack_kind::udp; }

    void init(qorl::sim::core_context& context) override {
        qorl::sim::apply_resets(context, resets);
        // A core without IGMP never has it on.
        if (context.get(igmp_available) == 0) {
            context.set(igmp_enable, 0);
        }
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::udp_ull, igmp_udp_ull_model);

// ICMP sub-core of a ULL stack (504): the ICMP server switch.
// Parameter: "icmp_server" (reset value, default 1: the stack answers).
#include "sim/hardware_ids.h"
#include "sim/model.h"

namespace {

constexpr qorl_hw_register_description server_enable{0x14, 0, 1};

constexpr qorl::sim::reset_value resets[] = {
    {server_enable, "icmp_server", 1},
};

class icmp_ull_model : public qorl::sim::model {
  public:
    std::vector<qorl::sim::reach> reaches(const qorl::sim::core_config&) const override {
        return {};  // its own core only
    }
    uint64_t minimum_size(const qorl::sim::core_config&) const override { return 0x18; }

    std::vector<qorl_hw_register_description> fields(const qorl::sim::core_config&) const override {
        return {server_enable};
    }
    std::vector<qorl::sim::parameter> parameters(const qorl::sim::core_config&) const override {
        return qorl::sim::parameters_of(resets);
    }

    void init(qorl::sim::core_context& context) override {
        qorl::sim::apply_resets(context, resets);
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::icmp_ull, icmp_ull_model);

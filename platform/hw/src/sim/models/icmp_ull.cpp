// ICMP sub-core of a ULL stack (504): the ICMP server switch.
// Parameter: "icmp_server" (reset value, default 1: the stack answers).
#include "sim/model.h"

namespace {

constexpr qorl_hw_register_description server_enable{0x14, 0, 1};

class icmp_ull_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const qorl::sim::core_config&) const override { return 0x18; }

    void init(qorl::sim::core_context& context) override {
        context.set(server_enable, context.config().param("icmp_server", 1) != 0);
    }
};

}  // namespace

QORL_SIM_MODEL(504, icmp_ull_model);

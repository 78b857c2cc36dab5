/*
 * Switches the ICMP server of a core on and off through one enable bit and reads that bit back.
 */
#include "cores/qricmp_10g_ull/qricmp_10g_ull.h"

#include "cores/register_field.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

constexpr register_field server_enable{0x14, 0, 1};

}  // namespace

qricmp_10g_ull* qricmp_10g_ull_create(qorl_hw_core* core) {
    return create_driver<qricmp_10g_ull>(core, hardware_ids::ull_icmp, 0);
}

bool qricmp_10g_ull_is_icmp_server_enabled(const qricmp_10g_ull* driver) {
    // The ICMP query of every stack kind answers true on a failed read.
    return bit_set(driver->core, server_enable, true);
}

int qricmp_10g_ull_enable_icmp_server(const qricmp_10g_ull* driver) {
    return write_field(driver->core, server_enable, 1);
}

int qricmp_10g_ull_disable_icmp_server(const qricmp_10g_ull* driver) {
    return write_field(driver->core, server_enable, 0);
}

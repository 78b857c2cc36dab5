#include "cores/qricmp_10g_ull/qricmp_10g_ull.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr uint16_t hardware_id = 504;
constexpr qorl_hw_register_description server_enable{0x14, 0, 1};

}  // namespace

qricmp_10g_ull* qricmp_10g_ull_create(qorl_hw_core* core) {
    if (core == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const qorl_hw_core_descriptor* descriptor = qorl_hw_core_get_descriptor(core);
    if (descriptor->hardware_id != hardware_id || descriptor->major != 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto* driver = static_cast<qricmp_10g_ull*>(std::calloc(1, sizeof(qricmp_10g_ull)));
    if (driver == nullptr) {
        return nullptr;
    }
    driver->core = core;
    return driver;
}

void qricmp_10g_ull_destroy(qricmp_10g_ull* driver) {
    std::free(driver);
}

uint8_t qricmp_10g_ull_get_major_version(const qricmp_10g_ull* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->major;
}

uint8_t qricmp_10g_ull_get_minor_version(const qricmp_10g_ull* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->minor;
}

uint16_t qricmp_10g_ull_get_revision(const qricmp_10g_ull* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->revision;
}

int qricmp_10g_ull_lock(const qricmp_10g_ull* driver) {
    return qorl_hw_core_lock(driver->core) != 0 ? -1 : 0;
}

int qricmp_10g_ull_try_lock(const qricmp_10g_ull* driver) {
    return qorl_hw_core_try_lock(driver->core) != 0 ? -1 : 0;
}

int qricmp_10g_ull_unlock(const qricmp_10g_ull* driver) {
    return qorl_hw_core_unlock(driver->core) != 0 ? -1 : 0;
}

int qricmp_10g_ull_reset(const qricmp_10g_ull* driver) {
    return qorl_hw_core_reset(driver->core) != 0 ? -1 : 0;
}

bool qricmp_10g_ull_is_icmp_server_enabled(const qricmp_10g_ull* driver) {
    uint64_t value = 0;
    // The ICMP query of every stack kind answers true on a failed read.
    if (qorl_hw_read(driver->core, &server_enable, &value) != 0) {
        return true;
    }
    return value != 0;
}

int qricmp_10g_ull_enable_icmp_server(const qricmp_10g_ull* driver) {
    return qorl_hw_write(driver->core, &server_enable, 1) != 0 ? -1 : 0;
}

int qricmp_10g_ull_disable_icmp_server(const qricmp_10g_ull* driver) {
    return qorl_hw_write(driver->core, &server_enable, 0) != 0 ? -1 : 0;
}

// Core descriptions (names and registers of core kinds), kept in memory. The
// XML reader is not there yet: from_xml fails with ENOSYS.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "api/api.h"

namespace {

struct description_data {
    std::string name;
    qorl_hw_core_descriptor descriptor{};
    std::vector<qorl_hw_named_register> registers;
};

}  // namespace

struct qorl_hw_core_description : qorl::hw::counted<qorl::hw::handle_kind::core_description> {
    description_data data;
};

struct qorl_hw_core_descriptions : qorl::hw::counted<qorl::hw::handle_kind::core_descriptions> {
    std::vector<description_data> list;
};

using qorl::hw::api_fault;
using qorl::hw::fail;

extern "C" {

qorl_hw_core_descriptions* qorl_hw_core_descriptions_from_scratch(void) {
    QORL_API_FAULT(nullptr);
    auto* set = new (std::nothrow) qorl_hw_core_descriptions();
    if (set == nullptr) {
        errno = ENOMEM;
    }
    return set;
}

qorl_hw_core_descriptions* qorl_hw_core_descriptions_from_xml(const char* path) {
    QORL_API_FAULT(nullptr);
    errno = path == nullptr ? EINVAL : ENOSYS;
    return nullptr;
}

qorl_hw_core_descriptions* qorl_hw_core_descriptions_merge(const qorl_hw_core_descriptions* set,
                                                           const qorl_hw_core_descriptions* other) {
    QORL_API_FAULT(nullptr);
    if (set == nullptr || other == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        auto* merged = new qorl_hw_core_descriptions();
        merged->list = set->list;
        merged->list.insert(merged->list.end(), other->list.begin(), other->list.end());
        return merged;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

int qorl_hw_core_descriptions_get_hardware_id(const qorl_hw_core_descriptions* set,
                                              const char* name, uint16_t* hardware_id) {
    QORL_API_FAULT(-1);
    if (set == nullptr || name == nullptr || hardware_id == nullptr) {
        return fail(EINVAL);
    }
    for (const auto& description : set->list) {
        if (description.name == name) {
            *hardware_id = description.descriptor.hardware_id;
            return 0;
        }
    }
    return fail(ESRCH);
}

qorl_hw_core_description* qorl_hw_core_descriptions_find_by_desc(
    const qorl_hw_core_descriptions* set, const qorl_hw_core_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    if (set == nullptr || descriptor == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // The same kind and major; the exact minor when there is one.
    const description_data* best = nullptr;
    for (const auto& description : set->list) {
        if (description.descriptor.hardware_id != descriptor->hardware_id ||
            description.descriptor.major != descriptor->major) {
            continue;
        }
        if (best == nullptr || description.descriptor.minor == descriptor->minor) {
            best = &description;
        }
    }
    if (best == nullptr) {
        errno = ESRCH;
        return nullptr;
    }
    try {
        auto* copy = new qorl_hw_core_description();
        copy->data = *best;
        return copy;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

void qorl_hw_core_descriptions_destroy(qorl_hw_core_descriptions* set) {
    delete set;
}

qorl_hw_core_description* qorl_hw_core_descr_new(const char* name,
                                                 const qorl_hw_core_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    if (name == nullptr || descriptor == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        auto* description = new qorl_hw_core_description();
        description->data.name = name;
        description->data.descriptor = *descriptor;
        return description;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

int qorl_hw_core_descr_get_name(const qorl_hw_core_description* description, char* buffer,
                                size_t size) {
    bool unterminated = false;
    if (int error = api_fault(__func__, &unterminated)) {
        return fail(error);
    }
    if (description == nullptr || buffer == nullptr || size == 0) {
        return fail(EINVAL);
    }
    const std::string& name = description->data.name;
    if (unterminated) {
        for (size_t i = 0; i < size; ++i) {
            buffer[i] = i < name.size() ? name[i] : '?';
        }
        return 0;
    }
    size_t length = std::min(name.size(), size - 1);
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    return name.size() < size ? 0 : fail(ERANGE);
}

int qorl_hw_core_descr_count_registers(const qorl_hw_core_description* description) {
    QORL_API_FAULT(-1);
    if (description == nullptr) {
        return fail(EINVAL);
    }
    return static_cast<int>(description->data.registers.size());
}

int qorl_hw_core_descr_get_all_registers(const qorl_hw_core_description* description,
                                         qorl_hw_named_register* registers, size_t capacity) {
    QORL_API_FAULT(-1);
    if (description == nullptr || (registers == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    const auto& list = description->data.registers;
    for (size_t i = 0; i < list.size() && i < capacity; ++i) {
        registers[i] = list[i];
    }
    return static_cast<int>(list.size());
}

int qorl_hw_core_descr_find_register(const qorl_hw_core_description* description, const char* name,
                                     qorl_hw_register_description* register_description) {
    QORL_API_FAULT(-1);
    if (description == nullptr || name == nullptr || register_description == nullptr) {
        return fail(EINVAL);
    }
    for (const auto& entry : description->data.registers) {
        if (std::strncmp(entry.name, name, QORL_HW_REGISTER_NAME_SIZE) == 0) {
            *register_description = entry.description;
            return 0;
        }
    }
    return fail(ESRCH);
}

void qorl_hw_core_descr_destroy(qorl_hw_core_description* description) {
    delete description;
}

}  // extern "C"

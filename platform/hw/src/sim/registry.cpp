/*
 * Keeps a process-wide, mutex-guarded list that maps hardware identifiers to model factories, and
 * reads typed parameters from a core's JSON configuration. Registration only stores the factory;
 * the first lookup of an identifier builds its models, and later lookups return the same
 * instances. The stack and single-model queries go through that lookup, so they may build models
 * too.
 */
#include "sim/registry.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

namespace qorl::sim {

namespace {

struct entry {
    uint16_t hardware_id;
    model_factory factory;
    std::unique_ptr<model> instance;
};

// Function-local so that models of other binaries (test programs) can
// register during their static initialisation, whatever the order.
struct registry {
    std::mutex mutex;
    // Growth may move the entries, but not the models they own on the heap, so pointers already
    // handed out stay valid.
    std::vector<entry> entries;
};

registry& the_registry() {
    static registry instance;
    return instance;
}

}  // namespace

bool register_model(uint16_t hardware_id, model_factory factory) {
    auto& r = the_registry();
    std::lock_guard guard(r.mutex);
    // Duplicates are kept: an identifier registered twice yields two models.
    r.entries.push_back({hardware_id, factory, nullptr});
    return true;
}

std::vector<model*> models_for(uint16_t hardware_id) {
    auto& r = the_registry();
    std::lock_guard guard(r.mutex);
    std::vector<model*> result;
    for (auto& e : r.entries) {
        if (e.hardware_id == hardware_id) {
            if (!e.instance) {
                // Runs with the mutex held, so a factory must not register or look up models
                // itself.
                e.instance = e.factory();
            }
            result.push_back(e.instance.get());
        }
    }
    return result;
}

// The first model in registration order with a stack other than none decides.
stack_kind stack_of(uint16_t hardware_id) {
    for (model* m : models_for(hardware_id)) {
        if (m->stack() != stack_kind::none) {
            return m->stack();
        }
    }
    return stack_kind::none;
}

model* find_model(uint16_t hardware_id) {
    auto models = models_for(hardware_id);
    return models.empty() ? nullptr : models.front();
}

uint64_t core_config::param(std::string_view name, uint64_t fallback) const {
    if (params == nullptr || !params->IsObject()) {
        return fallback;
    }
    auto it = params->FindMember(
        rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size())));
    if (it == params->MemberEnd()) {
        return fallback;
    }
    if (it->value.IsUint64()) {
        return it->value.GetUint64();
    }
    if (it->value.IsBool()) {
        return it->value.GetBool() ? 1 : 0;
    }
    if (it->value.IsString()) {
        const char* text = it->value.GetString();
        char* end = nullptr;
        errno = 0;
        // Base 0 takes the prefix into account: "0x10" gives 16, "010" gives 8. Trailing text, as
        // in "12k", or overflow gives the fallback.
        unsigned long long value = std::strtoull(text, &end, 0);
        if (errno == 0 && end != text && *end == '\0' && *text != '-') {
            return value;
        }
    }
    return fallback;
}

std::string core_config::param_text(std::string_view name, std::string_view fallback) const {
    if (params == nullptr || !params->IsObject()) {
        return std::string(fallback);
    }
    auto it = params->FindMember(
        rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size())));
    if (it == params->MemberEnd() || !it->value.IsString()) {
        return std::string(fallback);
    }
    // The explicit length keeps any NUL characters inside the JSON string.
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace qorl::sim

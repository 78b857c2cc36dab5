// Slots of a component object whose backend only hands each call on to a
// register driver kept in the object's driver member, and the making of such
// an object. A slot is taken as call_driver<accessor>: the object and slot
// types come from the slot it is stored in, the object writable or const.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "frame.h"
#include "qorl/hw/hw.h"

namespace qorl::cores {

// The driver type that an accessor takes first.
template <typename Function>
struct driver_parameter;
template <typename Result, typename Driver, typename... Arguments>
struct driver_parameter<Result (*)(Driver*, Arguments...)> {
    using type = Driver;
};

template <auto accessor, typename Object, typename... Arguments>
auto call_driver(Object* object, Arguments... arguments) {
    using Driver = typename driver_parameter<decltype(accessor)>::type;
    return accessor(static_cast<Driver*>(object->driver), arguments...);
}

template <auto destroy_driver, typename Object>
void destroy_with_driver(Object* object) {
    using Driver = typename driver_parameter<decltype(destroy_driver)>::type;
    destroy_driver(static_cast<Driver*>(object->driver));
    std::free(object);
}

// A zeroed object holding the driver that create_driver makes on core, its
// destroy slot set; NULL with the errno of the step that failed, nothing left
// allocated.
template <typename Object, auto create_driver, auto destroy_driver>
Object* create_with_driver(qorl_hw_core* core) {
    auto* object = static_cast<Object*>(std::calloc(1, sizeof(Object)));
    if (object == nullptr) {
        return nullptr;
    }
    auto* driver = create_driver(core);
    if (driver == nullptr) {
        return qorl::cores::release_failed(object);
    }
    object->driver = driver;
    object->destroy = destroy_with_driver<destroy_driver, Object>;
    return object;
}

// An object whose slots are the table that choose(driver) gives and whose
// driver create_driver makes on core; NULL with the errno of the step that
// failed, nothing left allocated. The table writes every slot, the destroy
// slot included (destroy_with_driver), and leaves the driver member empty.
template <auto create_driver, typename Choose>
auto* create_with_slots(qorl_hw_core* core, Choose&& choose) {
    using Driver = std::remove_pointer_t<decltype(create_driver(core))>;
    using Object = std::remove_cvref_t<decltype(choose(static_cast<const Driver*>(nullptr)))>;
    auto* object = static_cast<Object*>(std::calloc(1, sizeof(Object)));
    if (object == nullptr) {
        return object;
    }
    Driver* driver = create_driver(core);
    if (driver == nullptr) {
        return static_cast<Object*>(qorl::cores::release_failed(object));
    }
    *object = choose(driver);
    object->driver = driver;
    return object;
}

// The same for a backend with one table.
template <const auto& slots, auto create_driver>
auto* create_with_slots(qorl_hw_core* core) {
    return create_with_slots<create_driver>(core, [](const auto*) { return slots; });
}

// ---- A setting the host keeps for the core ----
// A core without a register for a setting (safe mode of a STD stack) has it
// kept by the host: a flag in front of the object in the same allocation,
// 0 when made, handed to the core by the slots that need it.
template <typename Object>
struct with_host_flag {
    uint8_t flag;
    Object object;
};

template <typename Object>
with_host_flag<Object>* whole_of(Object* object) {
    return reinterpret_cast<with_host_flag<Object>*>(reinterpret_cast<char*>(object) -
                                                     offsetof(with_host_flag<Object>, object));
}

template <typename Object>
uint8_t& host_flag(Object* object) {
    return whole_of(object)->flag;
}

template <auto destroy_driver, typename Object>
void destroy_with_host_flag(Object* object) {
    if (object == nullptr) {
        return;
    }
    using Driver = typename driver_parameter<decltype(destroy_driver)>::type;
    destroy_driver(static_cast<Driver*>(object->driver));
    std::free(whole_of(object));
}

// An object of slots with a host flag, its core the stack and its driver the
// one create_driver makes there; NULL with EINVAL for a NULL stack, else with
// the errno of the step that failed, nothing left allocated. The slots'
// destroy is destroy_with_host_flag.
template <const auto& slots, auto create_driver>
auto* create_with_host_flag(qorl_hw_core* stack) {
    using Object = std::remove_cvref_t<decltype(slots)>;
    if (stack == nullptr) {
        errno = EINVAL;
        return static_cast<Object*>(nullptr);
    }
    auto* whole =
        static_cast<with_host_flag<Object>*>(std::calloc(1, sizeof(with_host_flag<Object>)));
    if (whole == nullptr) {
        return static_cast<Object*>(nullptr);
    }
    auto* driver = create_driver(stack);
    if (driver == nullptr) {
        return static_cast<Object*>(qorl::cores::release_failed(whole));
    }
    whole->object = slots;
    whole->object.core = stack;
    whole->object.driver = driver;
    return &whole->object;
}

}  // namespace qorl::cores

// MMIO regions of an accelerator.
#include <memory>

#include "api/api.h"

using namespace qorl::hw;

extern "C" {

// The size is taken from the backend's accelerator table at the time of the call. It counts every
// region, so it is a sufficient capacity for either enumerate function below.
ssize_t qorl_hw_accelerator_count_mmios(qorl_hw_accelerator* accelerator) {
    return on_handle(__func__, accelerator, [&] {
        return static_cast<ssize_t>(
            accelerator->backend->accelerators()[accelerator->index].mmios.size());
    });
}

namespace {

// Common body of the two public enumerate functions. The caller passes its own __func__, so that
// on_handle gets the public name and not this helper's. The result is the number of descriptors
// stored, not the number of matches: with five matches and a capacity of 2 it is 2. Each stored
// descriptor belongs to the caller, who gives it back through qorl_hw_mmio_put_descriptor.
ssize_t enumerate_mmios(const char* function, qorl_hw_accelerator* accelerator,
                        const qorl_hw_filter* filter, const qorl_hw_mmio_descriptor** buffer,
                        size_t capacity) {
    // A null buffer passes the condition when capacity is 0; the loop then never runs and the
    // result is 0.
    return on_handle(
        function, accelerator, [&] { return buffer != nullptr || capacity == 0; },
        [&] {
            const auto& mmios = accelerator->backend->accelerators()[accelerator->index].mmios;
            size_t filled = 0;
            // m is the position in the accelerator's list and filled the next free slot of the
            // buffer; they part as soon as the filter skips a region. If regions 1 and 3 of four
            // match, buffer[0] gets index 1, buffer[1] gets index 3, and the result is 2.
            for (size_t m = 0; m < mmios.size() && filled < capacity; ++m) {
                if (!matches(filter, static_cast<uint32_t>(m), mmios[m].name)) {
                    continue;
                }
                // Owned here until every field is set, so an exception while filling it does not
                // leak it; release() then hands it to the caller.
                auto descriptor = std::make_unique<qorl_hw_mmio_descriptor>();
                descriptor->backend = accelerator->backend;
                descriptor->accelerator = accelerator->index;
                descriptor->index = static_cast<int>(m);
                // The index property is the position in the full list, so it stays the same
                // whatever filter was used.
                descriptor->properties = {mmios[m].name, static_cast<uint32_t>(m), mmios[m].uid};
                buffer[filled++] = descriptor.release();
            }
            return static_cast<ssize_t>(filled);
        });
}

}  // namespace

ssize_t qorl_hw_accelerator_enumerate_mmios(qorl_hw_accelerator* accelerator,
                                            const qorl_hw_filter* filter,
                                            const qorl_hw_mmio_descriptor** buffer,
                                            size_t capacity) {
    return enumerate_mmios(__func__, accelerator, filter, buffer, capacity);
}

ssize_t qorl_hw_accelerator_enumerate_all_mmios(qorl_hw_accelerator* accelerator,
                                                const qorl_hw_mmio_descriptor** buffer,
                                                size_t capacity) {
    return enumerate_mmios(__func__, accelerator, nullptr, buffer, capacity);
}

void qorl_hw_mmio_put_descriptor(const qorl_hw_mmio_descriptor* descriptor) {
    delete descriptor;
}

// The result points into the descriptor and dies with it: copy what is needed before putting the
// descriptor back.
const qorl_hw_properties* qorl_hw_mmio_descriptor_get_properties(
    const qorl_hw_mmio_descriptor* descriptor) {
    return on_handle(__func__, descriptor, [&] { return &descriptor->properties; });
}

// The handle takes over the backend, accelerator and index and keeps no pointer to the descriptor,
// which may be put back while the handle is in use.
qorl_hw_mmio* qorl_hw_mmio_create(const qorl_hw_mmio_descriptor* descriptor) {
    return on_handle(__func__, descriptor, [&] {
        auto* mmio = new qorl_hw_mmio();
        mmio->backend = descriptor->backend;
        mmio->accelerator = descriptor->accelerator;
        mmio->index = descriptor->index;
        return mmio;
    });
}

void qorl_hw_mmio_destroy(qorl_hw_mmio* mmio) {
    delete mmio;
}

// Builds a new descriptor on each call from the handle's position, so the caller must put back
// each one, and it may outlive the handle.
const qorl_hw_mmio_descriptor* qorl_hw_mmio_get_descriptor(qorl_hw_mmio* mmio) {
    return on_handle(__func__, mmio, [&] {
        const auto& info = mmio->backend->accelerators()[mmio->accelerator].mmios[mmio->index];
        auto* descriptor = new qorl_hw_mmio_descriptor();
        descriptor->backend = mmio->backend;
        descriptor->accelerator = mmio->accelerator;
        descriptor->index = mmio->index;
        descriptor->properties = {info.name, static_cast<uint32_t>(mmio->index), info.uid};
        return descriptor;
    });
}

}  // extern "C"

// The register engine: fields of a core's image or of its pages, reads and
// writes through the models, resets, and the test hooks that bypass them.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "errors.h"
#include "sim/context.h"
#include "sim/state.h"

namespace qorl::sim {

using hw::fail;
using hw::fits;

uint32_t card::selected(const core_rt& rt, size_t block) {
    const auto& select = rt.blocks[block].block.select;
    uint64_t raw = 0;
    std::memcpy(&raw, at(rt.regs_offset + select.address), (select.low + select.width + 7u) / 8u);
    uint64_t page = (raw >> select.low) & mask_of(select.width);
    return page > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(page);
}

uint8_t* card::byte(const core_rt& rt, uint64_t address, int block, uint32_t page,
                    uint8_t& scratch) {
    for (size_t b = 0; b < rt.blocks.size(); ++b) {
        const auto& blk = rt.blocks[b];
        for (size_t w = 0; w < blk.block.windows.size(); ++w) {
            const auto& [first, last] = blk.block.windows[w];
            if (address < first || address > last) {
                continue;
            }
            uint32_t p = static_cast<int>(b) == block ? page : selected(rt, b);
            if (p >= blk.pages) {
                scratch = 0;
                return &scratch;  // no such page: reads 0, writes vanish
            }
            return at(blk.pages_offset + p * blk.page_bytes + blk.window_offsets[w] +
                      (address - first));
        }
    }
    return at(rt.regs_offset + address);
}

uint64_t card::field_get(int core, const qorl_hw_register_description& field, int block,
                         uint32_t page) {
    const auto& rt = cores_[core];
    if (!valid_field(field, rt.size)) {
        return 0;
    }
    unsigned bytes = (field.low + field.width + 7u) / 8u;
    uint64_t raw = 0;
    if (rt.blocks.empty()) {
        std::memcpy(&raw, at(rt.regs_offset + field.address), bytes);
    } else {
        for (unsigned i = 0; i < bytes; ++i) {
            uint8_t scratch = 0;
            raw |= uint64_t{*byte(rt, field.address + i, block, page, scratch)} << (8 * i);
        }
    }
    return (raw >> field.low) & mask_of(field.width);
}

void card::field_set(int core, const qorl_hw_register_description& field, uint64_t value, int block,
                     uint32_t page) {
    const auto& rt = cores_[core];
    if (!valid_field(field, rt.size)) {
        return;
    }
    unsigned bytes = (field.low + field.width + 7u) / 8u;
    uint64_t mask = mask_of(field.width) << field.low;
    uint64_t bits = (value & mask_of(field.width)) << field.low;
    if (rt.blocks.empty()) {
        uint8_t* target = at(rt.regs_offset + field.address);
        uint64_t raw = 0;
        std::memcpy(&raw, target, bytes);
        raw = (raw & ~mask) | bits;
        std::memcpy(target, &raw, bytes);
        return;
    }
    for (unsigned i = 0; i < bytes; ++i) {
        uint8_t scratch = 0;
        uint8_t* target = byte(rt, field.address + i, block, page, scratch);
        uint8_t byte_mask = static_cast<uint8_t>(mask >> (8 * i));
        *target = static_cast<uint8_t>((*target & ~byte_mask) | ((bits >> (8 * i)) & byte_mask));
    }
}

// Strict mode: a field that no model of the core declares is a misreading of
// the map by the driver or by the model; say which access it was.
int card::refuse_strict(char kind, int core, const qorl_hw_register_description& field,
                        uint64_t value) {
    trace(kind, core, &field, value);
    std::fprintf(stderr, "qorl-hw: strict mode: core %s has no field 0x%" PRIx64 ":%u:%u (%s)\n",
                 board_->cores[core].id.c_str(), field.address, unsigned{field.low},
                 unsigned{field.width}, kind == 'r' ? "read" : "write");
    return fail(EFAULT);
}

int card::read(int core, const qorl_hw_register_description& field, uint64_t& value) {
    if (!check_field(core, field)) {
        return fail(EINVAL);
    }
    if (state_replaced()) {
        return fail(ESTALE);
    }
    before_access(core);
    group_guard guard(*this, core);
    if (!guard) {
        return -1;
    }
    if (!strict_allows(core, field)) {
        return refuse_strict('r', core, field, 0);
    }
    if (int error = take_fault(core, QORL_SIM_FAULT_READ, &field)) {
        return fail(error);
    }
    uint64_t result = field_get(core, field);
    for (auto& slot : cores_[core].slots) {
        if (auto live = slot.m->on_read(*slot.context, field)) {
            result = *live & mask_of(field.width);
            break;
        }
    }
    trace('R', core, &field, result);
    value = result;
    return 0;
}

int card::write(int core, const qorl_hw_register_description& field, uint64_t value) {
    if (!check_field(core, field)) {
        return fail(EINVAL);
    }
    if (state_replaced()) {
        return fail(ESTALE);
    }
    if (!fits(field, value)) {
        return fail(ERANGE);
    }
    before_access(core);
    group_guard guard(*this, core);
    if (!guard) {
        return -1;
    }
    if (!strict_allows(core, field)) {
        return refuse_strict('w', core, field, value);
    }
    if (int error = take_fault(core, QORL_SIM_FAULT_WRITE, &field)) {
        return fail(error);
    }
    field_set(core, field, value);
    access_failure = 0;
    for (auto& slot : cores_[core].slots) {
        slot.m->on_write(*slot.context, field, value);
    }
    apply_held_fields(core);
    trace('W', core, &field, value);
    if (int error = std::exchange(access_failure, 0)) {
        return fail(error);
    }
    return 0;
}

int card::reset_core(int core) {
    if (!check_core(core)) {
        return fail(EINVAL);
    }
    if (state_replaced()) {
        return fail(ESTALE);
    }
    before_access(core);
    group_guard guard(*this, core);
    if (!guard) {
        return -1;
    }
    if (int error = take_fault(core, QORL_SIM_FAULT_RESET, nullptr)) {
        return fail(error);
    }
    for (auto& slot : cores_[core].slots) {
        slot.m->on_reset(*slot.context);
    }
    trace('X', core, nullptr, 0);
    return 0;
}

int card::peek(int core, const qorl_hw_register_description& field, uint64_t& value) {
    if (!check_field(core, field)) {
        return fail(EINVAL);
    }
    group_guard guard(*this, core);
    if (!guard) {
        return -1;
    }
    value = field_get(core, field);
    return 0;
}

int card::poke(int core, const qorl_hw_register_description& field, uint64_t value) {
    if (!check_field(core, field)) {
        return fail(EINVAL);
    }
    if (!fits(field, value)) {
        return fail(ERANGE);
    }
    group_guard guard(*this, core);
    if (!guard) {
        return -1;
    }
    field_set(core, field, value);
    return 0;
}

int card::peek_page(int core, size_t block, uint32_t page,
                    const qorl_hw_register_description& field, uint64_t& value) {
    if (!check_page_field(core, block, field)) {
        return fail(EINVAL);
    }
    if (page >= cores_[core].blocks[block].pages) {
        return fail(ERANGE);
    }
    group_guard guard(*this, core);
    if (!guard) {
        return -1;
    }
    value = field_get(core, field, static_cast<int>(block), page);
    return 0;
}

int card::poke_page(int core, size_t block, uint32_t page,
                    const qorl_hw_register_description& field, uint64_t value) {
    if (!check_page_field(core, block, field)) {
        return fail(EINVAL);
    }
    if (page >= cores_[core].blocks[block].pages || !fits(field, value)) {
        return fail(ERANGE);
    }
    group_guard guard(*this, core);
    if (!guard) {
        return -1;
    }
    field_set(core, field, value, static_cast<int>(block), page);
    return 0;
}

void card::check_reach(int core) const {
    if (!strict_ || (held.owner == this && (held.all || held.group == group_of_[core]))) {
        return;
    }
    std::fprintf(stderr,
                 "qorl-hw: strict mode: a model touched core %s beyond the cores its reach "
                 "declares (model::reaches)\n",
                 board_->cores[core].id.c_str());
    std::abort();
}

}  // namespace qorl::sim

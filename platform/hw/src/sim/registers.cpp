// The card's register entry points: reads and writes through the models,
// resets, and the test hooks that bypass them. The fields themselves, of a
// core's image or of its pages, are the register engine's (register_engine.h).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "errors.h"
#include "sim/model_context.h"
#include "sim/state.h"

namespace qorl::sim {

using hw::fail;
using hw::fits;

// Strict mode: a field that no model of the core declares is a misreading of
// the map by the driver or by the model; say which access it was.
int card::refuse_strict(char kind, int core, const qorl_hw_register_description& field,
                        uint64_t value) {
    // Traced in lower case, where an access that was carried out has 'R' or 'W'.
    trace_file_.access(kind, board_->cores[core].id, &field, value);
    std::fprintf(stderr, "qorl-hw: strict mode: core %s has no field 0x%" PRIx64 ":%u:%u (%s)\n",
                 board_->cores[core].id.c_str(), field.address, unsigned{field.low},
                 unsigned{field.width}, kind == 'r' ? "read" : "write");
    // Callers come here before they look for a fault or change the image, so a refused access uses
    // up no fault and leaves the registers as they were.
    return fail(EFAULT);
}

// Gathers what a read needs of each core into one flat record. The cores' layout, models and
// groups must be settled first: the records are copies and do not follow later changes. Until this
// has run, access_ is empty and read refuses every core.
void card::index_accesses() {
    access_.resize(cores_.size());
    for (size_t c = 0; c < cores_.size(); ++c) {
        const int core = static_cast<int>(c);
        regs_.index_windows(core);
        const auto& registers = regs_.map(core);
        bool answered = false;
        for (const auto& slot : cores_[c].slots) {
            // One answering model is enough to keep the whole core off the path without a lock.
            answered = answered || slot.m->answers_reads();
        }
        // The last entry finds the group's lock: it lies in the state of the core whose index is
        // the group's number.
        access_[c] = {registers.regs_offset,
                      registers.size,
                      cores_[c].state_offset,
                      groups_.of(core),
                      !registers.blocks.empty(),
                      answered,
                      cores_[groups_.of(core)].state_offset};
    }
}

// A read of a core that no model answers, while no fault, trace or strict map
// asks for more, and no holder changed its group meanwhile: the common read,
// with no lock taken. Whether it could be.
bool card::read_unlocked(int core, const qorl_hw_register_description& field, uint64_t& value) {
    const access_record& at = access_[core];
    // Each of these needs the locked path: a model has to be asked, strict mode has to check its
    // map, or the access has to be traced.
    if (at.answered || regs_.strict() || trace_file_.is_open() || trace_capturing()) {
        return false;
    }
    const group_lock& group =
        reinterpret_cast<const core_state*>(view_.at(at.group_state_offset))->group;
    const uint64_t first = group.look();
    // An odd number means that a holder is at work, so the fields may be half changed. A fault
    // that is set also sends the read to the locked path, since using it up changes the state.
    if ((first & 1) != 0 ||
        __atomic_load_n(
            &reinterpret_cast<const core_state*>(view_.at(at.state_offset))->fault_count,
            __ATOMIC_RELAXED) != 0) {
        return false;
    }
    // Kept in a local until the group is known to be unchanged, as a holder may write while this
    // loads. Neither branch checks the field: read has done so.
    const uint64_t result =
        at.paged ? regs_.get_valid(core, field)
                 : register_engine::image_field(view_.at(at.regs_offset), at.size, field);
    // On failure value is untouched, and read starts over under the lock.
    if (!group.unchanged(first)) {
        return false;
    }
    value = result;
    return true;
}

int card::read(int core, const qorl_hw_register_description& field, uint64_t& value) {
    // A negative core becomes a huge number in the cast, so one comparison refuses both ends.
    if (static_cast<size_t>(core) >= access_.size()) {
        return fail(EINVAL);
    }
    const access_record& at = access_[core];
    if (!valid_field(field, at.size)) {
        return fail(EINVAL);
    }
    // One clock reading serves both the check for a replaced state file and before_access.
    const uint64_t coarse = state_file::coarse_us();
    if (file_.replaced_at(coarse)) {
        return fail(ESTALE);
    }
    before_access(core, coarse);
    if (read_unlocked(core, field, value)) {
        return 0;
    }
    group_guard guard(groups_, core);
    if (!guard) {
        return -1;
    }
    if (!regs_.allows(core, field)) {
        return refuse_strict('r', core, field, 0);
    }
    // A fault ends the read before a model is asked or a line traced, and leaves value as it was.
    if (int error =
            register_engine::take_fault(*reinterpret_cast<core_state*>(view_.at(at.state_offset)),
                                        QORL_SIM_FAULT_READ, &field)) {
        return fail(error);
    }
    uint64_t result = at.paged
                          ? regs_.get_valid(core, field)
                          : register_engine::image_field(view_.at(at.regs_offset), at.size, field);
    // The stored value stands unless a model answers. The first slot to answer wins and later ones
    // are not asked. Its answer is cut to the field: 0x1F for a field of 4 bits reads as 0xF.
    for (auto& slot : cores_[core].slots) {
        if (auto live = slot.m->on_read(*slot.context, field)) {
            // Ends the program in strict mode; otherwise the call returns and the answer is used.
            if (!slot.m->answers_reads()) {
                refuse_undeclared_answer(core);
            }
            result = *live & mask_of(field.width);
            break;
        }
    }
    trace_file_.access('R', board_->cores[core].id, &field, result);
    value = result;
    return 0;
}

int card::write(int core, const qorl_hw_register_description& field, uint64_t value) {
    if (!regs_.valid(core, field)) {
        return fail(EINVAL);
    }
    const uint64_t coarse = state_file::coarse_us();
    if (file_.replaced_at(coarse)) {
        return fail(ESTALE);
    }
    // A value too wide for the field is refused, not cut, before a fault is used up or a model
    // told.
    if (!fits(field, value)) {
        return fail(ERANGE);
    }
    before_access(core, coarse);
    group_guard guard(groups_, core);
    if (!guard) {
        return -1;
    }
    if (!regs_.allows(core, field)) {
        return refuse_strict('w', core, field, value);
    }
    // Taken before the image changes, so a write that fails this way stores nothing, reaches no
    // model and leaves no trace line.
    if (int error =
            register_engine::take_fault(*core_state_of(core), QORL_SIM_FAULT_WRITE, &field)) {
        return fail(error);
    }
    // Stored before the models are told, so that on_write finds the new value in the registers and
    // may change it again.
    regs_.set(core, field, value);
    // Cleared so that a failure left from earlier is not taken for one of this write.
    access_failure = 0;
    for (auto& slot : cores_[core].slots) {
        slot.m->on_write(*slot.context, field, value);
    }
    // Must follow the models: a held field then keeps its value against both this write and what
    // on_write changed.
    regs_.apply_held_fields(*core_state_of(core), core);
    trace_file_.access('W', board_->cores[core].id, &field, value);
    // A failure raised during the write is reported only now: the value stays stored and the trace
    // line written. The exchange leaves nothing for the next access.
    if (int error = std::exchange(access_failure, 0)) {
        return fail(error);
    }
    return 0;
}

int card::reset_core(int core) {
    if (!regs_.valid(core)) {
        return fail(EINVAL);
    }
    const uint64_t coarse = state_file::coarse_us();
    if (file_.replaced_at(coarse)) {
        return fail(ESTALE);
    }
    before_access(core, coarse);
    group_guard guard(groups_, core);
    if (!guard) {
        return -1;
    }
    // No field is given, so a reset fault applies whatever field it was set with.
    if (int error =
            register_engine::take_fault(*core_state_of(core), QORL_SIM_FAULT_RESET, nullptr)) {
        return fail(error);
    }
    // The models do the resetting; nothing here clears the image, so what no on_reset touches
    // keeps its value.
    for (auto& slot : cores_[core].slots) {
        slot.m->on_reset(*slot.context);
    }
    trace_file_.access('X', board_->cores[core].id, nullptr, 0);
    return 0;
}

// Gives the stored value, not a model's live answer, and neither uses up faults nor leaves a
// trace. An address in a window is read from the selected page.
int card::peek(int core, const qorl_hw_register_description& field, uint64_t& value) {
    if (!regs_.valid(core, field)) {
        return fail(EINVAL);
    }
    group_guard guard(groups_, core);
    if (!guard) {
        return -1;
    }
    value = regs_.get(core, field);
    return 0;
}

// Models are not told, and held fields are not set again here, so a poke over one stands until a
// later write to the core.
int card::poke(int core, const qorl_hw_register_description& field, uint64_t value) {
    if (!regs_.valid(core, field)) {
        return fail(EINVAL);
    }
    if (!fits(field, value)) {
        return fail(ERANGE);
    }
    group_guard guard(groups_, core);
    if (!guard) {
        return -1;
    }
    regs_.set(core, field, value);
    return 0;
}

int card::peek_page(int core, size_t block, uint32_t page,
                    const qorl_hw_register_description& field, uint64_t& value) {
    if (!regs_.valid(core, block, field)) {
        return fail(EINVAL);
    }
    // Checked here because the engine reads a missing page as 0 and drops writes to it, which
    // would hide the wrong number from the caller.
    if (page >= regs_.map(core).blocks[block].pages) {
        return fail(ERANGE);
    }
    group_guard guard(groups_, core);
    if (!guard) {
        return -1;
    }
    // Reaches the page without touching the select register. The page counts only for addresses in
    // this block's windows; a field elsewhere comes from the image or another block's selected
    // page.
    value = regs_.get(core, field, static_cast<int>(block), page);
    return 0;
}

int card::poke_page(int core, size_t block, uint32_t page,
                    const qorl_hw_register_description& field, uint64_t value) {
    if (!regs_.valid(core, block, field)) {
        return fail(EINVAL);
    }
    // Both the page and the value must be in range, and either failing gives the same ERANGE.
    if (page >= regs_.map(core).blocks[block].pages || !fits(field, value)) {
        return fail(ERANGE);
    }
    group_guard guard(groups_, core);
    if (!guard) {
        return -1;
    }
    regs_.set(core, field, value, static_cast<int>(block), page);
    return 0;
}

namespace {

// Strict mode's end of a program whose model broke what it declares.
[[noreturn, gnu::cold]] void end_for_model(const char* before, const std::string& core,
                                           const char* after) {
    std::fprintf(stderr, "qorl-hw: strict mode: %s%s%s\n", before, core.c_str(), after);
    std::abort();
}

}  // namespace

// Strict mode: the cores of a model that says it answers no read are read
// without their group's lock, which its answer would have needed.
void card::refuse_undeclared_answer(int core) const {
    if (regs_.strict()) {
        end_for_model("a model of core ", board_->cores[core].id,
                      " answered a read but says it answers none (model::answers_reads)");
    }
}

void card::check_reach(int core) const {
    // The lock held must be of this card's groups, and either cover them all or be the one of this
    // core. With group 2 alone held, a model may touch the cores of group 2 and no others. Outside
    // strict mode nothing is checked.
    if (regs_.strict() &&
        (held.owner != &groups_ || (!held.all && held.group != groups_.of(core)))) {
        end_for_model("a model touched core ", board_->cores[core].id,
                      " beyond the cores its reach declares (model::reaches)");
    }
}

}  // namespace qorl::sim

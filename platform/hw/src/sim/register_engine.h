// The register engine: each core's register image and the pages of its
// paged blocks in the shared state, the select registers that choose the
// page a window shows, strict mode's maps, and the fault tables that tests
// fill (in each core's state). It works on the card's state, with the core's group locked by the
// caller; the card's entry points (registers.cpp) add the locks, the models' hooks and the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "qorl/hw/hw.h"
#include "sim/field_bytes.h"
#include "sim/model.h"
#include "sim/state_view.h"

namespace qorl::sim {

struct core_state;

class register_engine {
  public:
    using field = qorl_hw_register_description;

    explicit register_engine(const state_view& state) : state_(state) {}

    // A paged block of a core and where its pages lie.
    struct block {
        paged_block paging;
        uint64_t pages_offset = 0;
        uint64_t page_bytes = 0;
        uint32_t pages = 0;
        std::vector<uint64_t> window_offsets;
    };
    // Addresses first..last that a window of a block shows, at offset (of
    // first) in each of its pages: the windows of all blocks, disjoint, in
    // address order, where windows overlap the earlier block's or window's.
    struct span {
        uint64_t first = 0;
        uint64_t last = 0;
        uint64_t offset = 0;
        uint32_t block = 0;
    };
    // A core's registers: its image, its blocks (those of all its models,
    // in turn) and, in strict mode, the fields its models declare, sorted
    // (accesses to other fields fail; off, or no map declared: empty).
    struct core_map {
        uint64_t regs_offset = 0;
        uint64_t size = 0;
        std::vector<block> blocks;
        std::vector<field> strict_map;
        std::vector<span> spans;  // made by index_windows
    };

    // ---- The layout, made from the description ----
    void set_cores(size_t count) { maps_.resize(count); }
    core_map& map(int core) { return maps_[core]; }
    const core_map& map(int core) const { return maps_[core]; }
    // Once a core's blocks are all laid out.
    void index_windows(int core);
    void set_strict(bool on) { strict_ = on; }
    bool strict() const { return strict_; }

    // An existing core and a field inside its map (and an existing block).
    bool valid(int core) const { return core >= 0 && static_cast<size_t>(core) < maps_.size(); }
    bool valid(int core, const field& f) const {
        return valid(core) && valid_field(f, maps_[core].size);
    }
    bool valid(int core, size_t block, const field&) const;
    // Strict mode: whether the field is one that the core's models declare.
    bool allows(int core, const field& f) const {
        return maps_[core].strict_map.empty() || declared(maps_[core], f);
    }

    // ---- Fields, in the state ----
    // Of the image, or of a block's page (block -1: the pages selected).
    uint64_t get(int core, const field& f, int block = -1, uint32_t page = 0) const {
        return valid_field(f, maps_[core].size) ? get_valid(core, f, block, page) : 0;
    }
    // The same, of a field that valid(core, field) accepts.
    uint64_t get_valid(int core, const field& f, int block = -1, uint32_t page = 0) const {
        const auto& rt = maps_[core];
        if (!rt.blocks.empty()) {
            return get_paged(rt, f, block, page);
        }
        return image_field(state_.at(rt.regs_offset), rt.size, f);
    }
    // A field of an image of size bytes (one that valid_field accepts).
    static uint64_t image_field(const uint8_t* image, uint64_t size, const field& f) {
        const uint8_t* at = image + f.address;
        uint64_t raw = 0;
        // The double word at the field, in one load, while it lies inside the
        // image (the bytes beyond the field are masked off).
        if (size - f.address >= 8) {
            std::memcpy(&raw, at, 8);
        } else {
            std::memcpy(&raw, at, field_bytes(f));
        }
        return (raw >> f.low) & mask_of(f.width);
    }
    void set(int core, const field&, uint64_t value, int block = -1, uint32_t page = 0) const;
    // The page the block's select register names.
    uint32_t selected(int core, size_t block) const;
    // Where addresses first..last of a block lie in each of its pages
    // (core_context::page_fields), when one span of the block holds them.
    std::optional<core_context::page_run> page_fields(int core, size_t block, uint64_t first,
                                                      uint64_t last) const;

    // ---- Faults, in the core's state ----
    // 0, or the errno of a fault of that kind that applies (consumed).
    static int take_fault(core_state&, int kind, const field*);  // state.h
    // Sets again the fields that a fault holds.
    void apply_held_fields(core_state&, int core) const;  // state.h

    // The order of strict mode's maps.
    static bool field_less(const field&, const field&);

  private:
    // The same, with faults set on the core.
    static int take_set_fault(core_state&, int kind, const field*);
    void apply_set_held_fields(core_state&, int core) const;
    static bool declared(const core_map&, const field&);
    uint64_t get_paged(const core_map&, const field&, int block, uint32_t page) const;
    uint32_t selected_in(const core_map&, size_t block) const;
    uint8_t* byte(const core_map&, uint64_t address, int block, uint32_t page,
                  uint8_t& scratch) const;
    // Where a field's bytes lie when all in one place: the image or one
    // window of one page; nullptr (and none set) for a page beyond the
    // block's count, nullptr (none clear) for a field across places.
    uint8_t* place(const core_map&, uint64_t address, unsigned bytes, int block, uint32_t page,
                   bool& none) const;

    const state_view& state_;
    std::vector<core_map> maps_;
    bool strict_ = false;
};

}  // namespace qorl::sim

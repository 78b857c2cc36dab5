/*
 * Turns a register field into the bytes that hold it, in a core's image or in a page of a paged
 * block, and reads or writes it there. index_windows cuts the blocks' windows into sorted,
 * disjoint spans, which place searches to find a field that lies whole in one place; a field that
 * straddles places is handled a byte at a time through byte. Which page a window shows is read
 * afresh from the select register in the image on each access. Spans must be made after the blocks
 * are laid out and before a paged access, or place takes window addresses for the image.
 */
#include "sim/register_engine.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "sim/board.h"
#include "sim/field_bytes.h"
#include "sim/state.h"

namespace qorl::sim {

bool register_engine::valid(int core, size_t block, const field& f) const {
    // The core is checked first, which keeps maps_[core] in range for the block check.
    return valid(core, f) && block < maps_[core].blocks.size();
}

// The match is exact in address, low and width: a declared field at 0x10 of 8 bits does not allow
// one of 4 bits there. The search relies on strict_map being sorted by field_less.
bool register_engine::declared(const core_map& rt, const field& f) {
    return std::binary_search(rt.strict_map.begin(), rt.strict_map.end(), f, field_less);
}

bool register_engine::field_less(const field& a, const field& b) {
    return std::tie(a.address, a.low, a.width) < std::tie(b.address, b.low, b.width);
}

uint32_t register_engine::selected(int core, size_t block) const {
    return selected_in(maps_[core], block);
}

// Reads the image directly and not through get_paged, so that finding a page never needs another
// page to be found first. The number may lie beyond the block's pages; callers compare it with the
// count.
uint32_t register_engine::selected_in(const core_map& rt, size_t block) const {
    const uint64_t page =
        image_field(state_.at(rt.regs_offset), rt.size, rt.blocks[block].paging.select);
    // Clamped, not cut: 0x100000002 cut to 32 bits would name page 2.
    return page > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(page);
}

// Windows 0x100..0x1ff of block 0 and 0x180..0x27f of block 1 give the edges 0x100, 0x180, 0x200
// and 0x280. The first two pieces fall to block 0 and join into one span; the third, 0x200..0x27f,
// falls to block 1, 0x80 into its window.
void register_engine::index_windows(int core) {
    auto& rt = maps_[core];
    rt.spans.clear();
    // The windows' edges cut the addresses into pieces, each shown by the
    // first window that holds it (as a lookup byte by byte finds it).
    std::vector<uint64_t> edges;
    for (const auto& blk : rt.blocks) {
        for (const auto& [first, last] : blk.paging.windows) {
            edges.push_back(first);
            edges.push_back(last + 1);
        }
    }
    std::sort(edges.begin(), edges.end());
    // Windows that adjoin share an edge; kept twice, it would make a piece that ends before it
    // starts.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (size_t e = 0; e + 1 < edges.size(); ++e) {
        const uint64_t from = edges[e];
        const uint64_t to = edges[e + 1] - 1;
        bool found = false;
        for (size_t b = 0; b < rt.blocks.size() && !found; ++b) {
            const auto& blk = rt.blocks[b];
            for (size_t w = 0; w < blk.paging.windows.size() && !found; ++w) {
                const auto& [first, last] = blk.paging.windows[w];
                // Testing the piece's start is enough, since no window begins or ends inside a
                // piece.
                if (from < first || from > last) {
                    continue;
                }
                found = true;
                const uint64_t offset = blk.window_offsets[w] + (from - first);
                auto& spans = rt.spans;
                // Joining matters to place and page_fields, which both refuse a range that crosses
                // from one span into the next.
                if (!spans.empty() && spans.back().block == b && spans.back().last + 1 == from &&
                    spans.back().offset + (from - spans.back().first) == offset) {
                    spans.back().last = to;  // goes on in the same bytes of the page
                } else {
                    spans.push_back({from, to, offset, static_cast<uint32_t>(b)});
                }
            }
        }
    }
}

uint8_t* register_engine::place(const core_map& rt, uint64_t address, unsigned bytes, int block,
                                uint32_t page, bool& none) const {
    // The last byte's address, inclusive like the spans' own ends.
    const uint64_t end = address + bytes - 1;
    for (const span& s : rt.spans) {
        if (end < s.first) {
            break;  // before this window, and so before every later one
        }
        if (address > s.last) {
            continue;
        }
        if (address < s.first || end > s.last) {
            return nullptr;  // across the image and a window, or windows
        }
        const auto& blk = rt.blocks[s.block];
        // The page given counts for its own block only; a window of another block shows its
        // selected page. With block -1 no block matches, so each uses its select register.
        const uint32_t p = static_cast<int>(s.block) == block ? page : selected_in(rt, s.block);
        if (p >= blk.pages) {
            none = true;
            return nullptr;
        }
        return state_.at(blk.pages_offset + p * blk.page_bytes + s.offset + (address - s.first));
    }
    // No span touches the field, so it lies in the image.
    return state_.at(rt.regs_offset + address);
}

// Gives the place in page 0, the step between pages and their number, so a caller can go through a
// field's copies without a lookup for each page. The select register plays no part.
std::optional<core_context::page_run> register_engine::page_fields(int core, size_t block,
                                                                   uint64_t first,
                                                                   uint64_t last) const {
    const auto& rt = maps_[core];
    if (block >= rt.blocks.size() || first > last || last >= rt.size) {
        return std::nullopt;
    }
    for (const span& s : rt.spans) {
        if (first > s.last) {
            continue;
        }
        // The first span that reaches first holds all the range, or the
        // range crosses into the image, another window or another block.
        if (first < s.first || last > s.last || s.block != block) {
            return std::nullopt;
        }
        const auto& blk = rt.blocks[block];
        return core_context::page_run{state_.at(blk.pages_offset + s.offset + (first - s.first)),
                                      blk.page_bytes, blk.pages};
    }
    return std::nullopt;
}

// Goes through blocks and windows in the order index_windows gives them precedence, so both find
// the same byte where windows overlap.
uint8_t* register_engine::byte(const core_map& rt, uint64_t address, int block, uint32_t page,
                               uint8_t& scratch) const {
    for (size_t b = 0; b < rt.blocks.size(); ++b) {
        const auto& blk = rt.blocks[b];
        for (size_t w = 0; w < blk.paging.windows.size(); ++w) {
            const auto& [first, last] = blk.paging.windows[w];
            if (address < first || address > last) {
                continue;
            }
            uint32_t p = static_cast<int>(b) == block ? page : selected_in(rt, b);
            if (p >= blk.pages) {
                // Cleared at each call, so a value written to a missing page is not read back.
                scratch = 0;
                return &scratch;  // no such page: reads 0, writes vanish
            }
            return state_.at(blk.pages_offset + p * blk.page_bytes + blk.window_offsets[w] +
                             (address - first));
        }
    }
    return state_.at(rt.regs_offset + address);
}

uint64_t register_engine::get_paged(const core_map& rt, const field& f, int block,
                                    uint32_t page) const {
    const unsigned bytes = field_bytes(f);
    uint64_t raw = 0;
    bool none = false;
    if (const uint8_t* at = place(rt, f.address, bytes, block, page, none)) {
        return read_field(at, f);
    }
    if (none) {
        return 0;
    }
    // The field straddles places, so its bytes are gathered lowest first. With low 4 and width 8,
    // bytes 0xA0 and 0x05 make 0x5A0, and the value is 0x5A.
    for (unsigned i = 0; i < bytes; ++i) {
        uint8_t scratch = 0;
        raw |= uint64_t{*byte(rt, f.address + i, block, page, scratch)} << (8 * i);
    }
    return (raw >> f.low) & mask_of(f.width);
}

// A field outside the map is ignored without an error, so callers that must report one check valid
// first. Bits around the field in its bytes are kept, which takes a read and a write back: the
// group's lock keeps another writer from coming between.
void register_engine::set(int core, const field& f, uint64_t value, int block,
                          uint32_t page) const {
    const auto& rt = maps_[core];
    if (!valid_field(f, rt.size)) {
        return;
    }
    const unsigned bytes = field_bytes(f);
    bool none = false;
    uint8_t* whole = rt.blocks.empty() ? state_.at(rt.regs_offset + f.address)
                                       : place(rt, f.address, bytes, block, page, none);
    if (whole != nullptr) {
        write_field(whole, f, value);
        return;
    }
    if (none) {
        return;  // no such page: the write vanishes
    }
    const uint64_t mask = mask_of(f.width) << f.low;
    const uint64_t bits = (value & mask_of(f.width)) << f.low;
    for (unsigned i = 0; i < bytes; ++i) {
        uint8_t scratch = 0;
        uint8_t* target = byte(rt, f.address + i, block, page, scratch);
        // This byte's share of the field. For low 4 and width 8 the mask is 0xFF0, so the first
        // byte changes in its high four bits and the second in its low four.
        uint8_t byte_mask = static_cast<uint8_t>(mask >> (8 * i));
        *target = static_cast<uint8_t>((*target & ~byte_mask) | ((bits >> (8 * i)) & byte_mask));
    }
}

// The first matching slot in table order is used, and one slot at most for a call. A count of 2
// fails two accesses and then frees the slot; a count of 0 is never used up.
int register_engine::take_set_fault(core_state& state, int kind, const field* f) {
    for (auto& slot : state.faults) {
        if (slot.used == 0 || slot.fault.kind != kind) {
            continue;
        }
        // An overlap is enough, so a fault on one field also hits a wider field that covers it.
        // Without a field, as for a reset, the kind alone decides.
        if (f != nullptr && !overlaps(*f, slot.fault.field)) {
            continue;
        }
        int error = slot.fault.error;
        if (slot.fault.count > 0 && --slot.fault.count == 0) {
            slot.used = 0;
            // Atomic because card::read_unlocked loads the count without the group's lock.
            __atomic_fetch_sub(&state.fault_count, 1u, __ATOMIC_RELAXED);
        }
        return error;
    }
    return 0;
}

// Each held field is written to the page its window shows now. One call uses up one of the slot's
// count, whichever field the access was to.
void register_engine::apply_set_held_fields(core_state& state, int core) const {
    for (auto& slot : state.faults) {
        if (slot.used == 0 || slot.fault.kind != QORL_SIM_FAULT_HOLD_FIELD) {
            continue;
        }
        set(core, slot.fault.field, slot.fault.value);
        if (slot.fault.count > 0 && --slot.fault.count == 0) {
            slot.used = 0;
            __atomic_fetch_sub(&state.fault_count, 1u, __ATOMIC_RELAXED);
        }
    }
}

}  // namespace qorl::sim

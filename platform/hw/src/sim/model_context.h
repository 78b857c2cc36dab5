// What a model sees of its core: fields, pages, its area, the other cores
// and the streams, all through the card.
#pragma once

#include <atomic>

#include "sim/state.h"

namespace qorl::sim {

class model_context final : public core_context {
  public:
    model_context(card& owner, int core, int slot) : card_(owner), core_(core), slot_(slot) {}

    const core_config& config() const override { return card_.board_->configs[core_]; }
    uint64_t get(const qorl_hw_register_description& field) const override {
        reach();
        return card_.regs_.get(core_, field);
    }
    void set(const qorl_hw_register_description& field, uint64_t value) override {
        reach();
        card_.regs_.set(core_, field, value);
    }
    uint64_t get_page(size_t block, uint32_t page,
                      const qorl_hw_register_description& field) const override {
        reach();
        int global = global_block(block);
        return global < 0 ? 0 : card_.regs_.get(core_, field, global, page);
    }
    void set_page(size_t block, uint32_t page, const qorl_hw_register_description& field,
                  uint64_t value) override {
        reach();
        int global = global_block(block);
        if (global >= 0) {
            card_.regs_.set(core_, field, value, global, page);
        }
    }
    // Strict mode checks the reach of every access: none there.
    std::optional<page_run> page_fields(size_t block, uint64_t first,
                                        uint64_t last) const override {
        const int global = global_block(block);
        if (card_.regs_.strict() || global < 0) {
            return std::nullopt;
        }
        return card_.regs_.page_fields(core_, static_cast<size_t>(global), first, last);
    }
    uint32_t selected_page(size_t block) const override {
        reach();
        int global = global_block(block);
        return global < 0 ? 0 : card_.regs_.selected(core_, static_cast<size_t>(global));
    }
    void* area() override {
        reach();
        const model_slot* own = slot_ < 0 ? nullptr : &slot();
        return own == nullptr || own->area_size == 0 ? nullptr : card_.view_.at(own->area_offset);
    }
    size_t area_size() const override { return slot_ < 0 ? 0 : slot().area_size; }
    int reserve(const void* at, size_t size) override {
        const uint64_t offset = offset_in_area(at, size);
        return offset == 0 ? EINVAL : card_.file_.reserve(offset, size, card_.view_.size);
    }
    int read_sparse(const void* at, void* out, size_t size) override {
        const uint64_t offset = offset_in_area(at, size);
        return offset == 0 ? EINVAL : card_.file_.read(offset, out, size);
    }
    void fail_access(int error) override { access_failure = error; }

    std::vector<core_context*> cores_of_kind(uint16_t hardware_id) override {
        std::vector<core_context*> result;
        for (size_t c = 0; c < card_.cores_.size(); ++c) {
            if (card_.board_->cores[c].descriptor.hardware_id == hardware_id) {
                result.push_back(view_of(static_cast<int>(c)));
            }
        }
        return result;
    }
    // The board and its contexts stay as they are while the layout stands
    // (a layout made anew makes its contexts anew): looked up once.
    core_context* parent() override {
        core_context* known = parent_.load(std::memory_order_relaxed);
        if (known == this) {
            const int parent = card_.board_->cores[core_].parent;
            known = parent < 0 ? nullptr : view_of(parent);
            parent_.store(known, std::memory_order_relaxed);
        }
        return known;
    }
    std::vector<core_context*> children() override {
        std::vector<core_context*> result;
        for (int child : card_.board_->cores[core_].children) {
            result.push_back(view_of(child));
        }
        return result;
    }
    const std::vector<stream_ref>& streams() const override { return card_.cores_[core_].streams; }
    // A ring has a lock of its own: any core's model may fill it.
    bool push_a2c(const stream_ref& stream, const void* data, size_t size) override {
        ring_state* ring = a2c_ring(stream);
        if (ring == nullptr) {
            return false;
        }
        end_guard producer(ring->head);
        return producer &&
               card_.rings_.valid(ring,
                                  card_.board_->accelerators[accelerator()].a2c[stream.index].size,
                                  true, true) &&
               card_.rings_.push(ring, data, size);
    }
    size_t a2c_room(const stream_ref& stream) const override {
        ring_state* ring = a2c_ring(stream);
        if (ring == nullptr) {
            return 0;
        }
        uint64_t used = ring_used(ring);
        if (used > ring->capacity) {
            return 0;
        }
        uint64_t free = ring->capacity - used;
        return free > 4 ? static_cast<size_t>(free - 4) : 0;
    }
    // With the group locked: the rings' consumers, which drain under it, wait.
    size_t c2a_waiting(const waiting_match& match) const override {
        size_t found = 0;
        for (const stream_ref& stream : card_.cores_[core_].streams) {
            if (stream.a2c || stream.index >= card_.rings_.offsets(accelerator(), false).size()) {
                continue;
            }
            ring_state* ring = card_.ring(accelerator(), false, static_cast<int>(stream.index));
            uint64_t tail = __atomic_load_n(&ring->tail.position, __ATOMIC_ACQUIRE);
            const uint64_t head = __atomic_load_n(&ring->head.position, __ATOMIC_ACQUIRE);
            if (head - tail > ring->capacity) {
                continue;  // damaged: the drain says so
            }
            while (head - tail >= 4) {
                uint32_t length = 0;
                ring_read(ring, tail, &length, 4);
                if (length > head - tail - 4) {
                    break;
                }
                uint8_t first[16] = {};
                ring_read(ring, tail + 4, first, std::min<size_t>(length, sizeof first));
                if (match(stream, first, length)) {
                    ++found;
                }
                tail += 4 + length;
            }
        }
        return found;
    }
    uint64_t now_ms() const override { return sim::now_us() / 1000u; }
    uint64_t now_us() const override { return sim::now_us(); }
    void wake_at(uint64_t time_us) override { card_.ticks_.wake(core_, time_us); }
    pid_t card_process() const override { return card_.client_.card_process(); }
    bool in_card_process() const override { return card_.client_.is_card_process(); }
    bool hand_to_card(int fd, const void* note, size_t size) override {
        return slot_ >= 0 && card_.client_.hand_to_card(core_, slot_, fd, note, size);
    }
    void every_tick(std::function<work_result()> work) override {
        card_.ticks_.due().add(core_, std::move(work));
    }

  private:
    // Strict mode's check that the model keeps to its reach, a load while off.
    void reach() const {
        if (card_.regs_.strict()) {
            card_.check_reach(core_);
        }
    }
    // The slot, found once: the core's slots stay put once laid out (this
    // context is made before its slot takes its place, so not here).
    const model_slot& slot() const {
        const model_slot* known = slot_at_.load(std::memory_order_relaxed);
        if (known == nullptr) {
            known = &card_.cores_[core_].slots[slot_];
            slot_at_.store(known, std::memory_order_relaxed);
        }
        return *known;
    }
    // The state's offset of size bytes of this model's area from at; 0 when
    // they lie outside it.
    uint64_t offset_in_area(const void* at, size_t size) const {
        const auto* first = static_cast<const uint8_t*>(at);
        const uint8_t* area = slot_ < 0 ? nullptr : card_.view_.at(slot().area_offset);
        if (area == nullptr || first < area || size > slot().area_size ||
            static_cast<size_t>(first - area) > slot().area_size - size) {
            return 0;
        }
        return static_cast<uint64_t>(first - card_.view_.base);
    }
    int global_block(size_t block) const {
        if (slot_ < 0 || block >= slot().block_count) {
            return -1;
        }
        return static_cast<int>(slot().first_block + block);
    }
    int accelerator() const { return card_.board_->cores[core_].accelerator; }
    ring_state* a2c_ring(const stream_ref& stream) const {
        if (!stream.a2c) {
            return nullptr;
        }
        const auto& list = card_.rings_.offsets(accelerator(), true);
        if (stream.index >= list.size()) {
            return nullptr;
        }
        return card_.ring(accelerator(), true, static_cast<int>(stream.index));
    }
    // Another core as a model of the same kind sees it (its own area on a
    // sibling of its kind), else as the first model of that core.
    core_context* view_of(int other) {
        auto& rt = card_.cores_[other];
        bool same_kind = card_.board_->cores[other].descriptor.hardware_id ==
                         card_.board_->cores[core_].descriptor.hardware_id;
        if (same_kind && slot_ >= 0 && static_cast<size_t>(slot_) < rt.slots.size()) {
            return rt.slots[slot_].context.get();
        }
        if (!rt.slots.empty()) {
            return rt.slots.front().context.get();
        }
        return rt.bare.get();
    }

    card& card_;
    int core_;
    int slot_;
    mutable std::atomic<const model_slot*> slot_at_{nullptr};
    std::atomic<core_context*> parent_{this};  // this: not looked up yet
};

}  // namespace qorl::sim

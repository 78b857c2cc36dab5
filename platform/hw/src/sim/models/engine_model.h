// The hooks that the models of the TCP and UDP stacks forward to their
// engine (sim/tcp_engine.h, sim/udp_engine.h), written once.
//
// engine_model is the model of the core that holds the sessions (506, 59,
// 523, 60): it says where the engine's part of the core is (where) and adds
// its own work to a write (own_write) and its own requests (own_requests).
// Every such core serves its name through a register pair (fields.h).
// A STD core is its own stack and serves its streams too; a ULL session
// sub-core serves none, and the stack core above it forwards its streams
// with engine_stack_model.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sim/model.h"
#include "sim/models/fields.h"

namespace qorl::sim {

// The index/data register pair that serves a core's name.
struct name_registers {
    qorl_hw_register_description index;
    qorl_hw_register_description data;
};

template <class Engine>
class engine_model : public model {
  public:
    using layout = typename Engine::layout;

    explicit engine_model(name_registers name) : name_(name) {}

    void on_write(core_context& context, const qorl_hw_register_description& written,
                  uint64_t) final {
        own_write(context, written);
        if (overlaps(written, name_.index)) {
            show_name(context);
        }
        Engine::on_write(context, where(context.config()), written);
    }
    int on_c2a(core_context& context, const stream_ref& stream, const void* data,
               size_t size) final {
        return Engine::on_c2a(context, where(context.config()), stream, data, size);
    }
    void after_c2a(core_context& context) final {
        Engine::after_c2a(context, where(context.config()));
    }
    void tick(core_context& context) final { Engine::tick(context, where(context.config())); }
    void on_socket(core_context& context, int fd, const void* note, size_t size) final {
        Engine::on_socket(context, where(context.config()), fd, note, size);
    }
    std::vector<control_request> requests(const core_config& config) const final {
        std::vector<control_request> rows = own_requests(config);
        for (auto& row : Engine::requests(where(config))) {
            rows.push_back(std::move(row));
        }
        return rows;
    }

  protected:
    // The chunk of the name that the index names (at init too).
    void show_name(core_context& context) const {
        show_name_chunk(context, name_.index, name_.data);
    }

    virtual layout where(const core_config&) const = 0;
    // Before the engine's part of a write.
    virtual void own_write(core_context&, const qorl_hw_register_description&) {}
    // Listed before the engine's.
    virtual std::vector<control_request> own_requests(const core_config&) const { return {}; }

  private:
    name_registers name_;
};

// The stack core of a ULL stack (507, 524): its streams run the engine of
// its session sub-core.
template <class Engine>
class engine_stack_model : public model {
  public:
    engine_stack_model(uint16_t session_core, typename Engine::layout where)
        : session_core_(session_core), where_(where) {}

    int on_c2a(core_context& context, const stream_ref& stream, const void* data,
               size_t size) final {
        const std::vector<core_context*>& cores = session_cores(context);
        return cores.empty() ? 0 : Engine::on_c2a(*cores.front(), where_, stream, data, size);
    }
    void after_c2a(core_context& context) final {
        for (core_context* child : session_cores(context)) {
            Engine::after_c2a(*child, where_);
        }
    }

  private:
    // The session sub-cores below the stack core, found once a card (a
    // message asks for them): the board's cores stay while the card does.
    const std::vector<core_context*>& session_cores(core_context& context) const {
        struct found {
            std::vector<core_context*> cores;
        };
        found* memo = context.engine_memo<found>();
        if (memo == nullptr) {
            auto made = std::make_shared<found>();
            for (core_context* child : context.children()) {
                if (child->config().hardware_id == session_core_) {
                    made->cores.push_back(child);
                }
            }
            memo = &context.keep_engine_memo(std::move(made));
        }
        return memo->cores;
    }

    uint16_t session_core_;
    typename Engine::layout where_;
};

}  // namespace qorl::sim

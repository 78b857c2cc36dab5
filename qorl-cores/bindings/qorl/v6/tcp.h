// A hardware TCP stack, its sessions, its framing sink and its event
// context, for the programs that open sessions.
#pragma once

#include <qorl/cores_c/tcp.h>
#include <qorl/cores_c/tcp_data_stream.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "qorl/hw/v5/hw.h"
#include "qorl/hw/v5/result.h"
#include "qorl/v6/config_core.h"
#include "qorl/v6/data_stream.h"

namespace qorl::v6::tcp {

using session_state = qorl_tcp_state;

// A session of a stack; it keeps the stack handle (not the core) alive.
class session {
  public:
    session(std::shared_ptr<qorl_tcp> stack, qorl_tcp_session handle)
        : stack_(std::move(stack)), handle_(handle) {}

    qorl_tcp_session const* get() const { return &handle_; }
    std::uint16_t index() const { return handle_.index; }

    hw::v5::result<void> connect(qorl_ipv4_address const& peer, std::uint16_t peer_port,
                                 qorl_tcp_session_parameters const& parameters) const {
        return v6::detail::command(qorl_tcp_session_connect(get(), &peer, peer_port, &parameters));
    }
    hw::v5::result<void> listen(qorl_tcp_session_parameters const& parameters) const {
        return v6::detail::command(qorl_tcp_session_listen(get(), &parameters));
    }
    hw::v5::result<void> close() const {
        return v6::detail::command(qorl_tcp_session_close(get()));
    }
    hw::v5::result<void> reset() const {
        return v6::detail::command(qorl_tcp_session_reset(get()));
    }
    hw::v5::result<session_state> get_state() const {
        return v6::detail::fetch<session_state>(
            [&](session_state* state) { return qorl_tcp_session_get_state(get(), state); });
    }

  private:
    std::shared_ptr<qorl_tcp> stack_;
    qorl_tcp_session handle_;
};

// The stack core with a shared owner of its handle; copies share the handle.
class tcp {
  public:
    explicit tcp(hw::v5::core const& stack) : core_(stack), tcp_(create(core_)) {}

    qorl_tcp* get() const { return tcp_.get(); }
    hw::v5::core const& core() const { return core_; }

    hw::v5::result<session> get_session(unsigned short session_id) const {
        qorl_tcp_session handle{};
        if (qorl_tcp_get_session(get(), session_id, &handle) != 0) {
            return hw::v5::result<session>::failure();
        }
        return hw::v5::result<session>::success(session(tcp_, handle));
    }
    // A count that cannot be read throws with its errno.
    std::uint16_t get_session_count() const {
        return detail::count([this] { return qorl_tcp_get_session_count(get()); });
    }
    hw::v5::result<void> enable_safe_mode() const {
        return v6::detail::command(qorl_tcp_enable_safe_mode(get()));
    }
    hw::v5::result<void> disable_safe_mode() const {
        return v6::detail::command(qorl_tcp_disable_safe_mode(get()));
    }
    // Empty when the name cannot be read.
    std::string get_name() const {
        char buffer[256] = {};
        return qorl_tcp_get_name(get(), buffer, sizeof buffer) < 0 ? std::string()
                                                                   : std::string(buffer);
    }

  private:
    static std::shared_ptr<qorl_tcp> create(hw::v5::core const& stack) {
        qorl_tcp* handle = qorl_tcp_create(stack.get());
        if (handle == nullptr) {
            throw std::system_error(errno, std::generic_category(), "Failed to create tcp");
        }
        return std::shared_ptr<qorl_tcp>(handle, &qorl_tcp_destroy);
    }

    hw::v5::core core_;
    std::shared_ptr<qorl_tcp> tcp_;
};

// The TCP framing sink over a lower sink, which must outlive it.
inline hw::v5::result<data_stream::sink> create_sink(data_stream::sink& lower) {
    return data_stream::detail::make_sink(
        [&](qorl_data_stream_sink* record) { return qorl_tcp_create_sink(record, lower.get()); });
}

// What the event context calls: the program's three callables behind one
// base. A callable's exception must not unwind through the library's
// frames: the first is kept (later events of the same poll are dropped) and
// context::rethrow_if_failed raises it after the poll.
class abstract_wrapper {
  public:
    virtual ~abstract_wrapper() = default;
    virtual void call_on_state_change(std::uint32_t session_id, qorl_tcp_state state,
                                      const qorl_tcp_state_info* info) = 0;
    virtual void call_on_credit_change(std::uint32_t session_id, std::uint32_t credit) = 0;
    virtual void call_on_emi_error() = 0;

    static void on_state_change(std::uint32_t session_id, qorl_tcp_state state,
                                const qorl_tcp_state_info* info, void* opaque) noexcept {
        guarded(opaque,
                [&](abstract_wrapper& w) { w.call_on_state_change(session_id, state, info); });
    }
    static void on_credit_change(std::uint32_t session_id, std::uint32_t credit,
                                 void* opaque) noexcept {
        guarded(opaque, [&](abstract_wrapper& w) { w.call_on_credit_change(session_id, credit); });
    }
    static void on_emi_error(void* opaque) noexcept {
        guarded(opaque, [](abstract_wrapper& w) { w.call_on_emi_error(); });
    }

    void rethrow_if_failed() {
        if (failure_) {
            std::rethrow_exception(std::exchange(failure_, nullptr));
        }
    }

  private:
    template <typename Call>
    static void guarded(void* opaque, Call&& call) noexcept {
        auto& self = *static_cast<abstract_wrapper*>(opaque);
        if (self.failure_) {
            return;
        }
        try {
            call(self);
        } catch (...) {
            self.failure_ = std::current_exception();
        }
    }

    std::exception_ptr failure_;
};

template <typename OnState, typename OnCredit, typename OnEmiError>
class wrapper final : public abstract_wrapper {
  public:
    wrapper(OnState on_state, OnCredit on_credit, OnEmiError on_error)
        : on_state_(std::move(on_state)),
          on_credit_(std::move(on_credit)),
          on_error_(std::move(on_error)) {}

    void call_on_state_change(std::uint32_t session_id, qorl_tcp_state state,
                              const qorl_tcp_state_info* info) override {
        on_state_(session_id, state, info);
    }
    void call_on_credit_change(std::uint32_t session_id, std::uint32_t credit) override {
        on_credit_(session_id, credit);
    }
    void call_on_emi_error() override { on_error_(); }

  private:
    OnState on_state_;
    OnCredit on_credit_;
    OnEmiError on_error_;
};

// The event context over three callables; move only.
class context {
  public:
    template <typename OnState, typename OnCredit, typename OnEmiError>
    context(OnState on_state, OnCredit on_credit, OnEmiError on_error)
        : wrapper_(std::make_unique<wrapper<OnState, OnCredit, OnEmiError>>(
              std::move(on_state), std::move(on_credit), std::move(on_error))),
          context_(qorl_tcp_context_create(&abstract_wrapper::on_state_change,
                                           &abstract_wrapper::on_credit_change,
                                           &abstract_wrapper::on_emi_error, wrapper_.get())) {
        if (context_ == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "Failed to create TCP IO context");
        }
    }
    context(context&&) noexcept = default;
    context& operator=(context&&) noexcept = default;

    qorl_tcp_context* get() const { return context_.get(); }
    // Raises what a callback threw during the last poll.
    void rethrow_if_failed() const { wrapper_->rethrow_if_failed(); }

  private:
    std::unique_ptr<abstract_wrapper> wrapper_;
    std::unique_ptr<qorl_tcp_context, v6::detail::destroy_with<qorl_tcp_context_destroy>> context_;
};

// The source that feeds a stack's event stream into a context.
inline data_stream::source events_source(context const& events) {
    return data_stream::source(events.get(), &qorl_tcp_context_on_emi_data);
}

}  // namespace qorl::v6::tcp

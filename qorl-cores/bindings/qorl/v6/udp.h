// A hardware UDP stack, its receive and transmit sessions and its framing
// sink, for the programs that open sessions.
#pragma once

#include <qorl/cores_c/udp.h>
#include <qorl/cores_c/udp_data_stream.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "qorl/hw/v5/hw.h"
#include "qorl/hw/v5/result.h"
#include "qorl/v6/config_core.h"
#include "qorl/v6/data_stream.h"

namespace qorl::v6::udp {

using rx_session_state = std::uint32_t;
using tx_session_state = std::uint32_t;

// Sessions of a stack; they keep the stack handle (not the core) alive.
class rx_session {
  public:
    // Takes over the share passed in and copies the C handle by value, so copies of a session each
    // have their own handle_ but share one stack.
    rx_session(std::shared_ptr<qorl_udp> stack, qorl_udp_rx_session handle)
        : stack_(std::move(stack)), handle_(handle) {}

    // Points into this object, so the pointer must not be used after the session is moved away or
    // destroyed.
    qorl_udp_rx_session const* get() const { return &handle_; }

    // const covers only the wrapper: the call leaves handle_ unchanged but acts on the session in
    // the stack.
    hw::v5::result<void> listen(qorl_udp_session_parameters const& parameters) const {
        return v6::detail::command(qorl_udp_rx_session_listen(get(), &parameters));
    }
    hw::v5::result<void> listen_multicast(qorl_ipv4_address const& group,
                                          qorl_udp_session_parameters const& parameters) const {
        return v6::detail::command(
            qorl_udp_rx_session_listen_multicast(get(), &group, &parameters));
    }
    // There is no destructor that does this, so dropping the object does not call close; the
    // caller has to.
    hw::v5::result<void> close() const {
        return v6::detail::command(qorl_udp_rx_session_close(get()));
    }
    // Both state aliases are std::uint32_t, so the compiler will not notice a receive state
    // compared with a transmit one.
    hw::v5::result<rx_session_state> get_state() const {
        return v6::detail::fetch<rx_session_state>(
            [&](rx_session_state* state) { return qorl_udp_rx_session_get_state(get(), state); });
    }

  private:
    // While this share exists qorl_udp_destroy cannot run, even if the udp object that made the
    // session is gone.
    std::shared_ptr<qorl_udp> stack_;
    qorl_udp_rx_session handle_;
};

class tx_session {
  public:
    tx_session(std::shared_ptr<qorl_udp> stack, qorl_udp_tx_session handle)
        : stack_(std::move(stack)), handle_(handle) {}

    qorl_udp_tx_session const* get() const { return &handle_; }

    hw::v5::result<void> connect(qorl_ipv4_address const& peer, std::uint16_t peer_port,
                                 qorl_udp_session_parameters const& parameters) const {
        return v6::detail::command(
            qorl_udp_tx_session_connect(get(), &peer, peer_port, &parameters));
    }
    hw::v5::result<void> close() const {
        return v6::detail::command(qorl_udp_tx_session_close(get()));
    }
    hw::v5::result<tx_session_state> get_state() const {
        return v6::detail::fetch<tx_session_state>(
            [&](tx_session_state* state) { return qorl_udp_tx_session_get_state(get(), state); });
    }
    // The port comes through the out-parameter, so a failed read is told apart from any port
    // number, zero included.
    hw::v5::result<std::uint16_t> get_source_port() const {
        return v6::detail::fetch<std::uint16_t>(
            [&](std::uint16_t* port) { return qorl_udp_tx_session_get_source_port(get(), port); });
    }

  private:
    std::shared_ptr<qorl_udp> stack_;
    qorl_udp_tx_session handle_;
};

// The stack core with a shared owner of its handle; copies share the handle.
class udp {
  public:
    // core_ is initialised first because it is declared first, and create(core_) relies on that.
    explicit udp(hw::v5::core const& stack) : core_(stack), udp_(create(core_)) {}

    qorl_udp* get() const { return udp_.get(); }
    hw::v5::core const& core() const { return core_; }

    hw::v5::result<rx_session> get_rx_session(std::uint16_t index) const {
        qorl_udp_rx_session handle{};
        // The handle is wrapped only after a zero return; any other value gives a failed result
        // and the zeroed handle is dropped.
        if (qorl_udp_get_rx_session(get(), index, &handle) != 0) {
            return hw::v5::result<rx_session>::failure();
        }
        // Passing udp_ by value adds an owner: a udp object and two sessions make three, and the
        // handle is destroyed with the last.
        return hw::v5::result<rx_session>::success(rx_session(udp_, handle));
    }
    // Nothing records what was handed out, so asking twice for one index gives two separate
    // objects.
    hw::v5::result<tx_session> get_tx_session(std::uint16_t index) const {
        qorl_udp_tx_session handle{};
        if (qorl_udp_get_tx_session(get(), index, &handle) != 0) {
            return hw::v5::result<tx_session>::failure();
        }
        return hw::v5::result<tx_session>::success(tx_session(udp_, handle));
    }
    // A count that cannot be read throws with its errno.
    std::uint16_t get_rx_session_count() const {
        return detail::count([this] { return qorl_udp_get_rx_session_count(get()); });
    }
    // Counted apart from receive sessions, so neither count bounds the other's index. Unlike the
    // lookups, this throws instead of returning a result.
    std::uint16_t get_tx_session_count() const {
        return detail::count([this] { return qorl_udp_get_tx_session_count(get()); });
    }
    hw::v5::result<void> enable_safe_mode() const {
        return v6::detail::command(qorl_udp_enable_safe_mode(get()));
    }
    hw::v5::result<void> disable_safe_mode() const {
        return v6::detail::command(qorl_udp_disable_safe_mode(get()));
    }

  private:
    // Static because it runs in the constructor's initialiser list, before udp_ exists.
    static std::shared_ptr<qorl_udp> create(hw::v5::core const& stack) {
        qorl_udp* handle = qorl_udp_create(stack.get());
        // Tested before the shared_ptr is built, since one made from a null pointer with a deleter
        // would still call that deleter.
        if (handle == nullptr) {
            throw std::system_error(errno, std::generic_category(), "Failed to create udp");
        }
        // If allocating the control block throws, shared_ptr calls the deleter on the handle, so
        // it does not leak.
        return std::shared_ptr<qorl_udp>(handle, &qorl_udp_destroy);
    }

    // Must stay declared before udp_: it is needed to create the handle, and reverse destruction
    // releases this object's share before the core.
    hw::v5::core core_;
    std::shared_ptr<qorl_udp> udp_;
};

// The UDP framing sink over a lower sink, which must outlive it.
inline hw::v5::result<data_stream::sink> create_sink(data_stream::sink& lower) {
    // Only the raw pointer of lower is passed on and no share is taken, so its lifetime rests with
    // the caller.
    return data_stream::detail::make_sink(
        [&](qorl_data_stream_sink* record) { return qorl_udp_create_sink(record, lower.get()); });
}

}  // namespace qorl::v6::udp

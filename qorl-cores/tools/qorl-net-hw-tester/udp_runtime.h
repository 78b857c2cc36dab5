// The tester's runtime over one hardware UDP stack: slot n pairs receive
// session n with transmit session n; a server or multicast slot answers
// whoever sent it its first datagram; the run ends when the last open slot
// closes.
#pragma once

#include <qorl/cores_c/udp.h>
#include <qorl/cores_c/udp_data_stream.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "configuration.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/address.h"
#include "qorl/v6/data_stream.h"
#include "qorl/v6/udp.h"
#include "sender_wake.h"
#include "session_opening.h"
#include "streams.h"
#include "throttle.h"

namespace qorl::v6 {

using UdpSink = ProtocolSink<&udp::create_sink>;

// callable(session id, source address, source port, data, size) for each
// datagram.
struct by_sender {
    template <typename Callable>
    static void call(Callable& callable, qorl_udp_metadata const& metadata,
                     const std::uint8_t* data, std::uint32_t size) {
        callable(metadata.session_id, metadata.source_address, metadata.source_port, data, size);
    }
};
using UdpSource = ProtocolSource<qorl_udp_metadata, &qorl_udp_on_data, by_sender>;

class UdpRuntime {
  public:
    static constexpr std::int64_t largest_framed_payload = 65535 - 8;
    static constexpr std::uint32_t datagram_size = 2000;

    struct Session {
        alignas(128) SessionConfiguration const* configuration = nullptr;
        std::atomic<bool> tx_connected{false};
        bool connect_on_first_datagram = false;
        // Opened by this run and not closed yet.
        std::atomic<bool> open{false};
        alignas(128) std::atomic<std::uint64_t> sent{0};
        alignas(128) std::atomic<std::uint64_t> received{0};
        BandwidthThrottle throttle;
        std::uint16_t port = 0;

        bool get_tx_state() const { return tx_connected.load(std::memory_order_acquire); }
        std::uint32_t get_payload_max_size() const { return datagram_size; }
    };

    static std::uint32_t payload_max_size(SessionConfiguration const&) { return datagram_size; }

    static qorl_udp_metadata metadata_for(std::uint32_t slot) {
        return metadata_of_session<qorl_udp_metadata>(slot);
    }

    UdpRuntime(ApplicationConfiguration const& configuration, hw::v5::accelerator& accelerator,
               hw::v5::core_tree& core_tree);

    // Before any open: slots left open by a run that is gone are closed;
    // slots another program holds are noted.
    void claim_slots(std::vector<std::uint32_t> const& slots);
    void open_session(std::uint32_t slot, Session& session);
    void connect_session(std::uint32_t slot, Session& session);
    void listen_on_session(std::uint32_t slot, Session& session);
    void multicast_listen_on_session(std::uint32_t slot, Session& session);
    void close_session(std::uint32_t slot);
    // Drops the datagrams waiting on the stack's data streams: none is this
    // run's before it opens a session.
    void discard_waiting();
    // Closes every slot this run opened and has not closed, whatever state
    // it is in; nothing is printed and a refusal is ignored.
    void close_open_sessions() noexcept;
    bool is_tx_buffer_full(Session&, std::uint32_t) const { return false; }

    template <typename Start>
    void create_monitoring_tasks(Start) {}

    template <typename Callable>
    int poll_source(std::size_t k, Callable& callable) {
        auto connecting = [this, &callable](std::uint32_t slot, std::uint32_t source_address,
                                            std::uint16_t source_port, const std::uint8_t* data,
                                            std::uint32_t size) {
            Session& session = sessions.at(slot);
            if (!session.tx_connected.load(std::memory_order_relaxed) &&
                session.connect_on_first_datagram) {
                connect_to_sender(slot, session, source_address, source_port);
            }
            callable(slot, data, size);
        };
        return sources.at(k).poll_once(connecting);
    }

    hw::v5::result<void> enable_safe_mode() { return udp.enable_safe_mode(); }
    hw::v5::result<void> disable_safe_mode() { return udp.disable_safe_mode(); }

    std::vector<UdpSource> sources;
    std::vector<UdpSink> sinks;
    udp::udp udp;
    std::uint32_t session_count;
    std::vector<Session> sessions;
    std::atomic<std::int64_t> open_count{0};
    // Woken when a session connects to its first sender.
    SenderWakes senders;

  private:
    void abandon_session(std::uint32_t slot) noexcept;
    void connect_to_sender(std::uint32_t slot, Session& session, std::uint32_t source_address,
                           std::uint16_t source_port);
    qorl_udp_session_parameters parameters_of(Session const& session, std::uint16_t port) const;
    void open_as_configured(std::uint32_t slot, Session& session);

    SessionConfiguration const* first_line_;
    std::uint32_t stack_index_;
    std::vector<std::uint32_t> held_slots_;
};

}  // namespace qorl::v6

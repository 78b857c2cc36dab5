// The TCP steps of the latency measurement (measurement.h), shared with the
// benchmarks: each packet leaves on session 1 and is expected on session 0
// of one TCP stack.
#pragma once

#include <qorl/cores_c/tcp_data_stream.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "StackProtocol.h"
#include "configuration.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/data_stream.h"
#include "qorl/v6/tcp.h"

namespace qorl::v6::latency {

class TcpProtocol : public StackProtocol<tcp::tcp, &find_tcp_core> {
  public:
    using metadata = qorl_tcp_metadata;
    // The stack cuts what it delivers to its MSS: the a2c stream sets no limit.
    static constexpr std::uint32_t receive_header_size = 0;

    // The MSS of both sessions, which open with the stack's default (an MSS
    // of 0): the stack cuts a larger packet into several messages.
    static constexpr std::uint64_t session_mss = 1424;

    TcpProtocol(hw::v5::core_tree& tree, ApplicationConfiguration const& config)
        : StackProtocol(tree, config, "TCP") {
        if (config.payload_size > session_mss) {
            throw std::runtime_error("--payload-size should be at most " +
                                     std::to_string(session_mss) + ", the MSS of the sessions");
        }
    }

    static hw::v5::result<data_stream::sink> create_sink(data_stream::sink& lower) {
        return tcp::create_sink(lower);
    }
    static void on_data(const void* data, std::uint32_t size, const void* metadata, void* opaque) {
        qorl_tcp_on_data(data, size, metadata, opaque);
    }

    // Sessions left open by a run that is gone are taken over; those of a
    // program still running are left to it.
    void claim_sessions() {
        server_held_ = claim_tcp_slot(stack_, 0) == slot_claim::held;
        client_held_ = claim_tcp_slot(stack_, 1) == slot_claim::held;
    }
    bool held() const { return server_held_ || client_held_; }

    void open_sessions() {
        qorl_tcp_session_parameters listener{};
        listener.interface_id = server_interface();
        listener.source_port = config_.port;
        qorl_tcp_session_parameters connector{};
        connector.interface_id = client_interface();
        bool const server_held = server_held_;
        bool const client_held = client_held_;

        auto server = stack_.get_session(0);
        tcp::session const& listening = server.access_value_or_throw();
        if (!server_held) {
            server_.emplace(listening);  // closed on every way out
        }
        check_open(listening.listen(listener),
                   place_of("The server session (TCP session 0)", listener.interface_id,
                            listener.source_port, server_held));
        ipv4_address const address = server_address();
        auto client = stack_.get_session(1);
        tcp::session const& connecting = client.access_value_or_throw();
        if (!client_held) {
            client_.emplace(connecting);
        }
        check_open(
            connecting.connect(*address.get(), config_.port, connector),
            place_of("The client session (TCP session 1)", connector.interface_id, 0, client_held));
    }

    bool ready() const {
        auto client = client_->get_state();
        if (client.access_value_or_throw() != QORL_TCP_STATE_ESTABLISHED) {
            return false;
        }
        auto server = server_->get_state();
        return server.access_value_or_throw() == QORL_TCP_STATE_ESTABLISHED;
    }

    void close_sessions() {
        if (server_) {
            report_close(server_->close(), "the server session (TCP session 0)");
        }
        if (client_) {
            report_close(client_->close(), "the client session (TCP session 1)");
        }
    }

    std::uint32_t sending_id() const { return client_->index(); }
    std::uint32_t receiving_id() const { return server_->index(); }

  private:
    bool server_held_ = false;
    bool client_held_ = false;
    std::optional<tcp::session> server_;
    std::optional<tcp::session> client_;
};

}  // namespace qorl::v6::latency

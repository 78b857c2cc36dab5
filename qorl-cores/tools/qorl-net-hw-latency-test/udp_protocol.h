// The UDP steps of the latency measurement (measurement.h), shared with the
// benchmarks: each packet leaves on transmit session 0 and is expected on
// receive session 0 of one UDP stack.
#pragma once

#include <qorl/cores_c/udp_data_stream.h>

#include <cstdint>
#include <optional>

#include "StackProtocol.h"
#include "configuration.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/data_stream.h"
#include "qorl/v6/udp.h"

namespace qorl::v6::latency {

class UdpProtocol : public StackProtocol<udp::udp, &find_udp_core> {
  public:
    using metadata = qorl_udp_metadata;
    // Each datagram reaches the a2c stream behind this header.
    static constexpr std::uint32_t receive_header_size = 16;

    UdpProtocol(hw::v5::core_tree& tree, ApplicationConfiguration const& config)
        : StackProtocol(tree, config, "UDP") {}

    static hw::v5::result<data_stream::sink> create_sink(data_stream::sink& lower) {
        return udp::create_sink(lower);
    }
    static void on_data(const void* data, std::uint32_t size, const void* metadata, void* opaque) {
        qorl_udp_on_data(data, size, metadata, opaque);
    }

    // A slot left open by a run that is gone is taken over; one of a
    // program still running is left to it.
    void claim_sessions() { held_ = claim_udp_slot(stack_, 0) == slot_claim::held; }
    bool held() const { return held_; }

    void open_sessions() {
        bool const held = held_;

        auto rx = stack_.get_rx_session(0);
        udp::rx_session const& receiving = rx.access_value_or_throw();
        if (!held) {
            rx_.emplace(receiving);  // closed on every way out
        }
        check_open(receiving.listen({server_interface(), config_.port}),
                   place_of("The receive session (UDP session 0)", server_interface(), config_.port,
                            held));
        ipv4_address const server = server_address();
        auto tx = stack_.get_tx_session(0);
        udp::tx_session const& sending = tx.access_value_or_throw();
        if (!held) {
            tx_.emplace(sending);
        }
        check_open(sending.connect(*server.get(), config_.port, {client_interface(), 0}),
                   place_of("The transmit session (UDP session 0)", client_interface(), 0, held));
    }

    bool ready() const {
        auto tx = tx_->get_state();
        if (tx.access_value_or_throw() != 1) {
            return false;
        }
        auto rx = rx_->get_state();
        return rx.access_value_or_throw() == 1;
    }

    void close_sessions() {
        if (rx_) {
            report_close(rx_->close(), "the receive session (UDP session 0)");
        }
        if (tx_) {
            report_close(tx_->close(), "the transmit session (UDP session 0)");
        }
    }

    std::uint32_t sending_id() const { return tx_->get()->index; }
    std::uint32_t receiving_id() const { return rx_->get()->index; }

  private:
    bool held_ = false;
    std::optional<udp::rx_session> rx_;
    std::optional<udp::tx_session> tx_;
};

}  // namespace qorl::v6::latency

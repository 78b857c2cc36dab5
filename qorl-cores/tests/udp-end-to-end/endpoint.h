// One UDP stack of the simulated card reached only through the library: its
// component object, its data streams through the UDP sink and receive layer,
// and what it received.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qorl/cores_c/net_interfaces.h"
#include "qorl/cores_c/udp.h"
#include "qorl/cores_c/udp_data_stream.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"

namespace udp_end_to_end {

struct datagram {
    uint32_t session;
    uint32_t source_address;
    uint16_t source_port;
    std::string payload;
    int stream;
};

// "ull" (UDP0_* streams) or "std" (UDP1_* streams) of the default board.
class endpoint {
  public:
    explicit endpoint(const std::string& kind);
    ~endpoint();
    endpoint(const endpoint&) = delete;
    endpoint& operator=(const endpoint&) = delete;

    bool ok() const { return udp_ != nullptr; }
    qorl_udp* udp() const { return udp_; }
    qorl_hw_core* stack() const { return stack_; }
    // The core that holds the sessions (the 523 of a ULL stack).
    qorl_hw_core* session_core() const;
    qorl_udp_rx_session rx(uint16_t index) const;
    qorl_udp_tx_session tx(uint16_t index) const;

    // Polls every data stream once.
    void poll();
    // Sends a datagram of a transmit session on the first data stream: 0 or
    // the errno of the send.
    int send(uint32_t session, const std::string& payload);

    std::vector<datagram> received;
    std::vector<int> damaged;  // errno of each message the layer found damaged

  private:
    static void on_payload(const void*, uint32_t, const void*, void*);

    const qorl_hw_accelerator_descriptor* descriptor_ = nullptr;
    qorl_hw_accelerator* accelerator_ = nullptr;
    const qorl_hw_mmio_descriptor* mmio_descriptor_ = nullptr;
    qorl_hw_mmio* mmio_ = nullptr;
    qorl_hw_core_tree* tree_ = nullptr;
    qorl_hw_core* stack_ = nullptr;
    qorl_udp* udp_ = nullptr;
    std::vector<const qorl_hw_a2c_stream_descriptor*> a2c_descriptors_;
    const qorl_hw_c2a_stream_descriptor* c2a_descriptor_ = nullptr;
    std::vector<qorl_hw_a2c_stream*> data_in_;
    qorl_hw_c2a_stream* data_out_ = nullptr;
    qorl_data_stream_sink bottom_{};
    qorl_data_stream_sink sink_{};
    struct payload_source {
        endpoint* self;
        int stream;
        qorl_data_stream_source inner;
    };
    std::vector<payload_source*> payload_sources_;
};

// Gives an interface of a stack an address and a MAC, through the library.
void configure_interface(qorl_hw_core* stack, uint16_t id, const char* address, uint8_t mac_last);
qorl_ipv4_address ip(const char* text);
uint32_t ip_int(const char* text);

// Polls every endpoint until done() holds, for at most timeout_ms.
bool until(const std::vector<endpoint*>& endpoints, const std::function<bool()>& done,
           int timeout_ms = 10000);

// Whether the stack's session core runs the card's UDP engine.
bool has_engine(qorl_hw_core* session_core);

}  // namespace udp_end_to_end

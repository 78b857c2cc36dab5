// One side of a TCP conversation on the simulated card, reached only through
// the library: a stack, its data streams through the TCP sink and receive
// layer, its event stream through a TCP context, and its event-channel
// control.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qorl/cores_c/net_interfaces.h"
#include "qorl/cores_c/tcp.h"
#include "qorl/cores_c/tcp_data_stream.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"

namespace tcp_end_to_end {

struct state_event {
    uint32_t session;
    uint32_t state;
    qorl_tcp_state_info info;
};

// "ull" (TCP0_* streams) or "std" (TCP1_* streams) of the default board.
class endpoint {
  public:
    explicit endpoint(const std::string& kind);
    ~endpoint();
    endpoint(const endpoint&) = delete;
    endpoint& operator=(const endpoint&) = delete;

    bool ok() const { return tcp_ != nullptr; }
    qorl_tcp* tcp() const { return tcp_; }
    qorl_hw_core* stack() const { return stack_; }
    // The core that holds the sessions (the 506 of a ULL stack).
    qorl_hw_core* session_core() const;
    qorl_tcp_session session(uint16_t index) const;

    // Polls the event stream and every data stream once (those it reads:
    // two readers of one stream would share its messages).
    void poll();
    bool read_events = true;
    bool read_data = true;
    // Sends bytes of a session on the first data stream: the send's result.
    int send(uint32_t session, const void* data, size_t size);
    int set_window(uint32_t session, uint32_t window);

    std::vector<state_event> states;
    std::map<uint32_t, int64_t> credit;  // latest credit event of each session
    std::vector<int> errors;             // errno of each malformed event
    std::map<uint32_t, std::vector<uint8_t>> received;
    std::map<uint32_t, int> stream_of;  // the data stream each session's bytes came on
    bool two_streams = false;           // a session's bytes came on two streams

    // The states of a session's events, in order.
    std::vector<uint32_t> states_of(uint32_t session) const;
    // The latest state event of a session (all zero before any).
    state_event last_state(uint32_t session) const;

  private:
    static void on_state(uint32_t, qorl_tcp_state, const qorl_tcp_state_info*, void*);
    static void on_credit(uint32_t, uint32_t, void*);
    static void on_error(void*);
    static void on_payload(const void*, uint32_t, const void*, void*);

    const qorl_hw_accelerator_descriptor* descriptor_ = nullptr;
    qorl_hw_accelerator* accelerator_ = nullptr;
    const qorl_hw_mmio_descriptor* mmio_descriptor_ = nullptr;
    qorl_hw_mmio* mmio_ = nullptr;
    qorl_hw_core_tree* tree_ = nullptr;
    qorl_hw_core* stack_ = nullptr;
    qorl_tcp* tcp_ = nullptr;
    std::vector<const qorl_hw_a2c_stream_descriptor*> a2c_descriptors_;
    std::vector<const qorl_hw_c2a_stream_descriptor*> c2a_descriptors_;
    std::vector<qorl_hw_a2c_stream*> data_in_;
    qorl_hw_c2a_stream* data_out_ = nullptr;
    qorl_hw_a2c_stream* events_in_ = nullptr;
    qorl_hw_c2a_stream* events_out_ = nullptr;
    qorl_data_stream_sink data_bottom_{};
    qorl_data_stream_sink data_sink_{};
    qorl_data_stream_sink events_bottom_{};
    qorl_tcp_emi_control* control_ = nullptr;
    qorl_tcp_context* context_ = nullptr;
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

// Whether the stack's core runs the card's TCP engine.
bool has_engine(qorl_hw_core* session_core);

}  // namespace tcp_end_to_end

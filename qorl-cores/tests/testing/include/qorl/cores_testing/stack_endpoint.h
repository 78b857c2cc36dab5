// One TCP or UDP stack of the default board reached only through the library,
// as one side of a conversation on the simulated card: its component object,
// its data streams through the protocol's sink and receive layer, what it
// received and, for TCP, its event stream through a TCP context and its
// event-channel control. The stack is "ull" (streams <PROTOCOL>0_CHAN*) or
// "std" (<PROTOCOL>1_CHAN*).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qorl/cores_c/net_interfaces.h"
#include "qorl/cores_c/tcp.h"
#include "qorl/cores_c/tcp_data_stream.h"
#include "qorl/cores_c/udp.h"
#include "qorl/cores_c/udp_data_stream.h"
#include "qorl/hw/hw.h"
#include "qorl/testing/card.h"

namespace qorl::testing {

// What the TCP and UDP endpoints share: the card, the stack, its streams, a
// sink on the first card-bound data stream and a receive source on every
// host-bound one.
class stack_endpoint {
  public:
    virtual ~stack_endpoint();
    stack_endpoint(const stack_endpoint&) = delete;
    stack_endpoint& operator=(const stack_endpoint&) = delete;

    qorl_hw_core* stack() const { return stack_; }
    // The core that holds the sessions: a STD stack itself, the session
    // sub-core of a ULL one.
    qorl_hw_core* session_core() const;

    // Polls the streams this endpoint reads once (two readers of one stream
    // would share its messages).
    virtual void poll() = 0;
    bool read_data = true;

  protected:
    struct protocol {
        const char* name;  // "TCP", "UDP": also the prefix of the stream names
        uint16_t ull_stack;
        uint16_t std_stack;
        uint16_t ull_session_core;
        int (*create_sink)(qorl_data_stream_sink*, const qorl_data_stream_sink*);
        qorl_data_stream_on_data_fn on_data;  // the protocol's receive layer
    };
    stack_endpoint(const protocol& kind, const std::string& which);

    // Whether the stack and its data streams were found (a failure is
    // reported already).
    bool found() const { return found_; }
    // Polls every host-bound data stream once, when read_data holds.
    void poll_data();
    // Sends on the first card-bound data stream: 0 or the send's errno.
    int send_data(const void* data, size_t size, const void* metadata);
    // A message of data stream `stream`, through the protocol's receive layer.
    virtual void on_payload(int stream, const void* data, uint32_t size, const void* metadata) = 0;

    // The event streams (<PROTOCOL>?_CHAN*_EMI), NULL where there are none.
    qorl_hw_a2c_stream* events_in_ = nullptr;
    qorl_hw_c2a_stream* events_out_ = nullptr;

  private:
    static void on_message(const void* data, uint32_t size, const void* metadata, void* opaque);

    struct payload_source {
        stack_endpoint* self;
        int stream;
        qorl_data_stream_source inner;
    };

    card card_;
    protocol kind_;
    bool found_ = false;
    qorl_hw_core* stack_ = nullptr;
    std::vector<const qorl_hw_a2c_stream_descriptor*> a2c_descriptors_;
    std::vector<const qorl_hw_c2a_stream_descriptor*> c2a_descriptors_;
    std::vector<qorl_hw_a2c_stream*> data_in_;
    qorl_hw_c2a_stream* data_out_ = nullptr;
    qorl_data_stream_sink bottom_{};
    qorl_data_stream_sink sink_{};
    std::vector<payload_source*> payload_sources_;
};

struct tcp_state_event {
    uint32_t session;
    uint32_t state;
    qorl_tcp_state_info info;
};

class tcp_endpoint : public stack_endpoint {
  public:
    explicit tcp_endpoint(const std::string& which);
    ~tcp_endpoint() override;

    bool ok() const { return tcp_ != nullptr; }
    qorl_tcp* tcp() const { return tcp_; }
    qorl_tcp_session session(uint16_t index) const;

    // The event stream, then the data streams.
    void poll() override;
    bool read_events = true;
    // Sends bytes of a session: 0 or the send's errno.
    int send(uint32_t session, const void* data, size_t size);
    int set_window(uint32_t session, uint32_t window);

    std::vector<tcp_state_event> states;
    std::map<uint32_t, int64_t> credit;  // latest credit event of each session
    std::vector<int> errors;             // errno of each malformed event
    std::map<uint32_t, std::vector<uint8_t>> received;
    std::map<uint32_t, int> stream_of;  // the data stream each session's bytes came on
    bool two_streams = false;           // a session's bytes came on two streams

    // The states of a session's events, in order.
    std::vector<uint32_t> states_of(uint32_t session) const;
    // Whether the latest state event of a session tells that state.
    bool in_state(uint32_t session, uint32_t state) const;
    // The latest state event of a session (all zero before any).
    tcp_state_event last_state(uint32_t session) const;

  private:
    void on_payload(int stream, const void* data, uint32_t size, const void* metadata) override;
    static void on_state(uint32_t, qorl_tcp_state, const qorl_tcp_state_info*, void*);
    static void on_credit(uint32_t, uint32_t, void*);
    static void on_error(void*);

    qorl_tcp* tcp_ = nullptr;
    qorl_data_stream_sink events_bottom_{};
    qorl_tcp_emi_control* control_ = nullptr;
    qorl_tcp_context* context_ = nullptr;
};

struct udp_datagram {
    uint32_t session;
    uint32_t source_address;
    uint16_t source_port;
    std::string payload;
    int stream;
};

class udp_endpoint : public stack_endpoint {
  public:
    explicit udp_endpoint(const std::string& which);
    ~udp_endpoint() override;

    bool ok() const { return udp_ != nullptr; }
    qorl_udp* udp() const { return udp_; }
    qorl_udp_rx_session rx(uint16_t index) const;
    qorl_udp_tx_session tx(uint16_t index) const;

    void poll() override;
    // Sends a datagram of a transmit session: 0 or the send's errno.
    int send(uint32_t session, const std::string& payload);

    std::vector<udp_datagram> received;
    std::vector<int> damaged;  // errno of each message the layer found damaged

  private:
    void on_payload(int stream, const void* data, uint32_t size, const void* metadata) override;

    qorl_udp* udp_ = nullptr;
};

// Gives an interface of a stack an address and a MAC, through the library.
void configure_interface(qorl_hw_core* stack, uint16_t id, const char* address, uint8_t mac_last);
qorl_ipv4_address ip(const char* text);
uint32_t ip_int(const char* text);

// Polls every endpoint until done() holds, for at most timeout_ms.
bool until(const std::vector<stack_endpoint*>& endpoints, const std::function<bool()>& done,
           int timeout_ms = 10000);

// Whether the session core runs the card's TCP or UDP engine.
bool has_engine(qorl_hw_core* session_core);

}  // namespace qorl::testing

/*
 * Drives one TCP or UDP stack of a card for the tests and records what comes back from it.
 * Construction finds the stack core, then claims the streams whose names carry the channel prefix
 * and builds a sending sink on the data stream out. Incoming bytes pass from a hardware stream
 * through the protocol's on_data handler to on_message, and from there to the on_payload of the
 * TCP or UDP endpoint. Nothing arrives by itself: a test has to call poll, or until, which polls
 * several endpoints in turn. The derived endpoints use the streams only once found() is true,
 * which the base constructor grants at its very end.
 */
#include "qorl/cores_testing/stack_endpoint.h"

#include <cerrno>
#include <chrono>

#include "qorl/hw/sim.h"

namespace qorl::testing {

namespace {

std::string name_of(const qorl_hw_properties* properties) {
    char name[128] = {};
    qorl_hw_prop_get_name(properties, name, sizeof name);
    return name;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// ---- The stack and its streams ----------------------------------------------

stack_endpoint::stack_endpoint(const protocol& kind, const std::string& which) : kind_(kind) {
    const bool ull = which == "ull";
    if (card_.root() == nullptr) {
        return;
    }
    stack_ = card_.find(ull ? kind.ull_stack : kind.std_stack);
    if (stack_ == nullptr) {
        ADD_FAILURE() << "no " << which << " " << kind.name << " stack";
        return;
    }
    // For TCP this gives "TCP0_CHAN" with "ull" and "TCP1_CHAN" with any other value of which.
    const std::string prefix = std::string(kind.name) + (ull ? "0_CHAN" : "1_CHAN");
    qorl_hw_accelerator* accelerator = card_.accelerator();
    const qorl_hw_a2c_stream_descriptor* a2c[64];
    // A negative count runs the loop zero times, so a failed enumeration shows up below as missing
    // streams.
    const ssize_t a2c_count = qorl_hw_accelerator_enumerate_all_a2c_streams(accelerator, a2c, 64);
    for (ssize_t i = 0; i < a2c_count; ++i) {
        const std::string name = name_of(qorl_hw_a2c_stream_descriptor_get_properties(a2c[i]));
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        if (name.rfind(prefix, 0) == 0) {
            // A descriptor whose stream is opened is kept until the destructor; the others are put
            // back at once, so each one enumerated is released once.
            a2c_descriptors_.push_back(a2c[i]);
            qorl_hw_a2c_stream* stream = qorl_hw_a2c_stream_create(a2c[i], nullptr);
            EXPECT_NE(stream, nullptr) << name;
            if (ends_with(name, "_EMI")) {
                events_in_ = stream;
            } else {
                // The position in data_in_ becomes the stream number that on_payload is given, so
                // it follows the order of enumeration.
                data_in_.push_back(stream);
            }
        } else {
            qorl_hw_a2c_stream_put_descriptor(a2c[i]);
        }
    }
    const qorl_hw_c2a_stream_descriptor* c2a[64];
    const ssize_t c2a_count = qorl_hw_accelerator_enumerate_all_c2a_streams(accelerator, c2a, 64);
    for (ssize_t i = 0; i < c2a_count; ++i) {
        const std::string name = name_of(qorl_hw_c2a_stream_descriptor_get_properties(c2a[i]));
        // Sending uses channel 0 alone: with the prefix "TCP1_CHAN" the names taken are
        // "TCP1_CHAN0_DATA" and "TCP1_CHAN0_EMI".
        qorl_hw_c2a_stream** into = name == prefix + "0_DATA"  ? &data_out_
                                    : name == prefix + "0_EMI" ? &events_out_
                                                               : nullptr;
        // The first stream of a name wins; a second of the same name goes back like a stream that
        // is not wanted.
        if (into != nullptr && *into == nullptr) {
            c2a_descriptors_.push_back(c2a[i]);
            *into = qorl_hw_c2a_stream_create(c2a[i], nullptr);
            EXPECT_NE(*into, nullptr) << name;
        } else {
            qorl_hw_c2a_stream_put_descriptor(c2a[i]);
        }
    }
    // Missing event streams are no failure here, since only the TCP endpoint needs them and checks
    // for them itself.
    if (data_out_ == nullptr || data_in_.empty()) {
        ADD_FAILURE() << "streams of " << which << " missing";
        return;
    }
    // The sinks are stacked from the hardware upwards: data_out_ under bottom_, bottom_ under the
    // protocol's sink_. Each needs the one below it to be set up first.
    EXPECT_EQ(qorl_data_stream_sink_from_qorl_hw_stream(&bottom_, data_out_), 0);
    EXPECT_EQ(kind.create_sink(&sink_, &bottom_), 0);
    for (size_t k = 0; k < data_in_.size(); ++k) {
        payload_sources_.push_back(
            new payload_source{this, static_cast<int>(k), qorl_data_stream_source{}});
        // inner carries a pointer to the payload_source that holds it. The object lives on the
        // heap, so that pointer stays good when the vector grows.
        payload_sources_.back()->inner = {payload_sources_.back(), on_message};
    }
    found_ = true;
}

// Streams are destroyed before the descriptors they were created from are put back. The derived
// destructors have already run by then, so the protocol objects are gone before their streams.
stack_endpoint::~stack_endpoint() {
    for (payload_source* source : payload_sources_) {
        delete source;
    }
    for (qorl_hw_a2c_stream* stream : data_in_) {
        qorl_hw_a2c_stream_destroy(stream);
    }
    qorl_hw_a2c_stream_destroy(events_in_);
    qorl_hw_c2a_stream_destroy(data_out_);
    qorl_hw_c2a_stream_destroy(events_out_);
    for (const auto* d : a2c_descriptors_) {
        qorl_hw_a2c_stream_put_descriptor(d);
    }
    for (const auto* d : c2a_descriptors_) {
        qorl_hw_c2a_stream_put_descriptor(d);
    }
}

qorl_hw_core* stack_endpoint::session_core() const {
    // The standard stack is its own session core, while for the ull stack a separate core is
    // looked up. A stack must have been found before this is called.
    if (qorl_hw_core_get_descriptor(stack_)->hardware_id == kind_.std_stack) {
        return stack_;
    }
    return card_.find(kind_.ull_session_core, stack_);
}

void stack_endpoint::poll_data() {
    // read_data is tested before each stream, so a payload handler that clears it also stops the
    // rest of the round.
    for (size_t k = 0; read_data && k < data_in_.size(); ++k) {
        const qorl_data_stream_source data{&payload_sources_[k]->inner, kind_.on_data};
        EXPECT_GE(qorl_data_stream_hw_source_poll_once(data_in_[k], &data), 0);
    }
}

int stack_endpoint::send_data(const void* data, size_t size, const void* metadata) {
    const qorl_data_stream_sink_buffer buffer{data, static_cast<uint32_t>(size), nullptr};
    // Failure is reported as the errno value itself, not as -1, so a test can compare the result
    // with the error it expects.
    return qorl_data_stream_sink_send_io_vec(&sink_, &buffer, metadata) == 0 ? 0 : errno;
}

void stack_endpoint::on_message(const void* data, uint32_t size, const void* metadata,
                                void* opaque) {
    auto* source = static_cast<payload_source*>(opaque);
    source->self->on_payload(source->stream, data, size, metadata);
}

// ---- TCP ----------------------------------------------------------------------

tcp_endpoint::tcp_endpoint(const std::string& which)
    : stack_endpoint({"TCP", 507, 59, 506, qorl_tcp_create_sink, qorl_tcp_on_data}, which) {
    if (!found()) {
        return;
    }
    if (events_in_ == nullptr || events_out_ == nullptr) {
        ADD_FAILURE() << "event streams of " << which << " missing";
        return;
    }
    EXPECT_EQ(qorl_data_stream_sink_from_qorl_hw_stream(&events_bottom_, events_out_), 0);
    control_ = qorl_tcp_emi_control_create(&events_bottom_);
    context_ = qorl_tcp_context_create(on_state, on_credit, on_error, this);
    tcp_ = qorl_tcp_create(stack());
    EXPECT_NE(tcp_, nullptr);
}

// These objects go before the base destructor destroys the event streams, on which events_bottom_
// was built.
tcp_endpoint::~tcp_endpoint() {
    qorl_tcp_destroy(tcp_);
    qorl_tcp_context_destroy(context_);
    qorl_tcp_emi_control_destroy(control_);
}

qorl_tcp_session tcp_endpoint::session(uint16_t index) const {
    qorl_tcp_session s{};
    EXPECT_EQ(qorl_tcp_get_session(tcp_, index, &s), 0);
    return s;
}

void tcp_endpoint::poll() {
    const qorl_data_stream_source events{context_, qorl_tcp_context_on_emi_data};
    // Events are read ahead of data in each round. Clearing read_events leaves them unread while
    // data still flows, and read_data does the reverse.
    if (read_events) {
        EXPECT_GE(qorl_data_stream_hw_source_poll_once(events_in_, &events), 0);
    }
    poll_data();
}

int tcp_endpoint::send(uint32_t session, const void* data, size_t size) {
    qorl_tcp_metadata metadata{};
    metadata.session_id = session;
    return send_data(data, size, &metadata);
}

int tcp_endpoint::set_window(uint32_t session, uint32_t window) {
    return qorl_tcp_emi_control_set_window_size(control_, session, window);
}

std::vector<uint32_t> tcp_endpoint::states_of(uint32_t session) const {
    std::vector<uint32_t> result;
    for (const auto& e : states) {
        if (e.session == session) {
            result.push_back(e.state);
        }
    }
    return result;
}

bool tcp_endpoint::in_state(uint32_t session, uint32_t state) const {
    const std::vector<uint32_t> seen = states_of(session);
    return !seen.empty() && seen.back() == state;
}

// The search runs from the newest event back. A session without events yields a default event, so
// use in_state where that difference matters.
tcp_state_event tcp_endpoint::last_state(uint32_t session) const {
    for (auto e = states.rbegin(); e != states.rend(); ++e) {
        if (e->session == session) {
            return *e;
        }
    }
    return tcp_state_event{};
}

void tcp_endpoint::on_state(uint32_t session, qorl_tcp_state state, const qorl_tcp_state_info* info,
                            void* opaque) {
    // The info is copied into the event, so the record does not depend on the caller's object
    // after the callback.
    static_cast<tcp_endpoint*>(opaque)->states.push_back(
        {session, static_cast<uint32_t>(state), *info});
}

void tcp_endpoint::on_credit(uint32_t session, uint32_t credit, void* opaque) {
    static_cast<tcp_endpoint*>(opaque)->credit[session] = credit;
}

void tcp_endpoint::on_error(void* opaque) {
    // errno is taken inside the callback, before later calls can change it.
    static_cast<tcp_endpoint*>(opaque)->errors.push_back(errno);
}

void tcp_endpoint::on_payload(int stream, const void* data, uint32_t size, const void* metadata) {
    const auto* tcp = static_cast<const qorl_tcp_metadata*>(metadata);
    EXPECT_EQ(tcp->head.error, 0);
    // emplace keeps the first stream seen for a session. If session 5 arrives on stream 0 and
    // later on stream 2, stream_of stays at 0 and two_streams becomes true.
    auto [place, first] = stream_of.emplace(tcp->session_id, stream);
    if (!first && place->second != stream) {
        two_streams = true;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto& into = received[tcp->session_id];
    // Payloads of a session are joined into one run of bytes, so message borders are not kept.
    into.insert(into.end(), bytes, bytes + size);
}

// ---- UDP ----------------------------------------------------------------------

udp_endpoint::udp_endpoint(const std::string& which)
    : stack_endpoint({"UDP", 524, 60, 523, qorl_udp_create_sink, qorl_udp_on_data}, which) {
    if (!found()) {
        return;
    }
    udp_ = qorl_udp_create(stack());
    EXPECT_NE(udp_, nullptr);
}

udp_endpoint::~udp_endpoint() {
    qorl_udp_destroy(udp_);
}

qorl_udp_rx_session udp_endpoint::rx(uint16_t index) const {
    qorl_udp_rx_session s{};
    EXPECT_EQ(qorl_udp_get_rx_session(udp_, index, &s), 0);
    return s;
}

qorl_udp_tx_session udp_endpoint::tx(uint16_t index) const {
    qorl_udp_tx_session s{};
    EXPECT_EQ(qorl_udp_get_tx_session(udp_, index, &s), 0);
    return s;
}

void udp_endpoint::poll() {
    poll_data();
}

int udp_endpoint::send(uint32_t session, const std::string& payload) {
    qorl_udp_metadata metadata{};
    metadata.session_id = session;
    return send_data(payload.data(), payload.size(), &metadata);
}

void udp_endpoint::on_payload(int stream, const void* data, uint32_t size, const void* metadata) {
    const auto* udp = static_cast<const qorl_udp_metadata*>(metadata);
    // A damaged datagram is recorded by its errno and its bytes are dropped. Unlike in the TCP
    // endpoint it does not fail the test, so tests can provoke it.
    if (udp->head.error != 0) {
        damaged.push_back(errno);
        return;
    }
    received.push_back({udp->session_id, udp->source_address, udp->source_port,
                        std::string(static_cast<const char*>(data), size), stream});
}

// ---- Shared steps ---------------------------------------------------------------

qorl_ipv4_address ip(const char* text) {
    qorl_ipv4_address address{};
    EXPECT_EQ(qorl_parse_ipv4_address(text, &address), 0) << text;
    return address;
}

uint32_t ip_int(const char* text) {
    const qorl_ipv4_address address = ip(text);
    return qorl_ipv4_address_to_int(&address);
}

void configure_interface(qorl_hw_core* stack, uint16_t id, const char* address, uint8_t mac_last) {
    qorl_net_interfaces* interfaces = qorl_net_interfaces_create(stack);
    ASSERT_NE(interfaces, nullptr);
    // Any earlier configuration is taken off first; the result is ignored.
    qorl_net_interfaces_unconfigure(interfaces, id);
    // The first byte 0x02 marks a locally administered unicast address; a mac_last of 5 gives
    // 02:00:00:00:01:05.
    const qorl_mac_address mac{{0x02, 0x00, 0x00, 0x00, 0x01, mac_last}};
    EXPECT_EQ(qorl_net_interfaces_set_mac(interfaces, id, &mac), 0);
    const qorl_net_interfaces_ip_config config{ip(address), ip("255.255.255.0")};
    EXPECT_EQ(qorl_net_interfaces_set_ip_config(interfaces, id, &config), 0);
    if (qorl_net_interfaces_configure(interfaces, id) != 0) {
        EXPECT_EQ(errno, ENOSYS);  // STD stacks have no configured bit
    }
    qorl_net_interfaces_destroy(interfaces);
}

bool has_engine(qorl_hw_core* session_core) {
    char reply[4096];
    // The reply is discarded: a core whose model does not take the "sessions" command gives a
    // negative result, and that alone decides.
    return qorl_sim_model_control(qorl_sim_core_of(session_core), "sessions", reply,
                                  sizeof reply) >= 0;
}

bool until(const std::vector<stack_endpoint*>& endpoints, const std::function<bool()>& done,
           int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the clock, so one already met returns true without polling,
    // and one met by the last round still counts after the deadline. The loop does not sleep
    // between rounds.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        for (stack_endpoint* e : endpoints) {
            e->poll();
        }
    }
    return true;
}

}  // namespace qorl::testing

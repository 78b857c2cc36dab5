/*
 * Holds the library handles of one TCP stack and drives them by polling. The constructor goes from
 * accelerator to MMIO to core tree to stack, picks the stack's streams by name, and builds the
 * sinks, the event context and one payload source for each incoming data stream. poll() carries
 * events through the context to on_state, on_credit and on_error, and data through
 * qorl_tcp_on_data to on_payload; these callbacks fill the public members that a test reads. They
 * change only while someone polls, which is why until() polls as it waits.
 */
#include "endpoint.h"

#include <cerrno>
#include <chrono>

namespace tcp_end_to_end {

namespace {

std::string name_of(const qorl_hw_properties* properties) {
    // Zeroed, so that a name that could not be read comes out empty and matches no stream prefix.
    char name[128] = {};
    qorl_hw_prop_get_name(properties, name, sizeof name);
    return name;
}

}  // namespace

qorl_ipv4_address ip(const char* text) {
    qorl_ipv4_address address{};
    // Text that does not parse is recorded as a failure, but the function still returns an
    // address; ASSERT cannot be used where a value is returned.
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
    // Taken out of use before its addresses change, and configured again only once both are set.
    qorl_net_interfaces_unconfigure(interfaces, id);
    // A first byte of 0x02 marks a locally administered unicast address. Interfaces differ only in
    // the last byte, so callers must pass distinct values.
    const qorl_mac_address mac{{0x02, 0x00, 0x00, 0x00, 0x01, mac_last}};
    EXPECT_EQ(qorl_net_interfaces_set_mac(interfaces, id, &mac), 0);
    const qorl_net_interfaces_ip_config config{ip(address), ip("255.255.255.0")};
    EXPECT_EQ(qorl_net_interfaces_set_ip_config(interfaces, id, &config), 0);
    if (qorl_net_interfaces_configure(interfaces, id) != 0) {
        EXPECT_EQ(errno, ENOSYS);  // STD stacks have no configured bit
    }
    qorl_net_interfaces_destroy(interfaces);
}

// Asks the core's model for its sessions and looks only at whether it answers; a negative result
// counts as no engine, and the reply text is not used.
bool has_engine(qorl_hw_core* session_core) {
    char reply[4096];
    return qorl_sim_model_control(qorl_sim_core_of(session_core), "sessions", reply,
                                  sizeof reply) >= 0;
}

// Each early return leaves tcp_ null, so ok() is false. Callers have to check it before using the
// stack or its sessions.
endpoint::endpoint(const std::string& kind) {
    const bool ull = kind == "ull";
    const std::string prefix = ull ? "TCP0_CHAN" : "TCP1_CHAN";
    if (qorl_hw_enumerate_all_accelerators(&descriptor_, 1) < 1) {
        // Set back to null so that the destructor does not give back a descriptor that was never
        // obtained.
        descriptor_ = nullptr;
        ADD_FAILURE() << "no accelerator";
        return;
    }
    accelerator_ = qorl_hw_accelerator_get(descriptor_);
    if (accelerator_ == nullptr ||
        qorl_hw_accelerator_enumerate_all_mmios(accelerator_, &mmio_descriptor_, 1) < 1) {
        mmio_descriptor_ = nullptr;
        ADD_FAILURE() << "no MMIO";
        return;
    }
    mmio_ = qorl_hw_mmio_create(mmio_descriptor_);
    // A failure at either step carries on as null down to the single check of root.
    tree_ = mmio_ != nullptr ? qorl_hw_enumerate_cores(mmio_) : nullptr;
    qorl_hw_core* root = tree_ != nullptr ? qorl_hw_core_tree_get_root(tree_) : nullptr;
    if (root == nullptr || qorl_hw_core_enumerate(root, ull ? 507 : 59, &stack_, 1) < 1) {
        ADD_FAILURE() << "no " << kind << " TCP stack";
        return;
    }

    const qorl_hw_a2c_stream_descriptor* a2c[64];
    const ssize_t a2c_count = qorl_hw_accelerator_enumerate_all_a2c_streams(accelerator_, a2c, 64);
    for (ssize_t i = 0; i < a2c_count; ++i) {
        const std::string name = name_of(qorl_hw_a2c_stream_descriptor_get_properties(a2c[i]));
        // rfind from position 0 is a starts-with test. Descriptors that match are kept until the
        // destructor; the others are given back at once.
        if (name.rfind(prefix, 0) == 0) {
            a2c_descriptors_.push_back(a2c[i]);
            qorl_hw_a2c_stream* stream = qorl_hw_a2c_stream_create(a2c[i], nullptr);
            EXPECT_NE(stream, nullptr) << name;
            // A name such as TCP0_CHAN0_EMI ends in _EMI and is the event stream; the other
            // streams of the stack all carry data and are polled in the order found.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, "_EMI") == 0) {
                events_in_ = stream;
            } else {
                data_in_.push_back(stream);
            }
        } else {
            qorl_hw_a2c_stream_put_descriptor(a2c[i]);
        }
    }
    const qorl_hw_c2a_stream_descriptor* c2a[64];
    const ssize_t c2a_count = qorl_hw_accelerator_enumerate_all_c2a_streams(accelerator_, c2a, 64);
    for (ssize_t i = 0; i < c2a_count; ++i) {
        const std::string name = name_of(qorl_hw_c2a_stream_descriptor_get_properties(c2a[i]));
        // Sending needs only channel 0, so the names are compared whole, while the incoming side
        // takes every channel.
        if (name == prefix + "0_DATA" || name == prefix + "0_EMI") {
            c2a_descriptors_.push_back(c2a[i]);
            qorl_hw_c2a_stream* stream = qorl_hw_c2a_stream_create(c2a[i], nullptr);
            EXPECT_NE(stream, nullptr) << name;
            (name == prefix + "0_EMI" ? events_out_ : data_out_) = stream;
        } else {
            qorl_hw_c2a_stream_put_descriptor(c2a[i]);
        }
    }
    if (events_in_ == nullptr || events_out_ == nullptr || data_out_ == nullptr ||
        data_in_.empty()) {
        ADD_FAILURE() << "streams of " << kind << " missing";
        return;
    }
    EXPECT_EQ(qorl_data_stream_sink_from_qorl_hw_stream(&data_bottom_, data_out_), 0);
    EXPECT_EQ(qorl_tcp_create_sink(&data_sink_, &data_bottom_), 0);
    EXPECT_EQ(qorl_data_stream_sink_from_qorl_hw_stream(&events_bottom_, events_out_), 0);
    control_ = qorl_tcp_emi_control_create(&events_bottom_);
    // The callbacks get this as their opaque pointer, so the endpoint must stay at its address;
    // copying is deleted for that reason.
    context_ = qorl_tcp_context_create(on_state, on_credit, on_error, this);
    for (size_t k = 0; k < data_in_.size(); ++k) {
        // Allocated one by one because each source's inner points back to the source itself. Held
        // by value in the vector, they would move as it grows.
        payload_sources_.push_back(
            new payload_source{this, static_cast<int>(k), qorl_data_stream_source{}});
        payload_sources_.back()->inner = {payload_sources_.back(), on_payload};
    }
    // Made last, so ok() is true only when none of the early returns above was taken.
    tcp_ = qorl_tcp_create(stack_);
    EXPECT_NE(tcp_, nullptr);
}

endpoint::~endpoint() {
    // Goes from the top down: library objects, then streams, then their descriptors, and last the
    // tree, MMIO and accelerator, so that nothing outlives what it was built on.
    qorl_tcp_destroy(tcp_);
    qorl_tcp_context_destroy(context_);
    qorl_tcp_emi_control_destroy(control_);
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
    // Null when the constructor returned early, hence the checks from here on.
    if (tree_ != nullptr)
        qorl_hw_destroy_tree(tree_);
    if (mmio_ != nullptr)
        qorl_hw_mmio_destroy(mmio_);
    if (mmio_descriptor_ != nullptr)
        qorl_hw_mmio_put_descriptor(mmio_descriptor_);
    if (accelerator_ != nullptr)
        qorl_hw_accelerator_put(accelerator_);
    if (descriptor_ != nullptr)
        qorl_hw_accelerator_put_descriptor(descriptor_);
}

qorl_hw_core* endpoint::session_core() const {
    // A stack with id 59 holds its sessions itself; otherwise they are in the 506 below it, and
    // the result is null if there is none.
    if (qorl_hw_core_get_descriptor(stack_)->hardware_id == 59) {
        return stack_;
    }
    qorl_hw_core* core = nullptr;
    qorl_hw_core_enumerate(stack_, 506, &core, 1);
    return core;
}

qorl_tcp_session endpoint::session(uint16_t index) const {
    qorl_tcp_session s{};
    EXPECT_EQ(qorl_tcp_get_session(tcp_, index, &s), 0);
    return s;
}

void endpoint::poll() {
    const qorl_data_stream_source events{context_, qorl_tcp_context_on_emi_data};
    if (read_events) {
        EXPECT_GE(qorl_data_stream_hw_source_poll_once(events_in_, &events), 0);
    }
    // read_data is part of the loop condition, so turning it off skips every data stream.
    for (size_t k = 0; read_data && k < data_in_.size(); ++k) {
        // Two layers: the hardware stream calls qorl_tcp_on_data, which works on the inner source,
        // and that one calls on_payload.
        const qorl_data_stream_source data{&payload_sources_[k]->inner, qorl_tcp_on_data};
        EXPECT_GE(qorl_data_stream_hw_source_poll_once(data_in_[k], &data), 0);
    }
}

int endpoint::send(uint32_t session, const void* data, size_t size) {
    const qorl_data_stream_sink_buffer buffer{data, static_cast<uint32_t>(size), nullptr};
    qorl_tcp_metadata metadata{};
    metadata.session_id = session;
    // Turns the library's failure result into the errno value, so that a caller can tell EAGAIN
    // from a real error.
    return qorl_data_stream_sink_send_io_vec(&data_sink_, &buffer, &metadata) == 0 ? 0 : errno;
}

int endpoint::set_window(uint32_t session, uint32_t window) {
    return qorl_tcp_emi_control_set_window_size(control_, session, window);
}

std::vector<uint32_t> endpoint::states_of(uint32_t session) const {
    std::vector<uint32_t> result;
    for (const auto& e : states) {
        if (e.session == session) {
            result.push_back(e.state);
        }
    }
    return result;
}

state_event endpoint::last_state(uint32_t session) const {
    // Searches from the newest event back, so the first match is the latest.
    for (auto e = states.rbegin(); e != states.rend(); ++e) {
        if (e->session == session) {
            return *e;
        }
    }
    return state_event{};
}

void endpoint::on_state(uint32_t session, qorl_tcp_state state, const qorl_tcp_state_info* info,
                        void* opaque) {
    // The info is copied into the event, so nothing depends on the pointer once the callback has
    // returned.
    static_cast<endpoint*>(opaque)->states.push_back(
        {session, static_cast<uint32_t>(state), *info});
}

void endpoint::on_credit(uint32_t session, uint32_t credit, void* opaque) {
    // Overwrites the previous value: events that arrive between two looks at the map are not added
    // up.
    static_cast<endpoint*>(opaque)->credit[session] = credit;
}

void endpoint::on_error(void* opaque) {
    static_cast<endpoint*>(opaque)->errors.push_back(errno);
}

void endpoint::on_payload(const void* data, uint32_t size, const void* metadata, void* opaque) {
    auto* source = static_cast<payload_source*>(opaque);
    const auto* tcp = static_cast<const qorl_tcp_metadata*>(metadata);
    endpoint& self = *source->self;
    EXPECT_EQ(tcp->head.error, 0);
    // emplace stores the stream only for a session's first message; later ones find the stored
    // number. If session 3 first came on stream 0 and then on stream 1, the stored 0 differs from
    // 1 and two_streams is set.
    auto [place, first] = self.stream_of.emplace(tcp->session_id, source->stream);
    if (!first && place->second != source->stream) {
        self.two_streams = true;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto& into = self.received[tcp->session_id];
    into.insert(into.end(), bytes, bytes + size);
}

bool until(const std::vector<endpoint*>& endpoints, const std::function<bool()>& done,
           int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the deadline, so one that already holds returns without a
    // poll, and one met by the last poll still counts even if the time has run out.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        for (endpoint* e : endpoints) {
            e->poll();
        }
    }
    return true;
}

}  // namespace tcp_end_to_end

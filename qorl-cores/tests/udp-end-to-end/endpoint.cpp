/*
 * Drives one UDP stack of the simulated card for the tests, from finding the accelerator to
 * collecting datagrams. The constructor walks from accelerator to MMIO, core tree and streams, and
 * creates the UDP object last, so a non-null udp_ means that the walk reached its end. Sending
 * goes through the UDP sink into one hardware stream; receiving happens only inside poll(), which
 * passes stream data through the UDP layer to on_payload and so into received or damaged. Nothing
 * runs in the background, so a caller that waits has to poll, which until() does.
 */
#include "endpoint.h"

#include <cerrno>
#include <chrono>

namespace udp_end_to_end {

namespace {

// The buffer starts zeroed, so if no name is written the result is an empty string, which matches
// neither stream prefix in the constructor.
std::string name_of(const qorl_hw_properties* properties) {
    char name[128] = {};
    qorl_hw_prop_get_name(properties, name, sizeof name);
    return name;
}

}  // namespace

qorl_ipv4_address ip(const char* text) {
    qorl_ipv4_address address{};
    EXPECT_EQ(qorl_parse_ipv4_address(text, &address), 0) << text;
    return address;
}

uint32_t ip_int(const char* text) {
    const qorl_ipv4_address address = ip(text);
    return qorl_ipv4_address_to_int(&address);
}

// A failed ASSERT leaves only this function, so the caller goes on with the interface
// unconfigured. The interface is taken down first, given its MAC and address, and then brought up
// with both in place.
void configure_interface(qorl_hw_core* stack, uint16_t id, const char* address, uint8_t mac_last) {
    qorl_net_interfaces* interfaces = qorl_net_interfaces_create(stack);
    ASSERT_NE(interfaces, nullptr);
    qorl_net_interfaces_unconfigure(interfaces, id);
    // The first byte 0x02 marks a locally administered unicast MAC, so the address cannot clash
    // with one assigned to a manufacturer.
    const qorl_mac_address mac{{0x02, 0x00, 0x00, 0x00, 0x02, mac_last}};
    EXPECT_EQ(qorl_net_interfaces_set_mac(interfaces, id, &mac), 0);
    const qorl_net_interfaces_ip_config config{ip(address), ip("255.255.255.0")};
    EXPECT_EQ(qorl_net_interfaces_set_ip_config(interfaces, id, &config), 0);
    if (qorl_net_interfaces_configure(interfaces, id) != 0) {
        EXPECT_EQ(errno, ENOSYS);  // STD stacks have no configured bit
    }
    qorl_net_interfaces_destroy(interfaces);
}

// Only the sign of the result counts: a model that does not answer the "sessions" command has no
// engine. The text of the reply is not looked at.
bool has_engine(qorl_hw_core* session_core) {
    char reply[4096];
    return qorl_sim_model_control(qorl_sim_core_of(session_core), "sessions", reply,
                                  sizeof reply) >= 0;
}

// Each early return leaves udp_ null, which ok() reports, and the destructor then releases what
// was acquired up to that point. ADD_FAILURE with a return stands in for ASSERT, which gtest does
// not allow in a constructor.
endpoint::endpoint(const std::string& kind) {
    const bool ull = kind == "ull";
    const std::string prefix = ull ? "UDP0_CHAN" : "UDP1_CHAN";
    if (qorl_hw_enumerate_all_accelerators(&descriptor_, 1) < 1) {
        // Reset so that the destructor does not hand back a descriptor that the enumeration did
        // not deliver. The MMIO descriptor below is treated the same way.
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
    tree_ = mmio_ != nullptr ? qorl_hw_enumerate_cores(mmio_) : nullptr;
    qorl_hw_core* root = tree_ != nullptr ? qorl_hw_core_tree_get_root(tree_) : nullptr;
    if (root == nullptr || qorl_hw_core_enumerate(root, ull ? 524 : 60, &stack_, 1) < 1) {
        ADD_FAILURE() << "no " << kind << " UDP stack";
        return;
    }
    const qorl_hw_a2c_stream_descriptor* a2c[64];
    const ssize_t a2c_count = qorl_hw_accelerator_enumerate_all_a2c_streams(accelerator_, a2c, 64);
    for (ssize_t i = 0; i < a2c_count; ++i) {
        const std::string name = name_of(qorl_hw_a2c_stream_descriptor_get_properties(a2c[i]));
        // A prefix match takes each receiving stream of this stack, for example those beginning
        // with UDP0_CHAN. Descriptors that do not match are put back at once, because the
        // enumeration handed out a reference for each.
        if (name.rfind(prefix, 0) == 0) {
            a2c_descriptors_.push_back(a2c[i]);
            qorl_hw_a2c_stream* stream = qorl_hw_a2c_stream_create(a2c[i], nullptr);
            EXPECT_NE(stream, nullptr) << name;
            data_in_.push_back(stream);
        } else {
            qorl_hw_a2c_stream_put_descriptor(a2c[i]);
        }
    }
    const qorl_hw_c2a_stream_descriptor* c2a[64];
    const ssize_t c2a_count = qorl_hw_accelerator_enumerate_all_c2a_streams(accelerator_, c2a, 64);
    for (ssize_t i = 0; i < c2a_count; ++i) {
        const std::string name = name_of(qorl_hw_c2a_stream_descriptor_get_properties(c2a[i]));
        // Sending needs one stream, so the full name has to match, UDP0_CHAN0_DATA for the ULL
        // stack, and the first match is kept.
        if (name == prefix + "0_DATA" && data_out_ == nullptr) {
            c2a_descriptor_ = c2a[i];
            data_out_ = qorl_hw_c2a_stream_create(c2a[i], nullptr);
            EXPECT_NE(data_out_, nullptr) << name;
        } else {
            qorl_hw_c2a_stream_put_descriptor(c2a[i]);
        }
    }
    if (data_out_ == nullptr || data_in_.empty()) {
        ADD_FAILURE() << "streams of " << kind << " missing";
        return;
    }
    EXPECT_EQ(qorl_data_stream_sink_from_qorl_hw_stream(&bottom_, data_out_), 0);
    EXPECT_EQ(qorl_udp_create_sink(&sink_, &bottom_), 0);
    // Each source is allocated on its own because inner holds a pointer to the object it is part
    // of. Stored by value, the sources would move when the vector grows and those pointers would
    // dangle.
    for (size_t k = 0; k < data_in_.size(); ++k) {
        payload_sources_.push_back(
            new payload_source{this, static_cast<int>(k), qorl_data_stream_source{}});
        payload_sources_.back()->inner = {payload_sources_.back(), on_payload};
    }
    udp_ = qorl_udp_create(stack_);
    EXPECT_NE(udp_, nullptr);
}

// Releases in the reverse direction of the constructor: the UDP object before the core tree it was
// made from, streams before their descriptors, and the accelerator after its streams and MMIO.
endpoint::~endpoint() {
    qorl_udp_destroy(udp_);
    for (payload_source* source : payload_sources_) {
        delete source;
    }
    for (qorl_hw_a2c_stream* stream : data_in_) {
        qorl_hw_a2c_stream_destroy(stream);
    }
    qorl_hw_c2a_stream_destroy(data_out_);
    for (const auto* d : a2c_descriptors_) {
        qorl_hw_a2c_stream_put_descriptor(d);
    }
    if (c2a_descriptor_ != nullptr)
        qorl_hw_c2a_stream_put_descriptor(c2a_descriptor_);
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

// A STD stack (60) holds its sessions itself, while a ULL stack keeps them in a sub-core 523. The
// result is null if no such sub-core is found.
qorl_hw_core* endpoint::session_core() const {
    if (qorl_hw_core_get_descriptor(stack_)->hardware_id == 60) {
        return stack_;
    }
    qorl_hw_core* core = nullptr;
    qorl_hw_core_enumerate(stack_, 523, &core, 1);
    return core;
}

qorl_udp_rx_session endpoint::rx(uint16_t index) const {
    qorl_udp_rx_session s{};
    EXPECT_EQ(qorl_udp_get_rx_session(udp_, index, &s), 0);
    return s;
}

qorl_udp_tx_session endpoint::tx(uint16_t index) const {
    qorl_udp_tx_session s{};
    EXPECT_EQ(qorl_udp_get_tx_session(udp_, index, &s), 0);
    return s;
}

void endpoint::poll() {
    for (size_t k = 0; k < data_in_.size(); ++k) {
        // qorl_udp_on_data strips the header and calls the inner source, whose callback is
        // on_payload.
        const qorl_data_stream_source data{&payload_sources_[k]->inner, qorl_udp_on_data};
        EXPECT_GE(qorl_data_stream_hw_source_poll_once(data_in_[k], &data), 0);
    }
}

// The payload is passed as a single buffer with no successor. A full stream is reported as EAGAIN
// straight away, with no retry and no polling in here.
int endpoint::send(uint32_t session, const std::string& payload) {
    const qorl_data_stream_sink_buffer buffer{payload.data(), static_cast<uint32_t>(payload.size()),
                                              nullptr};
    qorl_udp_metadata metadata{};
    metadata.session_id = session;
    return qorl_data_stream_sink_send_io_vec(&sink_, &buffer, &metadata) == 0 ? 0 : errno;
}

// The payload is copied into a string because the tests read it long after the poll that delivered
// it. A message flagged as damaged leaves only its errno and does not reach received.
void endpoint::on_payload(const void* data, uint32_t size, const void* metadata, void* opaque) {
    auto* source = static_cast<payload_source*>(opaque);
    const auto* udp = static_cast<const qorl_udp_metadata*>(metadata);
    endpoint& self = *source->self;
    if (udp->head.error != 0) {
        self.damaged.push_back(errno);
        return;
    }
    self.received.push_back({udp->session_id, udp->source_address, udp->source_port,
                             std::string(static_cast<const char*>(data), size), source->stream});
}

// done() is checked before the first poll and again after each round, so data that arrives in the
// last round before the deadline still counts. The loop does not sleep between rounds.
bool until(const std::vector<endpoint*>& endpoints, const std::function<bool()>& done,
           int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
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

}  // namespace udp_end_to_end

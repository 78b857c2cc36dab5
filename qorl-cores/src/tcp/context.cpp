// The event channel of a TCP stack: status and credit events decoded into the
// context's callbacks, and the control messages sent to the stack.
#include <cerrno>
#include <cstdlib>

#include "frame.h"
#include "qorl/cores_c/tcp_data_stream.h"

using qorl::cores::fail;

// Turns the event messages of a TCP stack into callbacks, and sends window-size messages the other
// way. Incoming data enters at qorl_tcp_context_on_emi_data, goes through qorl_tcp_on_data, which
// strips the receive header, and comes back in on_stripped_emi_data, where the message type picks
// the callback. The context is found again through the opaque of its own source member, so it must
// stay at its address until no more data can arrive. Outgoing control messages use a separate
// object, whose sink puts the transmit header in front and hands on to the caller's lower sink.
struct qorl_tcp_context {
    // First, so that the context is the source the TCP layer hands the
    // stripped events to.
    qorl_data_stream_source source;
    qorl_tcp_on_state_change_fn on_state_change;
    qorl_tcp_on_credit_change_fn on_credit_change;
    qorl_tcp_on_emi_error_fn on_emi_error;
    void* opaque;
};

struct qorl_tcp_emi_control {
    // Held, not owned: the destroy function frees only the control object, so the lower sink must
    // outlive it.
    const qorl_data_stream_sink* lower;
    qorl_data_stream_sink sink;
};

namespace {

constexpr uint32_t status_event = 1;
constexpr uint32_t credit_event = 2;
constexpr uint32_t set_window_size_message = 3;
constexpr uint32_t status_event_size = 16;
constexpr uint32_t credit_event_size = 8;
// Tested against the opcode in the metadata, not against the payload: opcodes 4 and 6 have it set,
// opcode 3 has not.
constexpr uint8_t reset_by_peer_bit = 1u << 2;

// Assembles the value byte by byte, so it works at any alignment and host byte order: 02 00 00 00
// gives 2. The casts keep the shift of the top byte unsigned.
uint32_t read_le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void bad_message(const qorl_tcp_context* context) {
    errno = EBADMSG;
    context->on_emi_error(context->opaque);
}

void on_stripped_emi_data(const void* data, uint32_t size, const void* metadata, void* opaque) {
    const auto* context = static_cast<const qorl_tcp_context*>(opaque);
    const auto* tcp_metadata = static_cast<const qorl_tcp_metadata*>(metadata);
    if (tcp_metadata->head.error != 0) {
        // errno is what the layers below left.
        context->on_emi_error(context->opaque);
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size < 4) {
        bad_message(context);
        return;
    }
    const uint32_t type = read_le32(bytes);
    // A type other than the two handled here ends without a callback and without an error.
    if (type == status_event) {
        if (size < status_event_size) {
            bad_message(context);
            return;
        }
        const auto state = static_cast<qorl_tcp_state>(read_le32(bytes + 4));
        // Zeroed first, so that a state which fills in no detail still hands the callback defined
        // values. The struct lives in this stack frame: a callback must copy what it wants to
        // keep.
        qorl_tcp_state_info info{};
        if (state == QORL_TCP_STATE_CLOSED) {
            info.reset_by_peer = (tcp_metadata->opcode & reset_by_peer_bit) != 0 ? 1 : 0;
        } else if (state == QORL_TCP_STATE_ESTABLISHED) {
            info.established.peer_address = read_le32(bytes + 8);
            // The port comes low byte first: 90 1F gives 0x1F90, which is 8080.
            info.established.peer_port = static_cast<uint16_t>(bytes[12] | bytes[13] << 8);
        }
        context->on_state_change(tcp_metadata->session_id, state, &info, context->opaque);
    } else if (type == credit_event) {
        if (size < credit_event_size) {
            bad_message(context);
            return;
        }
        context->on_credit_change(tcp_metadata->session_id, read_le32(bytes + 4), context->opaque);
    }
}

}  // namespace

extern "C" {

qorl_tcp_context* qorl_tcp_context_create(qorl_tcp_on_state_change_fn on_state_change,
                                          qorl_tcp_on_credit_change_fn on_credit_change,
                                          qorl_tcp_on_emi_error_fn on_emi_error, void* opaque) {
    if (on_state_change == nullptr || on_credit_change == nullptr || on_emi_error == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    auto* context = static_cast<qorl_tcp_context*>(std::calloc(1, sizeof(qorl_tcp_context)));
    if (context == nullptr) {
        return nullptr;
    }
    // Points the source back at its own context: this is what arrives as opaque in
    // on_stripped_emi_data. A byte copy of the context would still point to the first one.
    context->source.opaque = context;
    context->source.on_data = on_stripped_emi_data;
    context->on_state_change = on_state_change;
    context->on_credit_change = on_credit_change;
    context->on_emi_error = on_emi_error;
    context->opaque = opaque;
    return context;
}

void qorl_tcp_context_destroy(qorl_tcp_context* context) {
    std::free(context);
}

void qorl_tcp_context_on_emi_data(const void* data, uint32_t size, const void* metadata,
                                  void* opaque) {
    QORL_REQUIRE(data != nullptr, "on_emi_data requires a data pointer");
    QORL_REQUIRE(opaque != nullptr, "on_emi_data requires a TCP IO context");
    auto* context = static_cast<qorl_tcp_context*>(opaque);
    qorl_tcp_on_data(data, size, metadata, &context->source);
}

qorl_tcp_emi_control* qorl_tcp_emi_control_create(const qorl_data_stream_sink* lower) {
    auto* control = qorl::cores::allocate_for<qorl_tcp_emi_control>(lower);
    if (control == nullptr) {
        return nullptr;
    }
    control->lower = lower;
    qorl_tcp_create_sink(&control->sink, lower);
    return control;
}

void qorl_tcp_emi_control_destroy(qorl_tcp_emi_control* control) {
    std::free(control);
}

int qorl_tcp_emi_control_set_window_size(qorl_tcp_emi_control* control, uint32_t session_id,
                                         uint32_t window) {
    if (control == nullptr) {
        return fail(EINVAL);
    }
    // Two 32-bit values, low byte first whatever the host: a window of 40000 (0x9C40) goes out as
    // 03 00 00 00 40 9C 00 00.
    const uint8_t message[8] = {
        static_cast<uint8_t>(set_window_size_message),
        static_cast<uint8_t>(set_window_size_message >> 8),
        static_cast<uint8_t>(set_window_size_message >> 16),
        static_cast<uint8_t>(set_window_size_message >> 24),
        static_cast<uint8_t>(window),
        static_cast<uint8_t>(window >> 8),
        static_cast<uint8_t>(window >> 16),
        static_cast<uint8_t>(window >> 24),
    };
    const qorl_data_stream_sink_buffer buffer{message, sizeof message, nullptr};
    qorl_tcp_metadata metadata{};
    metadata.head = {nullptr, 0};
    metadata.session_id = session_id;
    metadata.opcode = 0;
    return qorl_data_stream_sink_send_io_vec(&control->sink, &buffer, &metadata);
}

}  // extern "C"

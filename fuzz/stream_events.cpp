// What a card's a2c streams hand the host, through the decoders of
// libqorl-cores-c: the TCP and UDP data layers, a TCP stack's event (EMI)
// stream and the probes' event stream with their time stamps. A first byte
// chooses the decoder and whether the layer below flagged the message. Each
// decoder hands on what the bytes say, errno EBADMSG with the flag for a short
// message, and a TCP message re-sent through the TCP sink carries the same
// opcode, session and payload.
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <vector>

#include "common.h"
#include "qorl/cores_c/probes.h"
#include "qorl/cores_c/probes_timestamp.h"
#include "qorl/cores_c/tcp_data_stream.h"
#include "qorl/cores_c/udp_data_stream.h"

namespace {

using bytes = std::vector<uint8_t>;

// The decoders take no NULL data, even for an empty message.
const void* at(const bytes& in) {
    // The data() of an empty vector may be null, so an empty message lends the address of this
    // byte. It is static because the pointer is used after at() has returned.
    static const uint8_t none = 0;
    return in.empty() ? &none : in.data();
}

// Lowest byte first: 78 56 34 12 reads as 0x12345678. Each byte is widened before its shift, since
// a p[3] of 0x80 or more shifted by 24 would not fit an int. The caller makes sure that four bytes
// are there.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Of tcp and udp only the member named in keeping() is filled; the other stays zeroed. calls lets
// a check tell a lost message from one handed on twice.
struct handed {
    int calls = 0;
    bytes payload;
    qorl_tcp_metadata tcp{};
    qorl_udp_metadata udp{};
};

// The layer above a decoder: it keeps what it is handed, and the metadata
// into the member of its layer.
template <auto member>
qorl_data_stream_source keeping(handed& got) {
    // A lambda without captures converts to the plain function pointer of the C interface, so got
    // travels as the opaque pointer and must outlive the returned source.
    return {&got, [](const void* data, uint32_t size, const void* metadata, void* opaque) {
                auto& h = *static_cast<handed*>(opaque);
                ++h.calls;
                const auto* p = static_cast<const uint8_t*>(data);
                h.payload.assign(p, p + size);
                // The cast takes its type from the chosen member, and the void pointer hides a
                // mismatch: keeping<&handed::udp> may only stand above the UDP decoder.
                h.*member =
                    *static_cast<const std::remove_reference_t<decltype(h.*member)>*>(metadata);
            }};
}

// Shared state between capture(), which ignores its sink argument, and check_tcp(). Each send
// replaces the content.
bytes sent;  // what the bottom sink was given

// Joins the chain of buffers into one run of bytes, so that the check need not know how the TCP
// sink splits header and payload.
int capture(const qorl_data_stream_sink*, void*, const qorl_data_stream_sink_buffer* buffers,
            const void*) {
    sent.clear();
    for (; buffers != nullptr; buffers = buffers->next) {
        const auto* p = static_cast<const uint8_t*>(buffers->data);
        sent.insert(sent.end(), p, p + buffers->size);
    }
    return 0;
}

// 1048576 bytes, far above the 65535 that a 16-bit length can state, so this layer is not what
// limits a message just beyond 16 bits.
int64_t large_mtu(const qorl_data_stream_sink*) {
    return 1 << 20;
}

// The header takes 8 bytes: opcode in byte 3, session in bytes 4 to 7, payload from byte 8. Bytes
// 0 to 2 are not compared on the way in; the sink writes them anew on the way out.
void check_tcp(const bytes& in, const qorl_data_stream_metadata& lower) {
    handed got;
    qorl_data_stream_source upper = keeping<&handed::tcp>(got);
    // Cleared so that an EBADMSG left by an earlier input cannot satisfy the check below.
    errno = 0;
    qorl_tcp_on_data(at(in), static_cast<uint32_t>(in.size()), &lower, &upper);
    QORL_FUZZ_CHECK(got.calls == 1, "%d hand-overs of one message", got.calls);
    if (lower.error != 0 || in.size() < 8) {
        QORL_FUZZ_CHECK(got.tcp.head.error != 0 && got.payload == in,
                        "a flagged or short message was not handed on whole and flagged");
        // errno is only asked for when the decoder itself found the fault; a message flagged from
        // below may leave it alone.
        QORL_FUZZ_CHECK(lower.error != 0 || errno == EBADMSG, "a short message left errno %d",
                        errno);
        return;
    }
    QORL_FUZZ_CHECK(got.tcp.head.error == 0 && got.tcp.opcode == in[3] &&
                        got.tcp.session_id == le32(&in[4]) &&
                        got.payload == bytes(in.begin() + 8, in.end()),
                    "the TCP header was read wrong");
    qorl_data_stream_sink bottom{nullptr, nullptr, capture, large_mtu};
    qorl_data_stream_sink tcp{};
    QORL_FUZZ_CHECK(qorl_tcp_create_sink(&tcp, &bottom) == 0, "no TCP sink");
    const qorl_data_stream_sink_buffer buffer{got.payload.data(),
                                              static_cast<uint32_t>(got.payload.size()), nullptr};
    const int result = qorl_data_stream_sink_send_io_vec(&tcp, &buffer, &got.tcp);
    // The limit counts the header too: 65535 bytes in all, a payload of 65527, is still sent, and
    // one byte more must fail.
    if (in.size() > 0xffff) {
        QORL_FUZZ_CHECK(result != 0 && errno == EMSGSIZE, "a message beyond 16 bits was sent");
        return;
    }
    // A message of 300 bytes (0x012c) must start with 2c 01 01. The comparison starts at byte 3
    // because the received length and third byte may have held anything.
    QORL_FUZZ_CHECK(result == 0 && sent.size() == in.size() && sent[0] == (in.size() & 0xff) &&
                        sent[1] == in.size() >> 8 && sent[2] == 1 &&
                        std::memcmp(sent.data() + 3, in.data() + 3, in.size() - 3) == 0,
                    "a message re-sent is not the message received");
}

// As check_tcp() but with a 16-byte header and no re-sending. Bytes 12 and 13 are not compared.
void check_udp(const bytes& in, const qorl_data_stream_metadata& lower) {
    handed got;
    qorl_data_stream_source upper = keeping<&handed::udp>(got);
    errno = 0;
    qorl_udp_on_data(at(in), static_cast<uint32_t>(in.size()), &lower, &upper);
    QORL_FUZZ_CHECK(got.calls == 1, "%d hand-overs of one datagram", got.calls);
    if (lower.error != 0 || in.size() < 16) {
        QORL_FUZZ_CHECK(got.udp.head.error != 0 && got.payload == in,
                        "a flagged or short datagram was not handed on whole and flagged");
        QORL_FUZZ_CHECK(lower.error != 0 || errno == EBADMSG, "a short datagram left errno %d",
                        errno);
        return;
    }
    // The port is low byte first as well: 50 1f in bytes 14 and 15 is 0x1f50, port 8016.
    QORL_FUZZ_CHECK(got.udp.opcode == in[3] && got.udp.session_id == le32(&in[4]) &&
                        got.udp.source_address == le32(&in[8]) &&
                        got.udp.source_port == (in[14] | in[15] << 8) &&
                        got.payload == bytes(in.begin() + 16, in.end()),
                    "the UDP header was read wrong");
}

struct emi_record {
    int states = 0;
    int credits = 0;
    int errors = 0;
    int error_errno = 0;
    uint32_t session = 0;
};

// Feeds one message to a fresh context, so no event depends on an earlier one. A message that
// causes no callback at all is accepted; more than one callback is not.
void check_emi(const bytes& in, const qorl_data_stream_metadata& lower) {
    emi_record record;
    qorl_tcp_context* context = qorl_tcp_context_create(
        [](uint32_t session, qorl_tcp_state, const qorl_tcp_state_info*, void* opaque) {
            auto& r = *static_cast<emi_record*>(opaque);
            ++r.states;
            r.session = session;
        },
        [](uint32_t session, uint32_t, void* opaque) {
            auto& r = *static_cast<emi_record*>(opaque);
            ++r.credits;
            r.session = session;
        },
        [](void* opaque) {
            auto& r = *static_cast<emi_record*>(opaque);
            ++r.errors;
            // Taken inside the callback, before later calls such as the destroy can change errno.
            r.error_errno = errno;
        },
        &record);
    QORL_FUZZ_CHECK(context != nullptr, "no TCP context");
    errno = 0;
    qorl_tcp_context_on_emi_data(at(in), static_cast<uint32_t>(in.size()), &lower, context);
    qorl_tcp_context_destroy(context);
    QORL_FUZZ_CHECK(record.states + record.credits + record.errors <= 1, "one event gave %d calls",
                    record.states + record.credits + record.errors);
    if (record.errors == 1) {
        QORL_FUZZ_CHECK(lower.error != 0 || record.error_errno == EBADMSG,
                        "a malformed event with errno %d", record.error_errno);
    } else if (record.states + record.credits == 1) {
        // The size is tested first, which keeps le32() inside the message.
        QORL_FUZZ_CHECK(in.size() >= 16 && record.session == le32(&in[4]),
                        "an event of another session");
    }
}

// Reads the same bytes as a short and as a long stamp. first is the stamp of the message's first
// event, the reference for the durations.
void check_timestamps(const uint8_t* stamp, const qorl_probes_ts_96_v1& first) {
    const qorl_probes_ts_64_v1 short_stamp = qorl_probes_ts_parse_64_v1(stamp);
    const qorl_probes_ts_96_v1 long_stamp = qorl_probes_ts_parse_96_v1(stamp);
    char text[64];
    for (int wide = 0; wide < 2; ++wide) {
        // A null buffer of size 0 only measures; the second call prints for real and must agree
        // with that length.
        const int length = wide ? qorl_probes_ts_print_96_v1(&long_stamp, nullptr, 0)
                                : qorl_probes_ts_print_64_v1(&short_stamp, nullptr, 0);
        QORL_FUZZ_CHECK(length > 0 && static_cast<size_t>(length) < sizeof text,
                        "a stamp prints in %d characters", length);
        const int again = wide ? qorl_probes_ts_print_96_v1(&long_stamp, text, sizeof text)
                               : qorl_probes_ts_print_64_v1(&short_stamp, text, sizeof text);
        QORL_FUZZ_CHECK(again == length && std::strlen(text) == static_cast<size_t>(length),
                        "a stamp printed as %d then %d characters: %s", length, again, text);
    }
    // A duration is a distance without sign, so swapping the stamps must change nothing, and whole
    // seconds must not stay in the nanoseconds.
    const qorl_probes_duration there = qorl_probes_ts_96_v1_to_duration(&first, &long_stamp);
    const qorl_probes_duration back = qorl_probes_ts_96_v1_to_duration(&long_stamp, &first);
    QORL_FUZZ_CHECK(there.seconds == back.seconds && there.nanoseconds == back.nanoseconds &&
                        there.fns == back.fns && there.nanoseconds < 1000000000,
                    "a duration and its reverse differ");
    // The result is not checked; the call only has to run through on any stamp.
    const qorl_probes_ts_64_v1 zero{};
    qorl_probes_ts_64_v1_to_duration(&zero, &short_stamp);
}

struct probe_record {
    int events = 0;
    int errors = 0;
    qorl_probes_ts_96_v1 first{};
};

void check_probes(const bytes& in, const qorl_data_stream_metadata& lower) {
    probe_record record;
    qorl_probes_event_source* source = qorl_probes_event_source_create(
        [](uint8_t, const qorl_probes_event* event, void* opaque) {
            auto& r = *static_cast<probe_record*>(opaque);
            // True for the first event only, and first is set before check_timestamps() uses it,
            // so that event is compared with itself.
            if (r.events++ == 0) {
                r.first = qorl_probes_ts_parse_96_v1(event->timestamp);
            }
            check_timestamps(event->timestamp, r.first);
        },
        [](void* opaque) { ++static_cast<probe_record*>(opaque)->errors; }, &record);
    QORL_FUZZ_CHECK(source != nullptr, "no event source");
    qorl_probes_on_data(at(in), static_cast<uint32_t>(in.size()), &lower, source);
    qorl_probes_event_source_destroy(source);
    // Events are 32 bytes each, and a partial one spoils the whole message: 64 bytes give two
    // events, 40 give one error and no event. An empty message gives neither.
    if (lower.error != 0 || in.size() % 32 != 0) {
        QORL_FUZZ_CHECK(record.errors == 1 && record.events == 0, "a bad message gave %d events",
                        record.events);
    } else {
        QORL_FUZZ_CHECK(record.errors == 0 && record.events == static_cast<int>(in.size() / 32),
                        "%zu bytes gave %d events", in.size(), record.events);
    }
}

}  // namespace

// Bit 7 of the first byte is the error flag and bits 0 and 1 pick the decoder: 0x82 sends a
// flagged message to check_emi(). Bits 2 to 6 have no effect.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // An exact copy, so that the sanitizer sees any read past the end.
    const bytes in(data + 1, data + size);
    const qorl_data_stream_metadata lower{nullptr, static_cast<uint8_t>(data[0] >> 7)};
    switch (data[0] & 3) {
        case 0:
            check_tcp(in, lower);
            break;
        case 1:
            check_udp(in, lower);
            break;
        case 2:
            check_emi(in, lower);
            break;
        // The mask leaves only 3 for this case.
        default:
            check_probes(in, lower);
            break;
    }
    return 0;
}

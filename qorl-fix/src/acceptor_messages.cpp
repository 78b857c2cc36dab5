// The FIX acceptor: the FIX engine core's events and the session messages.
#include "acceptor_internal.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "fix_engine.h"

namespace qorl::fix {

using namespace acceptor_internal;

namespace {

// The error that leads an error event's payload; too_small when the payload
// cannot hold one.
FixErrHeader error_of(const uint8_t* payload, uint32_t size, const char* too_small) {
    // The size is tested before the copy, since a shorter payload would be read past its end. The
    // throw is caught in on_fix_event, which logs too_small as the reason and closes the session.
    if (size < sizeof(FixErrHeader)) {
        throw std::runtime_error(too_small);
    }
    FixErrHeader error{};
    // The payload is plain bytes with no promise of alignment, so the header is copied out and not
    // read through a cast pointer.
    std::memcpy(&error, payload, sizeof error);
    return error;
}

}  // namespace

// The core's answer is discarded, so callers cannot tell from here whether the session was still
// open.
void Acceptor::close_fix_session(uint32_t fix_session) {
    (void)fix_engine::of_core(engine_core).close_session(fix_session);
}

// An empty text leaves the Text field out altogether, as a FIX field may not be sent without a
// value. on_logout relies on this for its plain answer.
void Acceptor::send_logout(uint32_t fix_session, const std::string& text) {
    AdminMsg<'5'> logout;
    if (!text.empty()) {
        logout.fields[tags::Text] = FieldTypes::String{text};
    }
    send(fix_session, logout);
}

// Takes one event of the engine core, whose type decides what the payload holds: nothing that is
// read for 0 and 1, a message for 2, an error followed by a message for 3, an error alone for 4
// and 5. Messages and receive errors go on to the two call operators. Whatever those raise comes
// back here and costs the peer its session.
void Acceptor::on_fix_event(const uint8_t* payload, uint32_t size, const void* metadata) {
    FIX_LOG(3, "Processing FIX event");
    const FixSourceHeader header = static_cast<const FixSourceMetadata*>(metadata)->header;
    // The range is tested before the cast, which would otherwise fold a large number onto a real
    // connection: 65537 would become 1.
    if (header.session > UINT16_MAX ||
        connections.find(static_cast<uint16_t>(header.session)) == connections.end()) {
        FIX_LOG(0, "Dropped FIX event of type %u for FIX session %u, which has no connection",
                unsigned{header.event_type}, header.session);
        return;
    }
    // Both are declared outside the try because the close below needs them after the handlers have
    // ended, when the exception itself is gone. For a std::exception, reason points into what, so
    // what must not change until the reason is logged.
    const char* reason = nullptr;
    std::string what;
    try {
        switch (header.event_type) {
            case 0: {
                FIX_LOG(3, "Received TxMsgEvent on session %u: TxSeqID was %lu", header.session,
                        static_cast<unsigned long>(header.sequence_id));
                Connection& c = connection(header.session);
                // The idle time is counted from the core's report of a sent message, not from the
                // call of send, so a message that never went out does not put off the next
                // heartbeat.
                c.last_sent = now();
                // A session becomes established with the first message reported sent after
                // logged_on was set, and on_established runs just that once until reset clears the
                // flags. The timers and most error answers need both flags.
                if (!c.established && c.logged_on) {
                    c.established = true;
                    if (application.on_established) {
                        application.on_established(header);
                    }
                }
                // Something has now gone out, so run_timers may send a heartbeat again once the
                // interval has passed.
                c.heartbeat_pending = false;
                break;
            }
            case 1: {
                FIX_LOG(3, "Received RxMsgEvent on session %u: RxSeqID was %lu", header.session,
                        static_cast<unsigned long>(header.sequence_id));
                Connection& c = connection(header.session);
                // A received message answers the outstanding TestRequests: the count starts again
                // at 0, and both limits in run_timers are measured from this moment.
                c.test_request_count = 0;
                c.last_received = now();
                break;
            }
            case 2: {
                const Message message = FixSource::BinToMessage(payload, size);
                FIX_LOG(3, "Received message '%s' from session %u with RxSeqID %lu",
                        printed(message).c_str(), header.session,
                        static_cast<unsigned long>(header.sequence_id));
                (*this)(header, message);
                break;
            }
            case 3: {
                const FixErrHeader error =
                    error_of(payload, size, "RxErrMsg is smaller than an error");
                // The message starts right after the error header. The subtraction cannot wrap,
                // since error_of has thrown for a size below that of the header.
                Message message =
                    FixSource::BinToMessage(payload + sizeof error, size - sizeof error);
                FIX_LOG(3,
                        "Received message '%s' with error '%s' from session %u with RxSeqID %lu "
                        "and error tag %lu",
                        printed(message).c_str(), fix_category().message(error.code).c_str(),
                        header.session, static_cast<unsigned long>(header.sequence_id),
                        static_cast<unsigned long>(error.tag));
                (*this)(header, error, std::move(message));
                break;
            }
            case 4:
            case 5: {
                const FixErrHeader error =
                    error_of(payload, size, "No error at end of Rx/TxErrMsg");
                const bool received = header.event_type == 4;
                FIX_LOG(3,
                        "Received %s error '%s' from session %u with RxTxSeqID %lu and error "
                        "tag %lu",
                        received ? "RX" : "TX", fix_category().message(error.code).c_str(),
                        header.session, static_cast<unsigned long>(header.sequence_id),
                        static_cast<unsigned long>(error.tag));
                // A send error is only logged. A receive error goes to the same handler as type 3,
                // but with no message, so the handler must cope with an empty optional.
                if (received) {
                    (*this)(header, error, std::nullopt);
                }
                break;
            }
            default:
                break;
        }
        // Only an event that raised something gets past this point, to the close below.
        return;
    } catch (const std::exception& e) {
        // Whatever the event raised (a field of another kind too) ends its
        // session, not the application.
        what = e.what();
        reason = what.c_str();
    } catch (...) {
        reason = "unknown error";
    }
    FIX_LOG(0, "Closing session %u because '%s'", header.session, reason);
    try {
        // This has a try of its own, so that a std::exception raised by the lookup or the close is
        // logged and does not reach the caller.
        queue_close(connection(header.session).tcp_session);
        close_fix_session(header.session);
    } catch (const std::exception& e) {
        FIX_LOG(0, "Failed to close session %u: %s", header.session, e.what());
    }
}

// Handles a message by its MsgType. It is also called by handle_seqnum_gap and handle_duplicate
// for messages that the core reported with an error but that are to be taken all the same.
void Acceptor::operator()(const FixSourceHeader& header, const Message& message) {
    Connection& c = connection(header.session);
    const std::string type = string_field(message, tags::MsgType);
    FIX_LOG(3, "Processing FIX message with type '%s'", type.c_str());
    if (type == AdminMsg<'4'>::MsgType_) {
        on_sequence_reset(header, message);
        return;
    }
    if (type == AdminMsg<'A'>::MsgType_) {
        // Copied before on_logon runs, because the search after a refusal goes by the TCP session
        // the message arrived on, whatever c holds by then.
        const uint32_t arrived_on = c.tcp_session;
        try {
            on_logon(header, message);
        } catch (const RejectLogon& refused) {
            // Answered on the FIX session now bound to the TCP session the
            // Logon came in on.
            uint32_t answer_on = header.session;
            // When no connection is bound to that TCP session, the answer stays on the session of
            // the event.
            for (const auto& [id, other] : connections) {
                if (other.tcp_session == arrived_on) {
                    answer_on = other.fix_session;
                    break;
                }
            }
            refuse_logon(answer_on, message, refused.what());
            queue_close(arrived_on);
        }
        return;
    }
    // A Logon has to be handled above this test, since logged_on is not yet set when it arrives.
    // The throw makes on_fix_event close the session.
    if (!c.logged_on) {
        throw std::runtime_error("Received message on session that was not yet logged on");
    }
    // A type that matches none of these has no effect here.
    if (type == AdminMsg<'0'>::MsgType_) {
        on_heartbeat(header, message);
    } else if (type == AdminMsg<'1'>::MsgType_) {
        on_test_request(header, message);
    } else if (type == AdminMsg<'5'>::MsgType_) {
        on_logout(header, message);
    } else if (type == AdminMsg<'2'>::MsgType_) {
        on_resend_request(header, message);
    } else if (type == AdminMsg<'3'>::MsgType_) {
        on_reject(header, message);
    }
}

void Acceptor::on_heartbeat(const FixSourceHeader& header, const Message& message) {
    if (application.on_heartbeat) {
        application.on_heartbeat(header, message);
    }
}

void Acceptor::on_reject(const FixSourceHeader& header, const Message& message) {
    if (application.on_reject) {
        application.on_reject(header, message);
    }
}

void Acceptor::on_test_request(const FixSourceHeader& header, const Message& message) {
    if (application.on_test_request) {
        application.on_test_request(header, message);
    }
    AdminMsg<'0'> heartbeat;
    FieldTypes::String id{};
    // The heartbeat must carry the TestReqID of the request so that the peer can match the two;
    // without one there is nothing to echo and the request is rejected.
    if (!message.getFieldIfSet(tags::TestReqID, id)) {
        reject(header.session, reject::Reason::RequiredTagMissing, message, tags::TestReqID);
        return;
    }
    heartbeat.fields[tags::TestReqID] = id;
    send(header.session, heartbeat);
    // Keeps run_timers from adding a heartbeat of its own before the core reports this one sent.
    connection(header.session).heartbeat_pending = true;
}

// Answers with a single gap fill and sends no old message again. For BeginSeqNo 3 with 8 as the
// next number to send, the fill is numbered 3 and carries NewSeqNo 8, so the peer goes on to
// expect 8. EndSeqNo is not read.
void Acceptor::on_resend_request(const FixSourceHeader& header, const Message& message) {
    if (application.on_resend_request) {
        application.on_resend_request(header, message);
    }
    const Connection& c = connection(header.session);
    const uint64_t begin = uint_field(message, tags::BeginSeqNo);
    const uint64_t next =
        value_or_throw(fix_engine::of_core(engine_core).get_next_tx_seqnum(c.fix_session));
    // A gap fill from there would end below its own number.
    if (begin == 0 || begin >= next) {
        FIX_LOG(2, "Bad BeginSeqNo in resend request: %lu, next to send %lu",
                static_cast<unsigned long>(begin), static_cast<unsigned long>(next));
        reject(header.session, reject::Reason::ValueIsIncorrect, message, tags::BeginSeqNo);
        return;
    }
    AdminMsg<'4'> gap_fill;
    // The fill goes out under a number that was used before, so it is marked as a possible
    // duplicate; without the mark the peer could take its low number for an error.
    gap_fill.fields[tags::PossDupFlag] = FieldTypes::Boolean{'Y'};
    gap_fill.fields[tags::GapFillFlag] = FieldTypes::Boolean{'Y'};
    // The number is set by hand because the fill has to stand at the start of the gap, not at the
    // next free number.
    gap_fill.fields[tags::MsgSeqNum] = FieldTypes::UInt{begin};
    gap_fill.fields[tags::NewSeqNo] = FieldTypes::UInt{next};
    send(header.session, gap_fill);
}

// Serves both a gap fill and a plain reset, and can only move the expected number forward or leave
// it: with 10 expected, 10 and 15 are accepted and 9 is rejected. The application hears of it
// after both checks but before the number changes.
void Acceptor::on_sequence_reset(const FixSourceHeader& header, const Message& message) {
    Connection& c = connection(header.session);
    const uint64_t new_seqno = uint_field(message, tags::NewSeqNo);
    const uint64_t expected =
        value_or_throw(fix_engine::of_core(engine_core).get_next_rx_seqnum(c.fix_session));
    if (expected > new_seqno) {
        FIX_LOG(2, "Bad newSeqno during reset: %lu > %lu", static_cast<unsigned long>(expected),
                static_cast<unsigned long>(new_seqno));
        reject(header.session, reject::Reason::ValueIsIncorrect, message, tags::NewSeqNo);
        return;
    }
    // The message numbered so would leave the session no number after it.
    if (new_seqno == UINT64_MAX) {
        FIX_LOG(2, "Bad newSeqno during reset: %lu leaves no next number",
                static_cast<unsigned long>(new_seqno));
        reject(header.session, reject::Reason::ValueIsIncorrect, message, tags::NewSeqNo);
        return;
    }
    if (application.on_sequence_reset) {
        application.on_sequence_reset(header, message);
    }
    check(fix_engine::of_core(engine_core).set_next_rx_seqnum(c.fix_session, new_seqno));
    // The gap that was asked for is settled, so the next one may send a ResendRequest again.
    c.resend_requested_from = 0;
}

// Answers the peer's Logout and queues the close of its TCP session. send only logs a failure, so
// the close is queued even when the answer could not be sent. The two sequence number handlers
// also come here, as a Logout counts whatever its number.
void Acceptor::on_logout(const FixSourceHeader& header, const Message& message) {
    if (application.on_logout) {
        application.on_logout(header, message);
    }
    const uint32_t tcp_session = connection(header.session).tcp_session;
    send_logout(header.session, "");
    FIX_LOG(3, "Triggering TCP session close due to Logout");
    queue_close(tcp_session);
}

// Decides what to do with a message whose number the core found too high. A plain reset and a
// Logout are acted on at once, a message that has become the expected one is taken, and for the
// rest the missing messages are requested.
void Acceptor::handle_seqnum_gap(const FixSourceHeader& header, const Message& message) {
    const std::string type = string_field(message, tags::MsgType);
    // A reset without GapFillFlag sets the number anew, so its own MsgSeqNum does not matter. A
    // gap fill does depend on its place and goes through the checks below.
    if (type == AdminMsg<'4'>::MsgType_ && flag_or_no(message, tags::GapFillFlag) != 'Y') {
        (*this)(header, message);
        return;
    }
    if (type == AdminMsg<'5'>::MsgType_) {
        on_logout(header, message);
        return;
    }
    Connection& c = connection(header.session);
    const uint64_t seqnum = uint_field(message, tags::MsgSeqNum);
    // The core checked the number before we took the gap fill that came just
    // ahead of it: the number is the one now expected, so the message is in
    // order and is taken as such.
    auto engine = fix_engine::of_core(engine_core);
    const uint64_t expected = value_or_throw(engine.get_next_rx_seqnum(c.fix_session));
    // Example: 9 arrives while 5 is expected, then a gap fill moves the expected number to 9
    // before this event is handled. The largest value is left out because adding 1 to it would
    // wrap to 0.
    if (seqnum == expected && seqnum != UINT64_MAX) {
        FIX_LOG(3, "MsgSeqNum %lu is the one expected since a gap fill: taken in order",
                static_cast<unsigned long>(seqnum));
        // The number must move before the message is handled. If this is a gap fill numbered 9
        // with NewSeqNo 15, its handler sets 15, and a later step to 10 would undo that.
        check(engine.set_next_rx_seqnum(c.fix_session, seqnum + 1));
        (*this)(header, message);
        return;
    }
    // With 5 expected, message 8 sends a request from 5 and records 5; message 9 then finds 9 > 5
    // and sends no second request. on_sequence_reset and reset clear the record.
    if (c.resend_requested_from != 0 && seqnum > c.resend_requested_from) {
        FIX_LOG(3, "resend already requested, not resending");
        return;
    }
    AdminMsg<'2'> resend;
    resend.fields[tags::BeginSeqNo] = FieldTypes::UInt{expected};
    // An EndSeqNo of 0 leaves the range open, so it covers whatever the peer has sent by then.
    resend.fields[tags::EndSeqNo] = FieldTypes::UInt{0};
    send(header.session, resend);
    c.resend_requested_from = expected;
}

}  // namespace qorl::fix

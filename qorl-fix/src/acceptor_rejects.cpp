// The FIX acceptor: the FIX engine core's error reports, and rejects.
#include "acceptor_internal.h"

#include <stdexcept>
#include <utility>

#include "fix_engine.h"

namespace qorl::fix {

using namespace acceptor_internal;

// Builds a session Reject from whatever is known. A tag of 0 means that no single field is to
// blame and leaves out RefTagID; without a message, the reference and routing fields are left out
// too.
void Acceptor::reject(uint32_t fix_session, reject::Reason reason,
                      const std::optional<Message>& message, uint64_t tag) {
    AdminMsg<'3'> answer;
    answer.fields[tags::SessionRejectReason] = FieldTypes::UInt{static_cast<uint64_t>(reason)};
    if (const std::string text = text_of(reason); !text.empty()) {
        answer.fields[tags::Text] = FieldTypes::String{text};
    }
    if (tag != 0) {
        answer.fields[tags::RefTagID] = FieldTypes::UInt{tag};
    }
    if (message) {
        // The answer refers to the message by its number and type, and the routing fields change
        // sides so that it finds its way back: an OnBehalfOfCompID of X becomes a DeliverToCompID
        // of X. Fields that the message lacks are skipped.
        const std::pair<tags::Tag, tags::Tag> copies[] = {
            {tags::MsgSeqNum, tags::RefSeqNum},
            {tags::MsgType, tags::RefMsgType},
            {tags::OnBehalfOfCompID, tags::DeliverToCompID},
            {tags::DeliverToCompID, tags::OnBehalfOfCompID},
            {tags::OnBehalfOfSubID, tags::DeliverToSubID},
            {tags::DeliverToSubID, tags::OnBehalfOfSubID},
            {tags::OnBehalfOfLocationID, tags::DeliverToLocationID},
            {tags::DeliverToLocationID, tags::OnBehalfOfLocationID},
        };
        for (const auto& [from, to] : copies) {
            if (auto found = message->fields.find(from); found != message->fields.end()) {
                answer.fields[to] = found->second;
            }
        }
    }
    send(fix_session, answer);
}

// Ends the session for a wrong SenderCompID or TargetCompID. A peer that is not yet established
// gets no answer, only the close.
void Acceptor::handle_compid_problem(uint32_t fix_session, const std::optional<Message>& message) {
    const Connection& c = connection(fix_session);
    if (c.logged_on && c.established) {
        reject(fix_session, reject::Reason::CompIDProblem, message, 0);
        send_logout(fix_session, "CompID problem");
    }
    FIX_LOG(3, "Triggering TCP session close due to invalid CompId");
    queue_close(c.tcp_session);
    close_fix_session(fix_session);
}

// The common answer to a faulty message. An established session gets a Reject and lives on; before
// that the fault ends the TCP session, and a faulty Logon is first refused with the reason as its
// text.
void Acceptor::logout_close_or_reject(const FixSourceHeader& header, reject::Reason reason,
                                      const std::optional<Message>& message, uint64_t tag) {
    const Connection& c = connection(header.session);
    if (c.logged_on && c.established) {
        reject(header.session, reason, message, tag);
        return;
    }
    // Without a message it cannot be known whether this was a Logon, so the connection is closed
    // with no answer.
    if (message && string_field_or_empty(message, tags::MsgType) == AdminMsg<'A'>::MsgType_) {
        refuse_logon(header.session, *message, text_of(reason));
    }
    queue_close(c.tcp_session);
}

// Handles a message whose number is lower than expected. The order of the tests matters: Logout,
// plain reset and Logon are acted on before PossDupFlag is looked at, so the flag cannot make them
// vanish.
void Acceptor::handle_duplicate(const FixSourceHeader& header,
                                const std::optional<Message>& message) {
    // The rest depends on the type and number of the message. on_fix_event catches this and closes
    // the session.
    if (!message) {
        throw std::runtime_error("Can't handle duplicate: no message");
    }
    const std::string type = string_field(*message, tags::MsgType);
    if (type == AdminMsg<'5'>::MsgType_) {
        on_logout(header, *message);
        return;
    }
    // A plain reset is valid whatever its own number; a gap fill with a low number is treated like
    // any other message below.
    if (type == AdminMsg<'4'>::MsgType_ && flag_or_no(*message, tags::GapFillFlag) != 'Y') {
        (*this)(header, *message);
        return;
    }
    if (type == AdminMsg<'A'>::MsgType_) {
        on_logon(header, *message);
        return;
    }
    // The peer itself says that it may have sent this before, and the low number shows that it was
    // counted already, so it is dropped and the session goes on.
    if (flag_or_no(*message, tags::PossDupFlag) == 'Y') {
        return;
    }
    // A low number without the flag means that the two sides disagree on the count, which a resend
    // cannot mend. The Logout tells the peer both numbers, as in "expecting 12 but received 9",
    // and then the session is closed.
    const Connection& c = connection(header.session);
    const uint64_t expected =
        value_or_throw(fix_engine::of_core(engine_core).get_next_rx_seqnum(c.fix_session));
    const uint64_t received = uint_field(*message, tags::MsgSeqNum);
    send_logout(header.session, "MsgSeqNum too low, expecting " + std::to_string(expected) +
                                    " but received " + std::to_string(received));
    FIX_LOG(3, "Triggering TCP session close due to SeqNum duplicate");
    queue_close(c.tcp_session);
    close_fix_session(header.session);
}

// Turns an error code of the core into an answer. Field and format faults go through
// logout_close_or_reject, sequence faults to their own handlers, and faults of identity or framing
// end the session. The message is empty when the core sent the error alone.
void Acceptor::operator()(const FixSourceHeader& header, const FixErrHeader& error,
                          std::optional<Message> message) {
    using reject::Reason;
    const Connection& c = connection(header.session);
    const bool established = c.logged_on && c.established;
    switch (error.code) {
        case 1:
            FIX_LOG(3, "Triggering TCP session close due message sent before logon");
            queue_close(c.tcp_session);
            break;
        case 2:
            logout_close_or_reject(header, Reason::TagAppearsMoreThanOnce, message, error.tag);
            break;
        case 3:
            logout_close_or_reject(header, Reason::ValueIsIncorrect, message, error.tag);
            break;
        case 4:
            logout_close_or_reject(header, Reason::IncorrectDataFormatForValue, message, error.tag);
            break;
        case 5:
            logout_close_or_reject(header, Reason::UndefinedTag, message, error.tag);
            break;
        case 6:
            logout_close_or_reject(header, Reason::RequiredTagMissing, message, 0);
            break;
        case 7:
            // The code itself names the field at fault, so MsgType is passed on and error.tag is
            // not read.
            logout_close_or_reject(header, Reason::InvalidMsgType, message, tags::MsgType);
            break;
        case 8:
            logout_close_or_reject(header, Reason::InvalidTagNumber, message, error.tag);
            break;
        case 9:
            handle_duplicate(header, message);
            break;
        case 10:
            // The gap handler reads the type and MsgSeqNum from the message, so it cannot work
            // without one; the throw ends the session through on_fix_event.
            if (!message) {
                throw std::runtime_error("Can't craft resend request: no message");
            }
            handle_seqnum_gap(header, *message);
            break;
        case 11:
            FIX_LOG(0, "Bad SenderCompID: expected '%s', got '%s'", c.peer_comp_id.c_str(),
                    string_field_or_empty(message, tags::SenderCompID).c_str());
            handle_compid_problem(header.session, message);
            break;
        case 12:
            FIX_LOG(0, "Bad TargetCompID: expected '%s', got '%s'", application.comp_id.c_str(),
                    string_field_or_empty(message, tags::TargetCompID).c_str());
            handle_compid_problem(header.session, message);
            break;
        case 13:
            // Only an established peer is told why; any other just sees its connection close.
            if (established) {
                send_logout(header.session, "Received message without MsgSeqNum");
            }
            FIX_LOG(3, "Triggering TCP session close due to missing MsgSeqNum");
            queue_close(c.tcp_session);
            break;
        case 14:
            if (established) {
                send_logout(header.session, "Incorrect BeginString");
            }
            FIX_LOG(3, "Triggering TCP session close due to Incorrect BeginString");
            queue_close(c.tcp_session);
            close_fix_session(header.session);
            break;
        default:  // success, and the framing faults that the core handles itself
            break;
    }
}

}  // namespace qorl::fix

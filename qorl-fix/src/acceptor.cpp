// The FIX acceptor: set-up, the received events and session messages, polling,
// timers, sending and closing.
#include "qorl/fix/acceptor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "fix_engine.h"
#include "qorl/log/log.h"

#define FIX_LOG(level, ...) qorl_log_log((level), __FILE__, __LINE__, __func__, __VA_ARGS__)

namespace qorl::fix {

namespace {

namespace tags = field_tags;

timespec utc_now() {
    timespec now{};
    timespec_get(&now, TIME_UTC);
    return now;
}

std::atomic<Acceptor::clock_function> current_clock{&utc_now};

timespec now() {
    return current_clock.load()();
}

constexpr double test_request_factor = 1.2;
// How long a peer has to finish a close we began before the session is
// reset: a well-behaved peer closes its end as soon as it reads ours.
constexpr int64_t close_grace_ms = 250;
constexpr double timeout_factor = 2.4;
// Connection ids are the core's 8-bit connection ids.
constexpr uint32_t connection_ids = 256;
constexpr size_t peer_comp_id_limit = 255;

template <typename T>
T value_or_throw(hw::v5::result<T>&& outcome) {
    if (outcome.failed) {
        throw std::system_error(outcome.error);
    }
    return std::move(outcome.access_value_or_throw());
}

void check(const hw::v5::result<void>& outcome) {
    if (outcome.failed) {
        throw std::system_error(outcome.error);
    }
}

// The message as its stream operator prints it, built only for a kept record.
std::string printed(const Message& message) {
    if (!qorl_log_is_kept(3)) {
        return {};
    }
    std::ostringstream out;
    out << message;
    return out.str();
}

std::string text_of(reject::Reason reason) {
    std::ostringstream out;
    out << reason;
    return out.str();
}

std::string string_field(const Message& message, tags::Tag tag) {
    FieldTypes::String text{};
    message.getField(tag, text);
    return text.value;
}

std::string string_field_or_empty(const std::optional<Message>& message, tags::Tag tag) {
    FieldTypes::String text{};
    if (message) {
        message->getFieldIfSet(tag, text);
    }
    return text.value;
}

char flag_or_no(const Message& message, tags::Tag tag) {
    FieldTypes::Boolean flag{'N'};
    message.getFieldIfSet(tag, flag);
    return flag.value;
}

uint64_t uint_field(const Message& message, tags::Tag tag) {
    FieldTypes::UInt number{};
    message.getField(tag, number);
    return number.value;
}

int64_t ms_since(const timespec& then) {
    const timespec current = now();
    return (static_cast<int64_t>(current.tv_sec) - static_cast<int64_t>(then.tv_sec)) * 1000 +
           (static_cast<int64_t>(current.tv_nsec) - static_cast<int64_t>(then.tv_nsec)) / 1000000;
}

void reset(Connection& connection) {
    connection.established = false;
    connection.logged_on = false;
    connection.test_request_count = 0;
    connection.heart_bt_int = UINT32_MAX;
    connection.last_sent = now();
    connection.last_received = now();
    connection.resend_requested_from = 0;
}

// The root of the tree the stack core is in.
hw::v5::core root_of(const hw::v5::core& stack_core) {
    hw::v5::core root = stack_core;
    while (qorl_hw_core_get_parent(root.get()) != nullptr) {
        root = root.parent();
    }
    return root;
}

hw::v5::core find_engine(const v6::tcp::tcp& stack) {
    const hw::v5::core root = root_of(stack.core());
    char name[128] = {};
    if (qorl_tcp_get_name(stack.get(), name, sizeof name) < 0) {
        throw std::system_error(errno, std::generic_category());
    }
    for (const hw::v5::core& candidate : root.enumerate(hw::fix_engine_2_0::hardware_id)) {
        const std::string engine_name = value_or_throw(fix_engine::of_core(candidate).get_name());
        if (engine_name == std::string(name, ::strnlen(name, sizeof name))) {
            return candidate;
        }
    }
    throw std::runtime_error("Found no FIX stack associated with TCP stack");
}

}  // namespace

void Acceptor::set_clock(clock_function clock) {
    current_clock = clock == nullptr ? &utc_now : clock;
}

// ---- Set-up ----

Acceptor::Acceptor(Application& application, const v6::tcp::tcp& stack, hw::v5::a2c_stream&& a2c,
                   hw::v5::c2a_stream&& c2a)
    : stack(stack),
      engine_core(find_engine(this->stack)),
      application(application),
      manager(this->stack, *this),
      transport(manager, *this, std::move(a2c), std::move(c2a)) {
    auto engine = fix_engine::of_core(engine_core);
    check(engine.set_comp_id(application.comp_id));
    const uint16_t sessions = value_or_throw(engine.get_session_count());
    manager.set_limit(std::min<uint32_t>(sessions, connection_ids));
}

Acceptor::~Acceptor() = default;

void Acceptor::add_peer(const qorl_tcp_session_parameters& parameters,
                        const std::string& peer_comp_id) {
    // The core's length register has 8 bits: a longer CompID never matches.
    if (peer_comp_id.size() > peer_comp_id_limit) {
        throw std::system_error(ENOBUFS, std::generic_category(),
                                "Peer CompID longer than 255 characters");
    }
    // Two records of one CompID: a Logon would go to whichever the map
    // lists first.
    if (const auto taken = find_connection_id(peer_comp_id)) {
        throw std::runtime_error("Peer CompID '" + peer_comp_id +
                                 "' is taken already, by FIX session " + std::to_string(*taken));
    }
    const auto id = static_cast<uint16_t>(manager.add_session(parameters));
    Connection fresh;
    fresh.tcp_session = id;
    fresh.fix_session = id;
    fresh.peer_comp_id = peer_comp_id;
    reset(fresh);
    auto [stored, inserted] = connections.emplace(id, fresh);
    if (!inserted) {
        throw std::runtime_error("Cannot insert session, already exists");
    }
    check(fix_engine::of_core(engine_core).reset_session(id));
    check(fix_engine::of_core(engine_core).set_connection_id(id, static_cast<uint8_t>(id)));
    check(fix_engine::of_core(engine_core).set_peer_comp_id(id, ""));
    reset(stored->second);
}

std::optional<uint16_t> Acceptor::find_connection_id(const std::string& comp_id) const {
    for (const auto& [id, connection] : connections) {
        if (connection.peer_comp_id == comp_id) {
            return id;
        }
    }
    return std::nullopt;
}

Connection& Acceptor::connection(uint32_t fix_session) {
    auto found = connections.find(static_cast<uint16_t>(fix_session));
    if (fix_session > UINT16_MAX || found == connections.end()) {
        throw std::out_of_range("No connection for FIX session " + std::to_string(fix_session));
    }
    return found->second;
}

void Acceptor::queue_close(uint32_t tcp_session) {
    to_close.push_back({tcp_session, now()});
}

void Acceptor::forget_closes(uint32_t tcp_session) {
    const auto of_session = [&](const TcpSessionToClose& entry) {
        return entry.tcp_session == tcp_session;
    };
    to_close.erase(std::remove_if(to_close.begin(), to_close.end(), of_session), to_close.end());
    unfinished.erase(std::remove_if(unfinished.begin(), unfinished.end(), of_session),
                     unfinished.end());
    awaiting_logon.erase(tcp_session);
}

void Acceptor::tcp_session_opened(uint32_t tcp_session) {
    awaiting_logon[tcp_session] = now();
}

void Acceptor::tcp_session_closing(uint32_t tcp_session) {
    awaiting_logon.erase(tcp_session);
}

bool Acceptor::close_tcp_session(uint32_t tcp_session) {
    qorl_tcp_session session{};
    if (qorl_tcp_get_session(stack.get(), static_cast<uint16_t>(tcp_session), &session) != 0 ||
        qorl_tcp_session_close(&session) != 0) {
        return false;
    }
    const bool known = std::any_of(
        unfinished.begin(), unfinished.end(),
        [&](const TcpSessionToClose& entry) { return entry.tcp_session == tcp_session; });
    if (!known) {
        unfinished.push_back({tcp_session, now()});
    }
    return true;
}

void Acceptor::close_fix_session(uint32_t fix_session) {
    (void)fix_engine::of_core(engine_core).close_session(fix_session);
}

void Acceptor::send_logout(uint32_t fix_session, const std::string& text) {
    AdminMsg<'5'> logout;
    if (!text.empty()) {
        logout.fields[tags::Text] = FieldTypes::String{text};
    }
    send(fix_session, logout);
}

void Acceptor::refuse_logon(uint32_t fix_session, const Message& logon, const std::string& text) {
    if (connection(fix_session).logged_on) {
        send_logout(fix_session, text);
        return;
    }
    // No session runs on this connection: the Logout carries a number of its
    // own (1 when the Logon asked for a reset) and leaves the core's next one
    // to the connection that logs on.
    uint64_t number = 1;
    if (flag_or_no(logon, tags::ResetSeqNumFlag) != 'Y') {
        number = value_or_throw(fix_engine::of_core(engine_core).get_next_tx_seqnum(fix_session));
    }
    AdminMsg<'5'> logout;
    logout.fields[tags::MsgSeqNum] = FieldTypes::UInt{number};
    logout.fields[tags::Text] = FieldTypes::String{text};
    send(fix_session, logout);
}

// ---- Received events ----

void Acceptor::on_fix_event(const uint8_t* payload, uint32_t size, const void* metadata) {
    FIX_LOG(3, "Processing FIX event");
    const FixSourceHeader header = static_cast<const FixSourceMetadata*>(metadata)->header;
    if (header.session > UINT16_MAX ||
        connections.find(static_cast<uint16_t>(header.session)) == connections.end()) {
        FIX_LOG(0, "Dropped FIX event of type %u for FIX session %u, which has no connection",
                unsigned{header.event_type}, header.session);
        return;
    }
    const char* reason = nullptr;
    std::string what;
    try {
        switch (header.event_type) {
            case 0: {
                FIX_LOG(3, "Received TxMsgEvent on session %u: TxSeqID was %lu", header.session,
                        static_cast<unsigned long>(header.sequence_id));
                Connection& c = connection(header.session);
                c.last_sent = now();
                if (!c.established && c.logged_on) {
                    c.established = true;
                    if (application.on_established) {
                        application.on_established(header);
                    }
                }
                c.heartbeat_pending = false;
                break;
            }
            case 1: {
                FIX_LOG(3, "Received RxMsgEvent on session %u: RxSeqID was %lu", header.session,
                        static_cast<unsigned long>(header.sequence_id));
                Connection& c = connection(header.session);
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
                if (size < sizeof(FixErrHeader)) {
                    throw std::runtime_error("RxErrMsg is smaller than an error");
                }
                FixErrHeader error{};
                std::memcpy(&error, payload, sizeof error);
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
                if (size < sizeof(FixErrHeader)) {
                    throw std::runtime_error("No error at end of Rx/TxErrMsg");
                }
                FixErrHeader error{};
                std::memcpy(&error, payload, sizeof error);
                if (header.event_type == 4) {
                    FIX_LOG(3,
                            "Received RX error '%s' from session %u with RxTxSeqID %lu and error "
                            "tag %lu",
                            fix_category().message(error.code).c_str(), header.session,
                            static_cast<unsigned long>(header.sequence_id),
                            static_cast<unsigned long>(error.tag));
                    (*this)(header, error, std::nullopt);
                } else {
                    FIX_LOG(3,
                            "Received TX error '%s' from session %u with RxTxSeqID %lu and error "
                            "tag %lu",
                            fix_category().message(error.code).c_str(), header.session,
                            static_cast<unsigned long>(header.sequence_id),
                            static_cast<unsigned long>(error.tag));
                }
                break;
            }
            default:
                break;
        }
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
        queue_close(connection(header.session).tcp_session);
        close_fix_session(header.session);
    } catch (const std::exception& e) {
        FIX_LOG(0, "Failed to close session %u: %s", header.session, e.what());
    }
}

void Acceptor::operator()(const FixSourceHeader& header, const Message& message) {
    Connection& c = connection(header.session);
    const std::string type = string_field(message, tags::MsgType);
    FIX_LOG(3, "Processing FIX message with type '%s'", type.c_str());
    if (type == AdminMsg<'4'>::MsgType_) {
        on_sequence_reset(header, message);
        return;
    }
    if (type == AdminMsg<'A'>::MsgType_) {
        const uint32_t arrived_on = c.tcp_session;
        try {
            on_logon(header, message);
        } catch (const RejectLogon& refused) {
            // Answered on the FIX session now bound to the TCP session the
            // Logon came in on.
            uint32_t answer_on = header.session;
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
    if (!c.logged_on) {
        throw std::runtime_error("Received message on session that was not yet logged on");
    }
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
    if (!message.getFieldIfSet(tags::TestReqID, id)) {
        reject(header.session, reject::Reason::RequiredTagMissing, message, tags::TestReqID);
        return;
    }
    heartbeat.fields[tags::TestReqID] = id;
    send(header.session, heartbeat);
    connection(header.session).heartbeat_pending = true;
}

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
    gap_fill.fields[tags::PossDupFlag] = FieldTypes::Boolean{'Y'};
    gap_fill.fields[tags::GapFillFlag] = FieldTypes::Boolean{'Y'};
    gap_fill.fields[tags::MsgSeqNum] = FieldTypes::UInt{begin};
    gap_fill.fields[tags::NewSeqNo] = FieldTypes::UInt{next};
    send(header.session, gap_fill);
}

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
    if (application.on_sequence_reset) {
        application.on_sequence_reset(header, message);
    }
    check(fix_engine::of_core(engine_core).set_next_rx_seqnum(c.fix_session, new_seqno));
    c.resend_requested_from = 0;
}

void Acceptor::on_logout(const FixSourceHeader& header, const Message& message) {
    if (application.on_logout) {
        application.on_logout(header, message);
    }
    const uint32_t tcp_session = connection(header.session).tcp_session;
    send_logout(header.session, "");
    FIX_LOG(3, "Triggering TCP session close due to Logout");
    queue_close(tcp_session);
}

void Acceptor::handle_seqnum_gap(const FixSourceHeader& header, const Message& message) {
    const std::string type = string_field(message, tags::MsgType);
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
    if (c.resend_requested_from != 0 && seqnum > c.resend_requested_from) {
        FIX_LOG(3, "resend already requested, not resending");
        return;
    }
    const uint64_t expected =
        value_or_throw(fix_engine::of_core(engine_core).get_next_rx_seqnum(c.fix_session));
    AdminMsg<'2'> resend;
    resend.fields[tags::BeginSeqNo] = FieldTypes::UInt{expected};
    resend.fields[tags::EndSeqNo] = FieldTypes::UInt{0};
    send(header.session, resend);
    c.resend_requested_from = expected;
}

void Acceptor::on_logon(const FixSourceHeader& received, const Message& message) {
    FIX_LOG(3, "Processing Logon message on FIX session %u", received.session);
    FixSourceHeader header = received;
    AdminMsg<'A'> answer;

    // Every refusal comes before anything is written or called, so that a
    // refused Logon leaves the core and the live sessions as they were.
    const std::string sender_id = string_field(message, tags::SenderCompID);
    const auto sender_key = find_connection_id(sender_id);
    if (!sender_key) {
        throw RejectLogon("Unknown SenderCompID");
    }
    // The core checks the CompIDs of every message but the Logon.
    FieldTypes::String target{};
    message.getFieldIfSet(tags::TargetCompID, target);
    if (target.value != application.comp_id) {
        throw RejectLogon("Invalid TargetCompID");
    }
    Connection& receiving = connection(header.session);
    Connection& sender = connection(*sender_key);
    FIX_LOG(3,
            "TCP session %u bound to FIX session %u and sender '%s' has FIX session %u on TCP "
            "session %u",
            receiving.tcp_session, receiving.fix_session, sender.peer_comp_id.c_str(),
            sender.fix_session, sender.tcp_session);

    FieldTypes::Int heart_bt_int{};
    message.getField(tags::HeartBtInt, heart_bt_int);
    if (heart_bt_int.value < 0) {
        throw RejectLogon("HeartBtInt must not be negative");
    }
    if (heart_bt_int.value > int64_t{UINT32_MAX}) {
        throw RejectLogon("HeartBtInt must be at most 4294967295");
    }

    const bool swap = receiving.tcp_session != sender.tcp_session;
    if (swap && sender.logged_on) {
        FIX_LOG(3, "Triggering TCP session close on already logged compID");
        queue_close(receiving.tcp_session);
        return;
    }
    const char reset_flag = flag_or_no(message, tags::ResetSeqNumFlag);
    const bool reset_numbers = reset_flag == 'Y';
    if (sender.logged_on && !reset_numbers) {
        throw RejectLogon("Unexpected logon message");
    }
    uint64_t expected = 1;
    if (!reset_numbers) {
        expected =
            value_or_throw(fix_engine::of_core(engine_core).get_next_rx_seqnum(sender.fix_session));
    }
    FieldTypes::UInt seqnum{0};
    message.getFieldIfSet(tags::MsgSeqNum, seqnum);
    if (seqnum.value < expected) {
        throw RejectLogon("MsgSeqNum too low, expecting " + std::to_string(expected) +
                          " but received " + std::to_string(seqnum.value));
    }

    if (swap) {
        FIX_LOG(3, "Swapping TCP sessions");
        std::swap(receiving.tcp_session, sender.tcp_session);
        auto engine = fix_engine::of_core(engine_core);
        check(
            engine.set_connection_id(sender.fix_session, static_cast<uint8_t>(sender.tcp_session)));
        check(engine.set_connection_id(receiving.fix_session,
                                       static_cast<uint8_t>(receiving.tcp_session)));
        header.session = sender.fix_session;
    }
    for (const auto& [id, c] : connections) {
        FIX_LOG(3, "FIX connection %u has TCP session %u", c.fix_session, c.tcp_session);
    }
    auto engine = fix_engine::of_core(engine_core);
    check(engine.set_peer_comp_id(sender.fix_session, sender.peer_comp_id));
    if (message.fields.count(tags::ResetSeqNumFlag) != 0) {
        answer.fields[tags::ResetSeqNumFlag] = message.fields.at(tags::ResetSeqNumFlag);
    }
    if (reset_numbers) {
        check(engine.set_next_tx_seqnum(sender.fix_session, 1));
    }
    const bool gap = seqnum.value != expected;
    if (!gap) {
        ++expected;
    }
    check(engine.set_next_rx_seqnum(sender.fix_session, expected));

    if (application.on_logon) {
        application.on_logon(header, message);
    }
    check(engine.open_session(sender.fix_session));

    // The core reported the Logon's arrival on the FIX session bound before
    // a swap: it counts as traffic of the peer on the session it now has.
    sender.test_request_count = 0;
    sender.last_received = now();
    sender.heart_bt_int = static_cast<uint32_t>(heart_bt_int.value);
    answer.fields[tags::HeartBtInt] = heart_bt_int;
    answer.fields[tags::EncryptMethod] = FieldTypes::Int{0};
    sender.logged_on = true;
    awaiting_logon.erase(sender.tcp_session);
    send(header.session, answer);
    if (gap) {
        handle_seqnum_gap(header, message);
    }
}

// ---- Error reports and rejects ----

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

void Acceptor::logout_close_or_reject(const FixSourceHeader& header, reject::Reason reason,
                                      const std::optional<Message>& message, uint64_t tag) {
    const Connection& c = connection(header.session);
    if (c.logged_on && c.established) {
        reject(header.session, reason, message, tag);
        return;
    }
    if (message && string_field_or_empty(message, tags::MsgType) == AdminMsg<'A'>::MsgType_) {
        refuse_logon(header.session, *message, text_of(reason));
    }
    queue_close(c.tcp_session);
}

void Acceptor::handle_duplicate(const FixSourceHeader& header,
                                const std::optional<Message>& message) {
    if (!message) {
        throw std::runtime_error("Can't handle duplicate: no message");
    }
    const std::string type = string_field(*message, tags::MsgType);
    if (type == AdminMsg<'5'>::MsgType_) {
        on_logout(header, *message);
        return;
    }
    if (type == AdminMsg<'4'>::MsgType_ && flag_or_no(*message, tags::GapFillFlag) != 'Y') {
        (*this)(header, *message);
        return;
    }
    if (type == AdminMsg<'A'>::MsgType_) {
        on_logon(header, *message);
        return;
    }
    if (flag_or_no(*message, tags::PossDupFlag) == 'Y') {
        return;
    }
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
            logout_close_or_reject(header, Reason::InvalidMsgType, message, tags::MsgType);
            break;
        case 8:
            logout_close_or_reject(header, Reason::InvalidTagNumber, message, error.tag);
            break;
        case 9:
            handle_duplicate(header, message);
            break;
        case 10:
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

// ---- Polling, timers, sending and closing ----

void Acceptor::poll() {
    transport.poll();
    manager.retry_listens();
    std::exception_ptr failed_close;
    try {
        close_queued();
    } catch (...) {
        failed_close = std::current_exception();
    }
    reset_unfinished_closes();
    close_silent_connections();
    run_timers();
    if (failed_close) {
        std::rethrow_exception(failed_close);
    }
}

void Acceptor::close_queued() {
    const time_t current = now().tv_sec;
    std::vector<uint32_t> due;
    for (const TcpSessionToClose& entry : to_close) {
        if (entry.queued_at.tv_sec < current) {
            due.push_back(entry.tcp_session);
        }
    }
    // A close that fails is taken off the queue all the same: left there, it
    // would fail every later poll before the timers run.
    std::optional<std::system_error> first_failure;
    std::vector<uint32_t> closed;
    for (uint32_t index : due) {
        for (auto entry = to_close.begin(); entry != to_close.end(); ++entry) {
            if (entry->tcp_session == index) {
                to_close.erase(entry);
                break;
            }
        }
        // Several reasons to close one connection close it once.
        if (std::find(closed.begin(), closed.end(), index) != closed.end()) {
            continue;
        }
        closed.push_back(index);
        if (!close_tcp_session(index)) {
            const int error = errno;
            FIX_LOG(1, "Failed to close TCP session %u: %s", index, std::strerror(error));
            if (!first_failure) {
                first_failure.emplace(error, std::generic_category(),
                                      "Failed to close TCP session " + std::to_string(index));
            }
        }
    }
    if (first_failure) {
        throw *first_failure;
    }
}

void Acceptor::reset_unfinished_closes() {
    for (auto entry = unfinished.begin(); entry != unfinished.end();) {
        if (ms_since(entry->queued_at) < close_grace_ms) {
            ++entry;
            continue;
        }
        const uint32_t index = entry->tcp_session;
        entry = unfinished.erase(entry);
        FIX_LOG(2, "Resetting TCP session %u: its peer did not finish the close", index);
        qorl_tcp_session session{};
        if (qorl_tcp_get_session(stack.get(), static_cast<uint16_t>(index), &session) != 0 ||
            qorl_tcp_session_reset(&session) != 0) {
            FIX_LOG(1, "Failed to reset TCP session %u: %s", index, std::strerror(errno));
        }
    }
}

void Acceptor::close_silent_connections() {
    for (auto entry = awaiting_logon.begin(); entry != awaiting_logon.end();) {
        if (ms_since(entry->second) < logon_timeout.count()) {
            ++entry;
            continue;
        }
        const uint32_t index = entry->first;
        entry = awaiting_logon.erase(entry);
        FIX_LOG(1, "Closing TCP session %u: no Logon within %lld ms", index,
                static_cast<long long>(logon_timeout.count()));
        if (!close_tcp_session(index)) {
            FIX_LOG(1, "Failed to close TCP session %u: %s", index, std::strerror(errno));
        }
    }
}

void Acceptor::run_timers() {
    for (auto& [id, c] : connections) {
        // HeartBtInt 0 asks for no heartbeats at all.
        if (c.heart_bt_int == 0) {
            continue;
        }
        const double interval = c.heart_bt_int;
        const auto since = [](const timespec& then) {
            return static_cast<int64_t>(now().tv_sec) - static_cast<int64_t>(then.tv_sec);
        };
        if (!c.heartbeat_pending && c.test_request_count == 0 &&
            since(c.last_sent) >= static_cast<int64_t>(c.heart_bt_int) && c.established) {
            FIX_LOG(3, "Heartbeat required");
            AdminMsg<'0'> heartbeat;
            send(c.fix_session, heartbeat);
            c.heartbeat_pending = true;
        }
        if ((c.test_request_count + 1) * test_request_factor * interval <=
                static_cast<double>(since(c.last_received)) &&
            c.logged_on && c.established) {
            FIX_LOG(3, "TestRequest required");
            AdminMsg<'1'> test_request;
            test_request.fields[tags::TestReqID] = FieldTypes::String{"TEST"};
            send(c.fix_session, test_request);
            ++c.test_request_count;
        }
        if (interval * timeout_factor <= static_cast<double>(since(c.last_received)) &&
            c.logged_on && c.established) {
            FIX_LOG(3, "Triggering session close due to timeout");
            const uint32_t tcp_session = c.tcp_session;
            drop_connection(static_cast<uint16_t>(c.fix_session));
            queue_close(tcp_session);
        }
    }
}

void Acceptor::send(uint32_t fix_session, Message& message) {
    const timespec sending_time = now();
    message.fields[tags::SendingTime] =
        FieldTypes::UTCTimestamp{sending_time.tv_sec, sending_time.tv_nsec};
    const std::vector<std::vector<uint8_t>> vectors = FixSink::MessageToVectors(message);
    std::vector<qorl_data_stream_sink_buffer> chain(vectors.size());
    for (size_t i = 0; i < vectors.size(); ++i) {
        chain[i] = {vectors[i].data(), static_cast<uint32_t>(vectors[i].size()),
                    i + 1 < vectors.size() ? &chain[i + 1] : nullptr};
    }
    FIX_LOG(3, "Sending message '%s' to session %u", printed(message).c_str(), fix_session);
    const FixSinkMetadata metadata{{nullptr, 0}, {1, 0, fix_session}};
    if (transport.send(chain.data(), &metadata) != 0) {
        FIX_LOG(0, "Failed to send message to session %u: %s", fix_session, std::strerror(errno));
    }
}

void Acceptor::drop_connection(uint16_t connection_id) {
    Connection& c = connection(connection_id);
    close_fix_session(c.fix_session);
    reset(c);
    if (application.on_drop) {
        // The drop is done whatever the application makes of it.
        try {
            application.on_drop(c.fix_session);
        } catch (const std::exception& e) {
            FIX_LOG(0, "on_drop of FIX session %u failed: %s", c.fix_session, e.what());
        } catch (...) {
            FIX_LOG(0, "on_drop of FIX session %u failed", c.fix_session);
        }
    }
}

void Acceptor::cleanup_tcp_session(uint16_t tcp_session) {
    for (auto& [id, c] : connections) {
        if (c.logged_on && c.tcp_session == tcp_session) {
            drop_connection(id);
            return;
        }
    }
}

// ---- TCP sessions ----

TcpSessionManager::TcpSessionManager(const v6::tcp::tcp& stack, Acceptor& acceptor)
    : stack(stack), acceptor(acceptor) {}

unsigned TcpSessionManager::add_session(const qorl_tcp_session_parameters& parameters) {
    const uint32_t count = std::min<uint32_t>(qorl_tcp_get_session_count(stack.get()), limit);
    for (uint32_t index = 0; index < count; ++index) {
        const auto id = static_cast<uint16_t>(index);
        if (is_managed(id)) {
            continue;
        }
        qorl_tcp_session session{};
        if (qorl_tcp_get_session(stack.get(), id, &session) != 0) {
            throw std::system_error(errno, std::generic_category());
        }
        sessions[id] = parameters;
        qorl_tcp_state state{};
        if (qorl_tcp_session_get_state(&session, &state) != 0) {
            throw std::system_error(errno, std::generic_category());
        }
        const int started = state == QORL_TCP_STATE_CLOSED
                                ? qorl_tcp_session_listen(&session, &parameters)
                                : qorl_tcp_session_reset(&session);
        if (started != 0) {
            throw std::system_error(errno, std::generic_category());
        }
        return index;
    }
    throw std::runtime_error("No available tcp session found");
}

bool TcpSessionManager::is_managed(uint16_t session) const {
    return sessions.count(session) != 0;
}

void TcpSessionManager::listen(uint16_t session) {
    qorl_tcp_session handle{};
    if (qorl_tcp_get_session(stack.get(), session, &handle) != 0 ||
        qorl_tcp_session_listen(&handle, &sessions.at(session)) != 0) {
        throw std::system_error(errno, std::generic_category());
    }
}

void TcpSessionManager::on_status_event(uint32_t session, qorl_tcp_state state,
                                        const qorl_tcp_state_info*) {
    if (session > UINT16_MAX || !is_managed(static_cast<uint16_t>(session))) {
        return;
    }
    const auto id = static_cast<uint16_t>(session);
    switch (state) {
        case QORL_TCP_STATE_OPENING:
            qorl_log_log(2, __FILE__, __LINE__, __func__, "TCP session %u opening", session);
            break;
        case QORL_TCP_STATE_ESTABLISHED:
            qorl_log_log(2, __FILE__, __LINE__, __func__, "TCP session %u established", session);
            acceptor.tcp_session_opened(id);
            break;
        case QORL_TCP_STATE_CLOSING:
            qorl_log_log(2, __FILE__, __LINE__, __func__, "TCP session %u closing", session);
            acceptor.cleanup_tcp_session(id);
            acceptor.tcp_session_closing(id);
            // A peer that hangs up leaves the session half closed until we
            // close our side: until then its port takes no new connection.
            acceptor.queue_close(id);
            break;
        case QORL_TCP_STATE_CLOSED:
            qorl_log_log(2, __FILE__, __LINE__, __func__, "TCP session %u closed", session);
            acceptor.cleanup_tcp_session(id);
            // The closes queued for the connection that ended would end the
            // next one on this session.
            acceptor.forget_closes(id);
            try {
                listen(id);
            } catch (const std::system_error& e) {
                // Tried again at each later poll: the peer must find it listening.
                qorl_log_log(0, __FILE__, __LINE__, __func__,
                             "Failed to listen again on TCP session %u: %s", session, e.what());
                if (std::find(failed_listens.begin(), failed_listens.end(), id) ==
                    failed_listens.end()) {
                    failed_listens.push_back(id);
                }
            }
            break;
        default:
            break;
    }
}

void TcpSessionManager::on_credit_event(uint32_t, uint32_t) {}

void TcpSessionManager::on_event_error() {}

void TcpSessionManager::retry_listens() {
    for (auto it = failed_listens.begin(); it != failed_listens.end();) {
        try {
            listen(*it);
            it = failed_listens.erase(it);
        } catch (const std::system_error&) {
            ++it;
        }
    }
}

}  // namespace qorl::fix

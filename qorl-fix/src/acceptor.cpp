// The FIX acceptor: its set-up, its peers, and the checks of a Logon.
#include "acceptor_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "fix_engine.h"

namespace qorl::fix {

using namespace acceptor_internal;

namespace {

timespec utc_now() {
    timespec now{};
    timespec_get(&now, TIME_UTC);
    return now;
}

std::atomic<Acceptor::clock_function> current_clock{&utc_now};

// Connection ids are the core's 8-bit connection ids.
constexpr uint32_t connection_ids = 256;
constexpr size_t peer_comp_id_limit = 255;
// The core's CompID index register numbers 256 chunks of 2 bytes, the NUL
// included.
constexpr size_t comp_id_limit = 511;

// The root of the tree the stack core is in.
hw::v5::core root_of(const hw::v5::core& stack_core) {
    hw::v5::core root = stack_core;
    // parent() throws when the card cannot say: a core half-way up is no root.
    for (hw::v5::core up = root.parent(); up.get() != nullptr; up = up.parent()) {
        root = up;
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

// A CompID goes out as a tag=value field: a control character (SOH above
// all) would end it and begin fields of the sender's choosing.
void check_comp_id(const std::string& comp_id, const char* whose) {
    if (comp_id.empty()) {
        throw std::system_error(EINVAL, std::generic_category(), std::string(whose) + " is empty");
    }
    for (size_t at = 0; at < comp_id.size(); ++at) {
        const auto byte = static_cast<unsigned char>(comp_id[at]);
        if (byte < 0x20 || byte == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02x", byte);
            throw std::system_error(EINVAL, std::generic_category(),
                                    std::string(whose) + " holds the control character " + code +
                                        " at offset " + std::to_string(at));
        }
    }
}

// The engine's CompID serves every session of the stack: taken while another
// program serves a session here, it would answer that program's peers.
hw::v5::core claim_engine(const v6::tcp::tcp& stack, const std::string& comp_id) {
    if (comp_id.size() > comp_id_limit) {
        throw std::system_error(ENOBUFS, std::generic_category(),
                                "Our CompID longer than 511 characters");
    }
    check_comp_id(comp_id, "Our CompID");
    hw::v5::core engine_core = find_engine(stack);
    const uint16_t engine_sessions =
        value_or_throw(fix_engine::of_core(engine_core).get_session_count());
    // A count the card cannot give must not pass for a stack without sessions:
    // no session would be looked at.
    const uint32_t count =
        std::min<uint32_t>({stack.get_session_count(), engine_sessions, connection_ids});
    for (uint32_t index = 0; index < count; ++index) {
        (void)claim_session(stack, static_cast<uint16_t>(index));
    }
    return engine_core;
}

}  // namespace

timespec acceptor_internal::now() {
    return current_clock.load()();
}

void Acceptor::set_clock(clock_function clock) {
    current_clock = clock == nullptr ? &utc_now : clock;
}

Acceptor::Acceptor(Application& application, const v6::tcp::tcp& stack, hw::v5::a2c_stream&& a2c,
                   hw::v5::c2a_stream&& c2a)
    : stack(stack),
      engine_core(claim_engine(this->stack, application.comp_id)),
      application(application),
      manager(this->stack, *this),
      transport(manager, *this, std::move(a2c), std::move(c2a)) {
    const uint16_t sessions = value_or_throw(fix_engine::of_core(engine_core).get_session_count());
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
    check_comp_id(peer_comp_id, "Peer CompID");
    // Two records of one CompID: a Logon would go to whichever the map
    // lists first.
    if (const auto taken = find_connection_id(peer_comp_id)) {
        throw std::runtime_error("Peer CompID '" + peer_comp_id +
                                 "' is taken already, by FIX session " + std::to_string(*taken));
    }
    const auto id = static_cast<uint16_t>([&] {
        try {
            return manager.add_session(parameters);
        } catch (const listen_refused& refused) {
            const int error = refused.code().value();
            throw worded_error(error, listen_refusal(stack, parameters, peer_comp_id, error));
        } catch (const session_held& held) {
            throw worded_error(EBUSY, "Cannot listen on port " +
                                          std::to_string(parameters.source_port) + " for peer " +
                                          peer_comp_id + ": " + held.what());
        }
    }());
    // Written only now that a session of the stack is ours: the sessions
    // looked at when we started can be taken between that look and our
    // listen, and the core's one CompID serves whoever holds them.
    if (!comp_id_written) {
        check(fix_engine::of_core(engine_core).set_comp_id(application.comp_id));
        comp_id_written = true;
    }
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
    // Taken in order, it would leave the session no number for the next message.
    if (seqnum.value == expected && expected == UINT64_MAX) {
        throw RejectLogon("MsgSeqNum " + std::to_string(seqnum.value) + " leaves no next number");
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

}  // namespace qorl::fix

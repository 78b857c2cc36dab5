// What the parts of the acceptor share: the log macro, the clock and the
// typed reads of session fields.
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "qorl/fix/acceptor.h"
#include "qorl/log/log.h"

#define FIX_LOG(level, ...) qorl_log_log((level), __FILE__, __LINE__, __func__, __VA_ARGS__)

namespace qorl::fix::acceptor_internal {

namespace tags = field_tags;

// The acceptor's clock (UTC), which tests may move.
timespec now();

// A std::system_error whose text is all its own: its words say what to do,
// its code stays the errno for the caller to test.
class worded_error : public std::system_error {
  public:
    worded_error(int error, std::string text)
        : std::system_error(error, std::generic_category()), text(std::move(text)) {}
    const char* what() const noexcept override { return text.c_str(); }

  private:
    std::string text;
};

// A session that another program holds (EBUSY, naming the port it holds).
class session_held : public worded_error {
  public:
    explicit session_held(std::string text) : worded_error(EBUSY, std::move(text)) {}
};

// A listen that the stack refused, the errno its code: add_peer names the
// port and the peer it was for.
class listen_refused : public std::system_error {
  public:
    explicit listen_refused(int error) : std::system_error(error, std::generic_category()) {}
};

// The state of a session of the stack. One that is not closed while another
// program uses the card belongs to that program: session_held; one whose
// program is gone may be taken over.
qorl_tcp_state claim_session(const v6::tcp::tcp& stack, uint16_t index);

template <typename T>
inline T value_or_throw(hw::v5::result<T>&& outcome) {
    if (outcome.failed) {
        throw std::system_error(outcome.error);
    }
    return std::move(outcome.access_value_or_throw());
}

inline void check(const hw::v5::result<void>& outcome) {
    if (outcome.failed) {
        throw std::system_error(outcome.error);
    }
}

// The message as its stream operator prints it, built only for a kept record.
inline std::string printed(const Message& message) {
    if (!qorl_log_is_kept(3)) {
        return {};
    }
    std::ostringstream out;
    out << message;
    return out.str();
}

inline std::string text_of(reject::Reason reason) {
    std::ostringstream out;
    out << reason;
    return out.str();
}

inline std::string string_field(const Message& message, tags::Tag tag) {
    FieldTypes::String text{};
    message.getField(tag, text);
    return text.value;
}

inline std::string string_field_or_empty(const std::optional<Message>& message, tags::Tag tag) {
    FieldTypes::String text{};
    if (message) {
        message->getFieldIfSet(tag, text);
    }
    return text.value;
}

inline char flag_or_no(const Message& message, tags::Tag tag) {
    FieldTypes::Boolean flag{'N'};
    message.getFieldIfSet(tag, flag);
    return flag.value;
}

inline uint64_t uint_field(const Message& message, tags::Tag tag) {
    FieldTypes::UInt number{};
    message.getField(tag, number);
    return number.value;
}

inline int64_t ms_between(const timespec& then, const timespec& current) {
    return (static_cast<int64_t>(current.tv_sec) - static_cast<int64_t>(then.tv_sec)) * 1000 +
           (static_cast<int64_t>(current.tv_nsec) - static_cast<int64_t>(then.tv_nsec)) / 1000000;
}

inline int64_t ms_since(const timespec& then) {
    return ms_between(then, now());
}

inline void reset(Connection& connection) {
    connection.established = false;
    connection.logged_on = false;
    connection.test_request_count = 0;
    connection.heart_bt_int = UINT32_MAX;
    connection.last_sent = now();
    connection.last_received = now();
    connection.resend_requested_from = 0;
}

}  // namespace qorl::fix::acceptor_internal

/*
 * Fills in and prints FIX messages, whose fields are kept by tag.
 */
#include "qorl/fix/message.h"

#include <utility>

namespace qorl::fix {

Message::Message(FieldTypes::String msgtype) {
    fields.emplace(field_tags::MsgType, std::move(msgtype));
}

std::ostream& operator<<(std::ostream& out, const Message& message) {
    const char* separator = "";
    for (const auto& [tag, value] : message.fields) {
        out << separator << static_cast<unsigned>(tag) << '=' << value;
        // The first field gets no separator, so SOH stands between fields and not after the last.
        separator = "\x01";
    }
    return out;
}

template <char... C>
AdminMsg<C...>::AdminMsg() : Message(FieldTypes::String{MsgType_}) {}

// The constructor template is defined in this file, so a type without its line here would fail to
// link elsewhere.
template struct AdminMsg<'0'>;
template struct AdminMsg<'1'>;
template struct AdminMsg<'2'>;
template struct AdminMsg<'3'>;
template struct AdminMsg<'4'>;
template struct AdminMsg<'5'>;  // exported, as its declaration says
template struct AdminMsg<'A'>;

}  // namespace qorl::fix

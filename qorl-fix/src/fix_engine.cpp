/*
 * Programs the registers of the FIX core: the tables of the model and the state of each session.
 * Methods take the core lock through locked or in_session and run their register writes and
 * commands inside it, returning failures as result values; only finding the core throws by design.
 * Select registers and command parameters are shared by all who use the core, so a whole sequence
 * has to sit under one lock. A model has to be added on freshly reset tables, and a sequence that
 * fails part way leaves the entries it has already written.
 */
#include "fix_engine.h"

#include <qorl/log/log.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#define FIX_LOG(level, ...) qorl_log_log((level), __FILE__, __LINE__, __func__, __VA_ARGS__)

namespace qorl::fix {

namespace {

using hw::v5::result;
using reg = qorl_hw_register_description;
using regs = hw::fix_engine_2_0;

// One clock for all instances in the process. It is atomic, so set_clock may run while another
// thread is in configure_timestamps.
std::atomic<fix_engine::clock_function> current_clock{&::time};

// The tag register is 16 bits wide: a larger tag would land on another field.
constexpr uint32_t largest_tag = 0xFFFF;

// Holds the core lock around steps. A lock that fails touches and releases
// nothing; an unlock that fails after successful steps is their failure.
template <typename Steps>
auto locked(const hw::v5::core& core, Steps&& steps) -> decltype(steps()) {
    using outcome_type = decltype(steps());
    if (qorl_hw_core_lock(core.get()) != 0) {
        return outcome_type::failure();
    }
    // The steps have to hand back their failures as values, because the unlock below follows a
    // normal return.
    outcome_type outcome = steps();
    // The unlock stands first in the condition so that it runs even when the steps have failed.
    // Their own error then wins over that of the unlock, which keeps the first cause visible.
    if (qorl_hw_core_unlock(core.get()) != 0 && !outcome.failed) {
        return outcome_type::failure();
    }
    return outcome;
}

result<void> write(const hw::v5::core& core, const reg& field, uint64_t value) {
    if (qorl_hw_write(core.get(), &field, value) != 0) {
        return result<void>::failure();
    }
    return result<void>::success();
}

result<uint64_t> read(const hw::v5::core& core, const reg& field) {
    uint64_t value = 0;
    if (qorl_hw_read(core.get(), &field, &value) != 0) {
        return result<uint64_t>::failure();
    }
    return result<uint64_t>::success(value);
}

// A table command: its parameters in order, the command bit, then the wait for
// the bit to clear.
result<void> command(const hw::v5::core& core,
                     std::initializer_list<std::pair<reg, uint64_t>> parameters, const reg& bit) {
    // A failed write returns before the command bit is set, so no command starts on half of its
    // parameters.
    for (const auto& [field, value] : parameters) {
        if (auto written = write(core, field, value); written.failed) {
            return written;
        }
    }
    if (auto written = write(core, bit, 1); written.failed) {
        return written;
    }
    // Without this wait the next command could change the parameters while the core is still
    // working on this one. command_timeout bounds the wait.
    return hw::v5::poll_until_equal_to(core, bit, 0, fix_engine::command_timeout);
}

result<void> change_page(const hw::v5::core& core, const reg& count, const reg& select,
                         const reg* flag, uint16_t page) {
    // The flag may be null: the currency and timestamp tables pass none, while the sessions pass
    // their page flag.
    if (qorl_hw_change_page(core.get(), &count, &select, flag, page) != 0) {
        return result<void>::failure();
    }
    return result<void>::success();
}

// Sessions are numbered by the 16-bit select register; a larger number would
// reach another session's page.
template <typename Access>
auto in_session(const hw::v5::core& core, uint32_t session, Access&& access) -> decltype(access()) {
    using outcome_type = decltype(access());
    if (session > 0xFFFF) {
        return outcome_type::failure(ERANGE);
    }
    // Selecting the page and the access share one lock; otherwise another user of the core could
    // select a different session between the two, and the access would reach the wrong page.
    return locked(core, [&]() -> outcome_type {
        if (auto selected = change_page(core, regs::session_count, regs::session_select,
                                        &regs::session_page_flag, static_cast<uint16_t>(session));
            selected.failed) {
            // The page change returns result<void> while the access may return a result with a
            // value, so the error is carried over by its number.
            return outcome_type::failure(selected.error.value());
        }
        return access();
    });
}

// Packs up to two characters with the first in the low byte: "D" gives 0x44, "AE" gives 0x41 +
// 0x45 * 256 = 0x4541. An empty type gives 0.
uint64_t msgtype_value(const std::string& msgtype) {
    uint64_t value = 0;
    for (size_t i = 0; i < msgtype.size() && i < 2; ++i) {
        value |= static_cast<uint64_t>(static_cast<unsigned char>(msgtype[i])) << (8 * i);
    }
    return value;
}

// The cast goes through unsigned char because a plain char may be signed: a character above 0x7F
// would otherwise be widened with ones and spoil the neighbouring bytes when the results are
// combined.
uint64_t byte(char c) {
    return static_cast<unsigned char>(c);
}

// Looks at the group members along with the field itself, so that add_fix_model_field can refuse a
// wide tag before it has written anything.
bool tags_fit(const model::field_def& definition) {
    if (definition.tag > largest_tag) {
        return false;
    }
    if (definition.repeatable_group) {
        for (const model::field& member : definition.repeatable_group->fields) {
            if (member.definition.get().tag > largest_tag) {
                return false;
            }
        }
    }
    return true;
}

struct month_of_year {
    int year;
    int month;  // 1 to 12
};

// Counting months from year 0 lets one division handle the change of year: February 2024 is 2024 *
// 12 + 1 = 24289, three months earlier is 24286, and that splits into 2023 and month 10 + 1 = 11,
// November. A negative count moves forward, which configure_timestamps relies on.
month_of_year months_before(month_of_year from, int count) {
    const int index = from.year * 12 + (from.month - 1) - count;
    return {index / 12, index % 12 + 1};
}

// Seconds from the Unix epoch to 00:00:00 UTC on day 1 of the month: the UTC
// calendar, whatever the local time zone.
int64_t month_start(month_of_year m) {
    using namespace std::chrono;
    // sys_days counts days from 1 January 1970, so February 1970 gives 31 days, or 2678400
    // seconds.
    const sys_days day{year{m.year} / month{static_cast<unsigned>(m.month)} / 1};
    return duration_cast<seconds>(day.time_since_epoch()).count();
}

}  // namespace

// Searches below parent and throws when get_core finds nothing usable. registers is built from the
// core member, so core has to be declared before it in the class.
fix_engine::fix_engine(hw::v5::core& parent) : core(get_core(parent)), registers(core) {}

// The this_core argument only tells this constructor from the one above. The core is taken as
// given, with neither the search nor the version check.
fix_engine::fix_engine(const hw::v5::core& engine_core, this_core)
    : core(engine_core), registers(core) {}

// For a caller that already holds the engine's own core; it has to be one of the right kind and
// version, since get_core is not consulted.
fix_engine fix_engine::of_core(const hw::v5::core& engine_core) {
    return fix_engine(engine_core, this_core{});
}

// Takes the first core with the matching hardware id and ignores further ones. The major version
// has to be equal, as the register layout used here belongs to it, while the minor version is not
// compared.
hw::v5::core fix_engine::get_core(hw::v5::core& parent) {
    const std::vector<hw::v5::core> found = parent.enumerate(regs::hardware_id);
    if (found.empty()) {
        throw std::runtime_error("No fix_engine core found");
    }
    const hw::v5::core& first = found.front();
    const qorl_hw_core_descriptor* descriptor = first.descriptor();
    if (descriptor == nullptr || descriptor->major != regs::major) {
        // A core without a descriptor is refused too, and the message then shows it as version
        // 0.0.
        const int major = descriptor == nullptr ? 0 : descriptor->major;
        const int minor = descriptor == nullptr ? 0 : descriptor->minor;
        throw std::runtime_error("Incompatible fix_engine core found with version " +
                                 std::to_string(major) + "." + std::to_string(minor) + ". " +
                                 "Expected at least major version " + std::to_string(2) + " " +
                                 "and minor version >= " + std::to_string(0) + ".");
    }
    return first;
}

void fix_engine::set_clock(clock_function clock) {
    // A null clock brings back the system time. The change reaches all instances, as they share
    // the clock.
    current_clock = clock == nullptr ? &::time : clock;
}

result<uint16_t> fix_engine::get_session_count() {
    // A single read that needs no selected page, so it goes without the lock.
    auto count = read(core, regs::session_count);
    if (count.failed) {
        return result<uint16_t>::failure(count.error.value());
    }
    return result<uint16_t>::success(static_cast<uint16_t>(count.access_value_or_throw()));
}

result<std::string> fix_engine::get_name() {
    // The name is read through an index and a data register, a pair that nobody else may move
    // during the reading; hence the lock.
    return locked(core,
                  [&] { return hw::v5::read_string(core, regs::name_index, regs::name_data); });
}

// ---- Model programming ----

result<void> fix_engine::reset_fix_model() {
    // The entries that refer to tags are cleared before the tags themselves. Each of the two steps
    // takes the lock on its own, and when the first fails the tag table is left as it was.
    if (auto reset = reset_message_fields_configuration(); reset.failed) {
        return reset;
    }
    return reset_tag_configuration();
}

result<void> fix_engine::reset_message_fields_configuration() {
    return locked(core, [&] {
        // Each table has its own reset bit, and each command waits for its bit to clear before the
        // next one starts. The first failure ends the loop, so the tables after it keep their
        // content.
        for (const reg& bit :
             {regs::message_fields_reset, regs::common_fields_reset, regs::group_fields_reset}) {
            if (auto done = command(core, {}, bit); done.failed) {
                return done;
            }
        }
        return result<void>::success();
    });
}

result<void> fix_engine::reset_tag_configuration() {
    return locked(core, [&] { return command(core, {}, regs::tag_reset); });
}

// The codes are the numbers that field_tags::convert switches on when it decodes a value, so both
// places have to change together: Price gives 2, read there as a signed decimal, and Qty gives 3,
// read as an unsigned one.
std::optional<uint8_t> fix_engine::value_type_code(model::field_type type) {
    using enum model::field_type;
    switch (type) {
        case int_:
            return 0;
        case Length:
        case NumInGroup:
        case SeqNum:
        case TagNum:
            return 1;
        case Amt:
        case Float:
        case Percentage:
        case Price:
        case PriceOffset:
            return 2;
        case Qty:
            return 3;
        case char_:
            return 4;
        case Boolean:
            return 5;
        case MultipleValueString:
        case String:
            return 6;
        case Currency:
            return 7;
        case LocalMktDate:
        case UTCDateOnly:
            return 8;
        case UTCTimestamp:
            return 9;
    }
    // The switch has no default, so a type without a case ends up here and add_fix_model_field
    // refuses it with EINVAL.
    return std::nullopt;
}

// The 32-bit value has no fixed layout: how it is packed depends on the validation type returned
// beside it, so the two have to be written together.
std::pair<fix_engine::validation_type, uint32_t> fix_engine::get_validator_type_value(
    const std::optional<model::validator_variant>& validator) {
    if (!validator) {
        return {regs::none, 0};
    }
    return std::visit(
        [](const auto& kind) -> std::pair<validation_type, uint32_t> {
            using kind_type = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<kind_type, model::validator::accepted_values>) {
                uint32_t value = 0;
                // The first character ends up in the highest byte used: 'Y' then 'N' gives 0x59 *
                // 256 + 0x4E = 0x594E. The ranges below are packed the other way round.
                for (char c : kind.values) {
                    value = value * 256 + static_cast<uint32_t>(byte(c));
                }
                return {regs::accepted_values, value};
            } else if constexpr (std::is_same_v<kind_type, model::validator::accepted_ranges>) {
                // One byte for each bound, starting from the lowest: the ranges 0-9 and A-Z give
                // 0x5A413930.
                const auto& [first, second] = kind.ranges;
                return {
                    regs::accepted_ranges,
                    static_cast<uint32_t>(byte(first.first) | byte(first.second) << 8 |
                                          byte(second.first) << 16 | byte(second.second) << 24)};
            } else if constexpr (std::is_same_v<kind_type, model::validator::max_length>) {
                return {regs::max_length, kind.length};
            } else {
                return {regs::zero, 0};
            }
        },
        *validator);
}

// Programs the tag entry and, for a repeating group, a start entry followed by one entry for each
// member. Type and tag widths are checked before the lock is taken, but the group's separator only
// after the tag and start entries are in place. After a failure the tables therefore have to be
// reset before they are programmed again.
result<void> fix_engine::add_fix_model_field(const model::field_def& def) {
    // Named variables, not a structured binding: clang 14 (the fuzz build)
    // cannot capture bindings in the lambda below.
    const auto validator = get_validator_type_value(def.validator);
    const validation_type validation = validator.first;
    const uint32_t validation_value = validator.second;
    const std::optional<uint8_t> value_type = value_type_code(def.type);
    if (!value_type) {
        FIX_LOG(0, "Unhandled field type");
        return result<void>::failure(EINVAL);
    }
    if (!tags_fit(def)) {
        FIX_LOG(0, "Error adding tag configuration to fix_engine");
        return result<void>::failure(ERANGE);
    }
    return locked(core, [&]() -> result<void> {
        FIX_LOG(3, "Adding tag to fix_engine: %u, name: %s", def.tag, def.name.c_str());
        auto added = command(core,
                             {{regs::tag_number, def.tag},
                              {regs::tag_value_type, *value_type},
                              {regs::tag_validation_type, validation},
                              {regs::tag_validation_value, validation_value}},
                             regs::tag_add);
        if (added.failed) {
            FIX_LOG(0, "Error adding tag configuration to fix_engine");
            return added;
        }
        // The cleared command bit only says that the core has finished. Whether it took the tag
        // stands in tag_error, which is read under the same lock so that it belongs to this add
        // and not to someone else's.
        auto refused = read(core, regs::tag_error);
        if (refused.failed) {
            FIX_LOG(0, "Error adding tag configuration to fix_engine");
            return result<void>::failure(refused.error.value());
        }
        if (refused.access_value_or_throw() != 0) {
            FIX_LOG(0, "fix_engine returned non zero when adding tag configuration");
            return result<void>::failure(EINVAL);
        }
        if (!def.repeatable_group) {
            return result<void>::success();
        }

        const model::repeatable_group& group = *def.repeatable_group;
        FIX_LOG(3, "Adding repeatable group definition for tag %u", def.tag);
        // The start entry is the one that carries the group's own tag. The member entries after it
        // do not name their group, so only the order of the commands ties them to it, and nothing
        // else may be added in between.
        auto start = command(core,
                             {{regs::group_start, 1},
                              {regs::group_separator, 0},
                              {regs::group_field_mandatory, 1},
                              {regs::group_field_forward, 1},
                              {regs::group_field_tag, def.tag}},
                             regs::group_field_add);
        if (start.failed) {
            FIX_LOG(0, "Error adding repeatable start tag to fix_engine");
            return start;
        }
        // A group without members has no separator either.
        if (group.fields.empty() ||
            group.fields.front().definition.get().tag != group.separator.get().tag) {
            FIX_LOG(0, "Repeated group separator inconsisency for field: %s", def.name.c_str());
            return result<void>::failure(EINVAL);
        }
        // Only the first member is marked as separator; the check above has made sure that its tag
        // is the separator's.
        bool first = true;
        for (const model::field& member : group.fields) {
            const model::field_def& member_def = member.definition.get();
            FIX_LOG(3,
                    "Adding repeatable field to tag %u: tag: %u, name: %s, mandatory: %d, "
                    "forward: %d",
                    def.tag, member_def.tag, member_def.name.c_str(), member.mandatory,
                    member.forward);
            auto entry = command(core,
                                 {{regs::group_start, 0},
                                  {regs::group_separator, first ? 1 : 0},
                                  {regs::group_field_mandatory, member.mandatory},
                                  {regs::group_field_forward, member.forward},
                                  {regs::group_field_tag, member_def.tag}},
                                 regs::group_field_add);
            if (entry.failed) {
                FIX_LOG(0, "Error adding repeatable tag to fix_engine");
                return entry;
            }
            first = false;
        }
        return result<void>::success();
    });
}

// Writes all slots and not just the used ones: with 8 slots and 3 currencies, slots 3 to 7 are set
// to zero. This matters because reset_fix_model sends no command for this table, so entries of an
// earlier model would otherwise stay.
result<void> fix_engine::configure_currencies(const std::vector<model::currency>& currencies) {
    return locked(core, [&]() -> result<void> {
        auto count = read(core, regs::currency_count);
        if (count.failed) {
            return result<void>::failure(count.error.value());
        }
        const uint64_t slots = count.access_value_or_throw();
        // A list that fills the table exactly is accepted. A longer one is refused before the
        // first slot is touched.
        if (currencies.size() > slots) {
            return result<void>::failure(EOVERFLOW);
        }
        for (uint64_t slot = 0; slot < slots; ++slot) {
            uint64_t code = 0;
            uint64_t value = 0;
            if (slot < currencies.size()) {
                const model::currency& currency = currencies[slot];
                // The first letter goes in the low byte: USD gives 0x55 | 0x53 << 8 | 0x44 << 16 =
                // 0x445355. The code has to have three characters.
                code = byte(currency.code[0]) | byte(currency.code[1]) << 8 |
                       byte(currency.code[2]) << 16;
                value = currency.value;
            }
            auto selected = change_page(core, regs::currency_count, regs::currency_select, nullptr,
                                        static_cast<uint8_t>(slot));
            if (selected.failed) {
                return selected;
            }
            if (auto written = write(core, regs::currency_code, code); written.failed) {
                return written;
            }
            if (auto written = write(core, regs::currency_value, value); written.failed) {
                return written;
            }
        }
        return result<void>::success();
    });
}

// Fills the slots with the starts of consecutive months, beginning previous_months before the
// current one. In March 2024, with 12 slots and 2 previous months, slot 0 is January 2024 and slot
// 11 is December 2024. The table does not move on by itself here, so it covers later months only
// as far as its slots reach.
result<void> fix_engine::configure_timestamps(uint8_t previous_months) {
    return locked(core, [&]() -> result<void> {
        auto count = read(core, regs::timestamp_count);
        if (count.failed) {
            return result<void>::failure(count.error.value());
        }
        const uint64_t slots = count.access_value_or_throw();
        // Equality is refused as well, because the current month needs a slot after the previous
        // ones: with 4 slots, at most 3 previous months fit.
        if (previous_months >= slots) {
            return result<void>::failure(EOVERFLOW);
        }
        // Cleared first because a clock may return a negative time without setting errno, and an
        // old value would then pass for the cause. If errno is still 0 afterwards, EOVERFLOW is
        // used, so the failure does not carry the code for success.
        errno = 0;
        const std::time_t now = current_clock.load()(nullptr);
        if (now < 0) {
            return result<void>::failure(errno != 0 ? errno : EOVERFLOW);
        }
        std::tm calendar{};
        if (gmtime_r(&now, &calendar) == nullptr) {
            return result<void>::failure(errno != 0 ? errno : EOVERFLOW);
        }
        // tm_year counts from 1900 and tm_mon from 0, while months_before takes the full year and
        // months 1 to 12: 124 and 2 stand for March 2024.
        const month_of_year start =
            months_before({calendar.tm_year + 1900, calendar.tm_mon + 1}, previous_months);
        // The first month and the slots' starts must all be numbers the
        // registers hold.
        if (start.year < 1970 || start.year > 0xFFFF) {
            return result<void>::failure(EOVERFLOW);
        }
        if (auto written = write(core, regs::timestamp_start_year, start.year); written.failed) {
            return written;
        }
        if (auto written = write(core, regs::timestamp_start_month, start.month); written.failed) {
            return written;
        }
        for (uint64_t slot = 0; slot < slots; ++slot) {
            // The count is negative to go forward in time: slot 1 is the month after start.
            const int64_t seconds = month_start(months_before(start, -static_cast<int>(slot)));
            auto selected = change_page(core, regs::timestamp_count, regs::timestamp_select,
                                        nullptr, static_cast<uint8_t>(slot));
            if (selected.failed) {
                return selected;
            }
            // The register takes microseconds, the unit in which convert also encodes a
            // UTCTimestamp: February 1970 gives 2678400 * 1000000. The cast to unsigned keeps the
            // value because start is no earlier than 1970.
            auto written =
                write(core, regs::timestamp_month_start, static_cast<uint64_t>(seconds) * 1000000u);
            if (written.failed) {
                return written;
            }
        }
        return result<void>::success();
    });
}

// Adds one entry for each field, and each entry repeats the message type and the admin flag. A
// message without fields therefore writes nothing and still succeeds.
result<void> fix_engine::add_message_template(const model::message& message, bool admin) {
    // All tags are checked ahead of the lock, so a wide one refuses the message with nothing
    // written. A command that fails later leaves the fields before it in the table.
    for (const model::field& field : message.fields) {
        if (field.definition.get().tag > largest_tag) {
            return result<void>::failure(ERANGE);
        }
    }
    return locked(core, [&]() -> result<void> {
        FIX_LOG(3, "Adding message %s<%s>", message.name.c_str(), message.msgtype.c_str());
        for (const model::field& field : message.fields) {
            const model::field_def& def = field.definition.get();
            FIX_LOG(3,
                    "Adding field to message %s<%s>: tag %u, name: %s, mandatory: %d, "
                    "forward: %d",
                    message.name.c_str(), message.msgtype.c_str(), def.tag, def.name.c_str(),
                    field.mandatory, field.forward);
            auto added = command(core,
                                 {{regs::message_field_mandatory, field.mandatory},
                                  {regs::message_field_forward, field.forward},
                                  {regs::message_admin, admin},
                                  {regs::message_msgtype, msgtype_value(message.msgtype)},
                                  {regs::message_field_tag, def.tag}},
                                 regs::message_field_add);
            if (added.failed) {
                return added;
            }
        }
        return result<void>::success();
    });
}

// Unlike the entries of add_message_template, this one names no message type and goes through a
// command of its own. A tag above 65535 gives ERANGE and writes nothing.
result<void> fix_engine::add_common_field(const model::field& field) {
    const model::field_def& def = field.definition.get();
    FIX_LOG(3, "Adding common field: tag %u, name: %s, mandatory: %d, forward: %d", def.tag,
            def.name.c_str(), field.mandatory, field.forward);
    if (def.tag > largest_tag) {
        return result<void>::failure(ERANGE);
    }
    return locked(core, [&] {
        return command(core,
                       {{regs::common_field_mandatory, field.mandatory},
                        {regs::common_field_forward, field.forward},
                        {regs::common_field_tag, def.tag}},
                       regs::common_field_add);
    });
}

result<void> fix_engine::set_comp_id(const std::string& text) {
    // This id belongs to the core as a whole, so no session page is selected. A text of exactly
    // 1024 characters still passes.
    if (text.size() > 1024) {
        return result<void>::failure(ENOBUFS);
    }
    return locked(
        core, [&] { return _write_string(core, text, regs::comp_id_index, regs::comp_id_data); });
}

// ---- Sessions ----

result<void> fix_engine::set_connection_id(uint32_t session, uint8_t id) {
    // in_session selects the page and holds the lock while the lambda runs, so the register named
    // here is the one of this session. The other session methods work the same way, and numbers
    // above 65535 give ERANGE.
    return in_session(core, session, [&] {
        FIX_LOG(3, "Writing connection_id '%u'", static_cast<unsigned>(id));
        return write(core, regs::session_connection_id, id);
    });
}

result<void> fix_engine::set_peer_comp_id(uint32_t session, const std::string& text) {
    // The length register has 8 bits.
    if (text.size() > 1024 || text.size() > 0xFF) {
        return result<void>::failure(ENOBUFS);
    }
    return in_session(core, session, [&]() -> result<void> {
        FIX_LOG(3, "Writing peer_comp_id '%s' for session '%u'", text.c_str(), session);
        if (auto written = _write_string(core, text, regs::session_peer_comp_id_index,
                                         regs::session_peer_comp_id_data);
            written.failed) {
            return written;
        }
        // The length follows the text, so it changes only once the characters are written. An
        // empty text sets it to 0, which is how close_session clears the id.
        return write(core, regs::session_peer_comp_id_length, text.size() & 0xFF);
    });
}

result<void> fix_engine::open_session(uint32_t session) {
    return in_session(core, session, [&] { return write(core, regs::session_open, 1); });
}

result<bool> fix_engine::is_session_open(uint32_t session) {
    return in_session(core, session, [&]() -> result<bool> {
        auto open = read(core, regs::session_open);
        if (open.failed) {
            return result<bool>::failure(open.error.value());
        }
        // Reads back the register that open_session sets to 1 and close_session to 0; only the
        // value 1 counts as open.
        return result<bool>::success(open.access_value_or_throw() == 1);
    });
}

result<void> fix_engine::set_next_rx_seqnum(uint32_t session, uint64_t value) {
    return in_session(core, session,
                      [&] { return write(core, regs::session_next_rx_seqnum, value); });
}

result<uint64_t> fix_engine::get_next_rx_seqnum(uint32_t session) {
    return in_session(core, session, [&] { return read(core, regs::session_next_rx_seqnum); });
}

result<void> fix_engine::set_next_tx_seqnum(uint32_t session, uint64_t value) {
    FIX_LOG(3, "Setting next TX seqnum to %lu for session %u", static_cast<unsigned long>(value),
            session);
    return in_session(core, session,
                      [&] { return write(core, regs::session_next_tx_seqnum, value); });
}

result<uint64_t> fix_engine::get_next_tx_seqnum(uint32_t session) {
    return in_session(core, session, [&] { return read(core, regs::session_next_tx_seqnum); });
}

// Clears the peer's id before closing. When that fails the open register is not written, and the
// caller gets the error of the clearing. The two steps lock one after the other, each through
// in_session.
result<void> fix_engine::close_session(uint32_t session) {
    if (auto cleared = set_peer_comp_id(session, ""); cleared.failed) {
        FIX_LOG(0, "Failed to reset FIX session '%u' peer comp id: %s", session,
                cleared.error.message().c_str());
        return cleared;
    }
    return in_session(core, session, [&] { return write(core, regs::session_open, 0); });
}

// Closes the session and then sets both sequence numbers to 1, the number a new FIX session begins
// with. Closing comes first so that the numbers are not changed under an open session. A failed
// step ends the sequence, but since the steps write fixed values, the whole call can be repeated.
result<void> fix_engine::reset_session(uint32_t session) {
    if (auto closed = close_session(session); closed.failed) {
        FIX_LOG(0, "Failed to close FIX session '%u': %s", session, closed.error.message().c_str());
        return closed;
    }
    if (auto rx = set_next_rx_seqnum(session, 1); rx.failed) {
        FIX_LOG(0, "Failed to reset FIX session '%u' rx seqnum: %s", session,
                rx.error.message().c_str());
        return rx;
    }
    if (auto tx = set_next_tx_seqnum(session, 1); tx.failed) {
        FIX_LOG(0, "Failed to reset FIX session '%u' tx seqnum: %s", session,
                tx.error.message().c_str());
        return tx;
    }
    return result<void>::success();
}

}  // namespace qorl::fix

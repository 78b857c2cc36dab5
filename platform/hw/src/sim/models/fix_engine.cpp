// FIX engine core (562, major 2): the tables a FIX model is programmed into
// and the FIX sessions' pages. Command bits run their command inside the
// write and read 0 at once.
//
// * Tag table: an add stores {tag, value type, validation type, value} and
//   sets the error bit (else clears it) for a tag already held, a value type
//   above 9, a validation type above 4 or a full table.
// * Message templates, common fields and repeating-group entries are kept in
//   add order; an add to a full table never completes (its bit stays set).
// * Each table has its reset bit; a core reset clears everything.
// * The name is served through its register pair; the local CompID and each
//   session's peer CompID are stored chunk by chunk as written.
// * Paged blocks: 0 sessions, 1 currency slots, 2 month slots.
//
// Parameters: "name" (default the core's id), "tags" (table size, 1024),
// "currencies" (slots, 16), "months" (slots, 24), "sessions" (pages, 8),
// "begin_string" (FIX.4.4).
//
// Wire (sim/fix_wire/wire.h): the tied stack's received bytes are checked
// and numbered as FIX text for the FIX session bound to their TCP session,
// and each c2a message goes out as text on its FIX session's connection.
//
// Streams: a TCP stack tied to the core ("tied_to") has its status and credit
// events put on the core's a2c stream behind the kind byte 0. Every message
// that reaches the core's c2a stream is recorded (the last 256 KiB of them).
//
// Control request: "fix-dump" lists what the core holds, one item a line,
// tables in stored order: "name 'TEXT'", "comp_id 'TEXT'", "tag TAG TYPE KIND
// 0xVALUE", "group TAG FLAGS", "template 'MSGTYPE' TAG FLAGS", "common TAG
// FLAGS" (FLAGS: s group start, p separator, a admin, m mandatory, f forward,
// in that order, or -), "currency SLOT CODE VALUE" (CODE - for 0), "months
// YEAR MONTH", "month SLOT MICROSECONDS", "session N open O connection C peer
// 'TEXT' rx R tx T". "fix-sent" lists the recorded c2a messages in order, one
// a line: the FIX session of the 6-byte header, a blank, the fields as
// TAG=VALUE joined by "|" in message order (35= first; numbers in decimal, a
// decimal as -123.45, a Char or Boolean as its character, a timestamp in
// microseconds since the epoch, a date as YYYYMMDD, a text as is); a message
// that does not decode: the session (- without a header), "undecodable" and
// the whole message in hexadecimal.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "sim/fix_wire/wire.h"
#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"
#include "sim/models/requests.h"
#include "sim/tcp_engine.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

// ---- Identity and counts ----
constexpr field name_index{0x10, 0, 8};
constexpr field name_data{0x12, 0, 16};
constexpr field session_count{0x24, 0, 16};
constexpr field currency_count{0x30, 0, 8};
constexpr field timestamp_count{0x31, 0, 8};

// ---- Local CompID ----
constexpr field comp_id_index{0x40, 0, 8};
constexpr field comp_id_data{0x42, 0, 16};

// ---- Currency slots (paged) ----
constexpr field currency_select{0x60, 0, 8};
constexpr field currency_code{0x64, 0, 24};
constexpr field currency_value{0x68, 0, 16};

// ---- Month slots (paged) and the first month ----
constexpr field timestamp_select{0x6c, 0, 8};
constexpr field timestamp_month_start{0x70, 0, 64};
constexpr field timestamp_start_year{0x78, 0, 16};
constexpr field timestamp_start_month{0x7a, 0, 8};

// ---- Tag table ----
constexpr field tag_add{0x80, 0, 1};
constexpr field tag_reset{0x80, 1, 1};
constexpr field tag_error{0x80, 2, 1};
constexpr field tag_number{0x81, 0, 16};
constexpr field tag_value_type{0x83, 0, 4};
constexpr field tag_validation_type{0x84, 0, 4};
constexpr field tag_validation_value{0x88, 0, 32};

// ---- Templates, common fields, groups ----
constexpr field message_field_add{0x90, 0, 1};
constexpr field message_fields_reset{0x90, 1, 1};
constexpr field message_field_mandatory{0x90, 2, 1};
constexpr field message_field_forward{0x90, 3, 1};
constexpr field message_admin{0x90, 4, 1};
constexpr field common_field_add{0x91, 0, 1};
constexpr field common_fields_reset{0x91, 1, 1};
constexpr field common_field_mandatory{0x91, 2, 1};
constexpr field common_field_forward{0x91, 3, 1};
constexpr field group_field_add{0x92, 0, 1};
constexpr field group_fields_reset{0x92, 1, 1};
constexpr field group_start{0x92, 2, 1};
constexpr field group_separator{0x92, 3, 1};
constexpr field group_field_mandatory{0x92, 4, 1};
constexpr field group_field_forward{0x92, 5, 1};
constexpr field message_msgtype{0x94, 0, 16};
constexpr field message_field_tag{0x96, 0, 16};
constexpr field common_field_tag{0x98, 0, 16};
constexpr field group_field_tag{0x9a, 0, 16};

// ---- Sessions (paged) ----
constexpr field session_select{0xa0, 0, 16};
constexpr field session_page_flag{0xa4, 0, 1};
constexpr field session_connection_id{0xa8, 0, 8};
constexpr field session_open{0xaa, 0, 8};
constexpr field session_peer_comp_id_index{0xac, 0, 8};
constexpr field session_peer_comp_id_length{0xad, 0, 8};
constexpr field session_peer_comp_id_data{0xb0, 0, 64};
constexpr field session_next_rx_seqnum{0xc0, 0, 64};
constexpr field session_next_tx_seqnum{0xc8, 0, 64};

constexpr uint64_t end_of_map = 0xd0;

constexpr size_t session_block = 0;

constexpr qorl::sim::reset_value resets[] = {
    {session_count, "sessions", 8},
    {currency_count, "currencies", 16},
    {timestamp_count, "months", 24},
};

// Table sizes that are no parameter.
constexpr uint32_t template_capacity = 2048;
constexpr uint32_t group_capacity = 1024;
constexpr uint32_t common_capacity = 1024;
// The 8-bit index registers number 256 chunks.
constexpr size_t comp_id_bytes = 256 * 2;
constexpr size_t peer_comp_id_bytes = 256 * 8;

constexpr size_t sent_log_bytes = 256 * 1024;

constexpr uint8_t largest_value_type = 9;
constexpr uint8_t largest_validation_type = 4;

// Entry flags, in the dump's letter order.
enum flag : uint8_t {
    group_start_flag = 1,
    separator_flag = 2,
    admin_flag = 4,
    mandatory_flag = 8,
    forward_flag = 16,
};

struct tag_entry {
    uint16_t tag;
    uint8_t value_type;
    uint8_t validation_type;
    uint32_t value;
};

struct list_entry {
    uint16_t tag;
    uint16_t msgtype;  // templates only
    uint8_t flags;
    uint8_t unused[3];
};

// The c2a messages received, as a ring of {32-bit size, bytes}; begin and end
// count bytes ever written, so end - begin is what the ring holds.
struct sent_log {
    uint64_t begin;
    uint64_t end;
    unsigned char bytes[sent_log_bytes];
};

// The area: this header, then the tag table, the templates, the groups, the
// common fields, and one peer CompID a session.
struct header {
    uint32_t tags;
    uint32_t templates;
    uint32_t groups;
    uint32_t commons;
    unsigned char comp_id[comp_id_bytes];
    sent_log sent;
};

uint32_t tag_capacity(const core_config& config) {
    return qorl::sim::capped_param(config, "tags", 1024, 0xffff);
}

uint32_t sessions(const core_config& config) {
    return qorl::sim::capped_param(config, "sessions", 8, 0xffff);
}

class tables {
  public:
    explicit tables(core_context& context)
        : header_(context.area_as<header>()),
          tag_capacity_(tag_capacity(context.config())),
          sessions_(sessions(context.config())) {}

    header& head() { return *header_; }
    tag_entry* tags() { return reinterpret_cast<tag_entry*>(header_ + 1); }
    list_entry* templates() { return reinterpret_cast<list_entry*>(tags() + tag_capacity_); }
    list_entry* groups() { return templates() + template_capacity; }
    list_entry* commons() { return groups() + group_capacity; }
    unsigned char* peer(uint32_t session) {
        return reinterpret_cast<unsigned char*>(commons() + common_capacity) +
               static_cast<size_t>(session) * peer_comp_id_bytes;
    }
    uint32_t tag_capacity_of() const { return tag_capacity_; }
    uint32_t sessions_of() const { return sessions_; }

    static size_t size(const core_config& config) {
        return sizeof(header) + tag_capacity(config) * sizeof(tag_entry) +
               (template_capacity + group_capacity + common_capacity) * sizeof(list_entry) +
               sessions(config) * peer_comp_id_bytes;
    }

  private:
    header* header_;
    uint32_t tag_capacity_;
    uint32_t sessions_;
};

// The bits set among those of a table's command byte, as entry flags.
uint8_t flags_of(core_context& context, std::initializer_list<std::pair<field, flag>> bits) {
    uint8_t flags = 0;
    for (const auto& [bit, meaning] : bits) {
        if (context.get(bit) != 0) {
            flags |= meaning;
        }
    }
    return flags;
}

std::string letters(uint8_t flags) {
    std::string text;
    const std::pair<flag, char> order[] = {{group_start_flag, 's'},
                                           {separator_flag, 'p'},
                                           {admin_flag, 'a'},
                                           {mandatory_flag, 'm'},
                                           {forward_flag, 'f'}};
    for (const auto& [meaning, letter] : order) {
        if ((flags & meaning) != 0) {
            text += letter;
        }
    }
    return text.empty() ? "-" : text;
}

// Bytes of a little-endian number as text, up to the first NUL.
std::string characters(uint64_t value, unsigned count) {
    std::string text;
    for (unsigned i = 0; i < count; ++i) {
        const char c = static_cast<char>((value >> (8 * i)) & 0xff);
        if (c == '\0') {
            break;
        }
        text += c;
    }
    return text;
}

// Stores the data field's bytes at its chunk, and shows a chunk in it.
void store_chunk(core_context& context, const field& index, const field& data, unsigned char* text,
                 size_t size) {
    const size_t bytes = data.width / 8;
    const size_t at = context.get(index) * bytes;
    const uint64_t value = context.get(data);
    for (size_t b = 0; b < bytes && at + b < size; ++b) {
        text[at + b] = static_cast<unsigned char>((value >> (8 * b)) & 0xff);
    }
}

void show_chunk(core_context& context, const field& index, const field& data,
                const unsigned char* text, size_t size) {
    const size_t bytes = data.width / 8;
    const size_t at = context.get(index) * bytes;
    uint64_t value = 0;
    for (size_t b = 0; b < bytes && at + b < size; ++b) {
        value |= static_cast<uint64_t>(text[at + b]) << (8 * b);
    }
    context.set(data, value);
}

std::string stored_text(const unsigned char* text, size_t size) {
    const auto* begin = reinterpret_cast<const char*>(text);
    return std::string(begin, ::strnlen(begin, size));
}

// ---- The record of c2a messages ----

void ring_write(sent_log& log, uint64_t at, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        log.bytes[(at + i) % sent_log_bytes] = bytes[i];
    }
}

void ring_read(const sent_log& log, uint64_t at, void* data, size_t size) {
    auto* bytes = static_cast<unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = log.bytes[(at + i) % sent_log_bytes];
    }
}

// Keeps the newest messages: the oldest go when the ring is full.
void record_sent(sent_log& log, const void* data, size_t size) {
    const uint32_t kept = static_cast<uint32_t>(std::min(size, sent_log_bytes / 2));
    while (log.end - log.begin + sizeof kept + kept > sent_log_bytes) {
        uint32_t oldest = 0;
        ring_read(log, log.begin, &oldest, sizeof oldest);
        log.begin += sizeof oldest + oldest;
    }
    ring_write(log, log.end, &kept, sizeof kept);
    ring_write(log, log.end + sizeof kept, data, kept);
    log.end += sizeof kept + kept;
}

uint64_t little_endian(const unsigned char* data, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value |= static_cast<uint64_t>(data[i]) << (8 * i);
    }
    return value;
}

// mantissa x 10^-scale with the point placed by text, so no digit is lost.
std::string decimal_text(bool negative, uint64_t magnitude, unsigned scale) {
    std::string digits = std::to_string(magnitude);
    if (scale > 0) {
        if (digits.size() <= scale) {
            digits.insert(0, scale + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - scale, 1, '.');
    }
    return negative ? "-" + digits : digits;
}

// One field's value bytes as text, and how many it took; nullopt when the
// bytes do not hold a value of the wire type.
std::optional<std::pair<std::string, size_t>> value_text(uint8_t type, const unsigned char* data,
                                                         size_t size) {
    constexpr size_t sizes[] = {8, 8, 8, 8, 1, 1, 0, 2, 4, 8};
    if (type >= std::size(sizes)) {
        return std::nullopt;
    }
    if (type == 6) {
        const void* end = std::memchr(data, 0, size);
        if (end == nullptr) {
            return std::nullopt;
        }
        const size_t length = static_cast<const unsigned char*>(end) - data;
        return std::make_pair(std::string(reinterpret_cast<const char*>(data), length), length + 1);
    }
    const size_t needed = sizes[type];
    if (size < needed) {
        return std::nullopt;
    }
    const uint64_t word = little_endian(data, needed);
    std::string text;
    switch (type) {
        case 0:
            text = std::to_string(static_cast<int64_t>(word));
            break;
        case 2: {
            const int64_t mantissa = static_cast<int64_t>(word) >> 4;
            const uint64_t magnitude = mantissa < 0 ? ~static_cast<uint64_t>(mantissa) + 1
                                                    : static_cast<uint64_t>(mantissa);
            text = decimal_text(mantissa < 0, magnitude, word & 0xf);
            break;
        }
        case 3:
            text = decimal_text(false, word >> 4, word & 0xf);
            break;
        case 4:
        case 5:
            text = std::string(1, static_cast<char>(data[0]));
            break;
        case 8: {
            char date[16];
            std::snprintf(date, sizeof date, "%04u%02u%02u", unsigned(little_endian(data + 2, 2)),
                          unsigned{data[1]}, unsigned{data[0]});
            text = date;
            break;
        }
        default:  // UInt, Currency, a timestamp in microseconds
            text = std::to_string(word);
            break;
    }
    return std::make_pair(text, needed);
}

// The fields of one binary message, or nullopt when it does not decode.
std::optional<std::string> message_text(const unsigned char* data, size_t size) {
    if (size < 2) {
        return std::nullopt;
    }
    std::string text = "35=" + characters(little_endian(data, 2), 2);
    for (size_t at = 2; at < size;) {
        if (size - at < 3) {
            return std::nullopt;
        }
        const uint64_t tag = little_endian(data + at, 2);
        auto value = value_text(data[at + 2], data + at + 3, size - at - 3);
        if (!value) {
            return std::nullopt;
        }
        text.append("|").append(std::to_string(tag)).append("=").append(value->first);
        at += 3 + value->second;
    }
    return text;
}

// One c2a message: {record type 1, reserved, 32-bit FIX session}, then the
// binary message.
std::string sent_line(const unsigned char* data, size_t size) {
    constexpr size_t head = 6;
    const std::string session = size >= head ? std::to_string(little_endian(data + 2, 4)) : "-";
    std::optional<std::string> fields;
    if (size >= head && data[0] == 1) {
        fields = message_text(data + head, size - head);
    }
    if (!fields) {
        return session + " undecodable " + qorl::sim::hex_text(data, size) + "\n";
    }
    return session + " " + *fields + "\n";
}

std::string sent_dump(const sent_log& log) {
    std::string out;
    std::vector<unsigned char> message;
    for (uint64_t at = log.begin; at < log.end;) {
        uint32_t size = 0;
        ring_read(log, at, &size, sizeof size);
        message.resize(size);
        ring_read(log, at + sizeof size, message.data(), size);
        out += sent_line(message.data(), size);
        at += sizeof size + size;
    }
    return out;
}

// The wire's part of the area, after the tables.
void* wire_area(core_context& context) {
    return static_cast<char*>(context.area()) + tables::size(context.config());
}

// What the wire reads and writes of the tables and session pages.
class wire_access : public qorl::sim::fix_wire::core_access {
  public:
    explicit wire_access(core_context& context) : context_(context), tables_(context) {}

    qorl::sim::fix_wire::dictionary programmed() override {
        qorl::sim::fix_wire::dictionary d;
        d.begin_string = qorl::sim::fix_wire::begin_string(context_.config());
        d.comp_id = stored_text(tables_.head().comp_id, comp_id_bytes);
        for (uint32_t i = 0; i < tables_.head().tags; ++i) {
            const tag_entry& e = tables_.tags()[i];
            d.tags.push_back({e.tag, e.value_type, e.validation_type, e.value});
        }
        const auto entries = [](const list_entry* table, uint32_t count) {
            std::vector<qorl::sim::fix_wire::entry> out;
            for (uint32_t i = 0; i < count; ++i) {
                const list_entry& e = table[i];
                out.push_back({e.tag, e.msgtype, (e.flags & group_start_flag) != 0,
                               (e.flags & separator_flag) != 0, (e.flags & mandatory_flag) != 0,
                               (e.flags & forward_flag) != 0});
            }
            return out;
        };
        d.templates = entries(tables_.templates(), tables_.head().templates);
        d.groups = entries(tables_.groups(), tables_.head().groups);
        d.commons = entries(tables_.commons(), tables_.head().commons);
        const core_config& config = context_.config();
        const uint64_t currencies = std::min<uint64_t>(
            context_.get(currency_count), qorl::sim::capped_param(config, "currencies", 16, 0xff));
        for (uint32_t slot = 0; slot < currencies; ++slot) {
            d.currencies.push_back(
                {static_cast<uint32_t>(context_.get_page(1, slot, currency_code)),
                 static_cast<uint16_t>(context_.get_page(1, slot, currency_value))});
        }
        d.start_year = static_cast<uint16_t>(context_.get(timestamp_start_year));
        d.start_month = static_cast<uint8_t>(context_.get(timestamp_start_month));
        const uint64_t months = std::min<uint64_t>(
            context_.get(timestamp_count), qorl::sim::capped_param(config, "months", 24, 0xff));
        for (uint32_t slot = 0; slot < months; ++slot) {
            d.month_starts.push_back(context_.get_page(2, slot, timestamp_month_start));
        }
        return d;
    }
    uint32_t sessions() override {
        return static_cast<uint32_t>(
            std::min<uint64_t>(context_.get(session_count), tables_.sessions_of()));
    }
    uint32_t connection(uint32_t n) override {
        return static_cast<uint32_t>(context_.get_page(session_block, n, session_connection_id));
    }
    qorl::sim::fix_wire::session state(uint32_t n) override {
        const size_t length = std::min<uint64_t>(
            context_.get_page(session_block, n, session_peer_comp_id_length), peer_comp_id_bytes);
        return {context_.get_page(session_block, n, session_open) == 1,
                stored_text(tables_.peer(n), length),
                context_.get_page(session_block, n, session_next_rx_seqnum),
                context_.get_page(session_block, n, session_next_tx_seqnum)};
    }
    void set_next_rx(uint32_t n, uint64_t value) override {
        context_.set_page(session_block, n, session_next_rx_seqnum, value);
    }
    void set_next_tx(uint32_t n, uint64_t value) override {
        context_.set_page(session_block, n, session_next_tx_seqnum, value);
    }

  private:
    core_context& context_;
    tables tables_;
};

class fix_engine_model : public qorl::sim::model, public qorl::sim::tcp::tied_user {
  public:
    // Its own core, and the TCP stack it sends on.
    std::vector<qorl::sim::reach> reaches(const core_config&) const override {
        using namespace qorl::sim::hardware_id;
        return {{qorl::sim::reach_scope::parent, {tcp_std, tcp_ull, tcp_session_ull}}};
    }
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    size_t area_size(const core_config& config) const override {
        return tables::size(config) + qorl::sim::fix_wire::area_size(config);
    }

    std::vector<qorl::sim::paged_block> paged_blocks(const core_config& config) const override {
        return {
            {session_count, session_select, session_page_flag, {{0xa8, 0xcf}}, sessions(config)},
            {currency_count,
             currency_select,
             std::nullopt,
             {{0x64, 0x69}},
             qorl::sim::capped_param(config, "currencies", 16, 0xff)},
            {timestamp_count,
             timestamp_select,
             std::nullopt,
             {{0x70, 0x77}},
             qorl::sim::capped_param(config, "months", 24, 0xff)},
        };
    }

    std::vector<field> fields(const core_config&) const override {
        return {
            name_index,
            name_data,
            comp_id_index,
            comp_id_data,
            currency_code,
            currency_value,
            timestamp_month_start,
            timestamp_start_year,
            timestamp_start_month,
            tag_add,
            tag_reset,
            tag_error,
            tag_number,
            tag_value_type,
            tag_validation_type,
            tag_validation_value,
            message_field_add,
            message_fields_reset,
            message_field_mandatory,
            message_field_forward,
            message_admin,
            common_field_add,
            common_fields_reset,
            common_field_mandatory,
            common_field_forward,
            group_field_add,
            group_fields_reset,
            group_start,
            group_separator,
            group_field_mandatory,
            group_field_forward,
            message_msgtype,
            message_field_tag,
            common_field_tag,
            group_field_tag,
            session_connection_id,
            session_open,
            session_peer_comp_id_index,
            session_peer_comp_id_length,
            session_peer_comp_id_data,
            session_next_rx_seqnum,
            session_next_tx_seqnum,
        };
    }

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        auto declared = qorl::sim::parameters_of(resets);
        declared.push_back({"tags", 16});
        declared.push_back({"name", qorl::sim::text_parameter});
        declared.push_back(
            {qorl::sim::fix_wire::begin_string_parameter, qorl::sim::text_parameter});
        return declared;
    }

    // 1: the header, tag table, templates, groups, commons and peer CompIDs;
    // 2: the record of c2a messages in the header; 3: the wire's part after
    // the tables.
    uint32_t state_version() const override { return 3; }

    void init(core_context& context) override {
        std::memset(context.area(), 0, context.area_size());
        qorl::sim::fix_wire::init(wire_area(context), context.config());
        // A core reset leaves nothing of the last model or sessions.
        for (const field& f : fields(context.config())) {
            context.set(f, 0);
        }
        const auto blocks = paged_blocks(context.config());
        for (size_t block = 0; block < blocks.size(); ++block) {
            for (uint32_t page = 0; page < blocks[block].pages; ++page) {
                for (const auto& [first, last] : blocks[block].windows) {
                    for (uint64_t at = first; at <= last; at += 8) {
                        const uint8_t width =
                            static_cast<uint8_t>(std::min<uint64_t>(64, (last + 1 - at) * 8));
                        context.set_page(block, page, {at, 0, width}, 0);
                    }
                }
            }
        }
        qorl::sim::apply_resets(context, resets);
        qorl::sim::show_name_chunk(context, name_index, name_data);
        show_comp_id(context);
    }

    void on_write(core_context& context, const field& written, uint64_t) override {
        tables t(context);
        if (qorl::sim::overlaps(written, name_index)) {
            qorl::sim::show_name_chunk(context, name_index, name_data);
        }
        if (qorl::sim::overlaps(written, comp_id_index)) {
            show_comp_id(context);
        }
        if (qorl::sim::overlaps(written, comp_id_data)) {
            store_chunk(context, comp_id_index, comp_id_data, t.head().comp_id, comp_id_bytes);
        }
        // A select written by hand may name a page the card has no room for.
        const uint32_t session = context.selected_page(session_block);
        const bool stored = session < t.sessions_of();
        if (stored && qorl::sim::overlaps(written, session_peer_comp_id_index)) {
            show_chunk(context, session_peer_comp_id_index, session_peer_comp_id_data,
                       t.peer(session), peer_comp_id_bytes);
        }
        if (stored && qorl::sim::overlaps(written, session_peer_comp_id_data)) {
            store_chunk(context, session_peer_comp_id_index, session_peer_comp_id_data,
                        t.peer(session), peer_comp_id_bytes);
        }
        if (started(context, written, tag_add)) {
            add_tag(context, t);
        }
        if (started(context, written, tag_reset)) {
            t.head().tags = 0;
            context.set(tag_error, 0);
            context.set(tag_reset, 0);
        }
        if (started(context, written, message_field_add)) {
            append(context, message_field_add, t.templates(), t.head().templates, template_capacity,
                   {static_cast<uint16_t>(context.get(message_field_tag)),
                    static_cast<uint16_t>(context.get(message_msgtype)),
                    flags_of(context, {{message_admin, admin_flag},
                                       {message_field_mandatory, mandatory_flag},
                                       {message_field_forward, forward_flag}}),
                    {}});
        }
        if (started(context, written, common_field_add)) {
            append(context, common_field_add, t.commons(), t.head().commons, common_capacity,
                   {static_cast<uint16_t>(context.get(common_field_tag)),
                    0,
                    flags_of(context, {{common_field_mandatory, mandatory_flag},
                                       {common_field_forward, forward_flag}}),
                    {}});
        }
        if (started(context, written, group_field_add)) {
            append(context, group_field_add, t.groups(), t.head().groups, group_capacity,
                   {static_cast<uint16_t>(context.get(group_field_tag)),
                    0,
                    flags_of(context, {{group_start, group_start_flag},
                                       {group_separator, separator_flag},
                                       {group_field_mandatory, mandatory_flag},
                                       {group_field_forward, forward_flag}}),
                    {}});
        }
        clear_on_start(context, written, message_fields_reset, t.head().templates);
        clear_on_start(context, written, common_fields_reset, t.head().commons);
        clear_on_start(context, written, group_fields_reset, t.head().groups);
    }

    // Each request is its word alone.
    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        return {
            {.word = "fix-dump",
             .arguments = {},
             .run = [](core_context& context, const qorl::sim::request_words&)
                 -> qorl::sim::request_reply { return dump(context); },
             .help = "what the core holds, one item a line",
             .alone = true},
            {.word = "fix-sent",
             .arguments = {},
             .run = [](core_context& context, const qorl::sim::request_words&)
                 -> qorl::sim::request_reply { return sent_dump(tables(context).head().sent); },
             .help = "the c2a messages the core took, one a line",
             .alone = true},
        };
    }

    int on_c2a(core_context& context, const qorl::sim::stream_ref&, const void* data,
               size_t size) override {
        record_sent(tables(context).head().sent, data, size);
        wire_access core(context);
        qorl::sim::fix_wire::on_c2a(context, core, wire_area(context), data, size);
        return 0;
    }

    // The tied stack's status and credit events, behind the kind byte 0.
    bool on_tcp_event(core_context& self, core_context&, const void* message,
                      size_t size) override {
        qorl::sim::fix_wire::on_tcp_event(wire_area(self), message, size);
        std::vector<unsigned char> record(size + 1, 0);
        std::memcpy(record.data() + 1, message, size);
        for (const auto& stream : self.streams()) {
            if (stream.a2c) {
                return self.push_a2c(stream, record.data(), record.size());
            }
        }
        return false;
    }

    // Received bytes of the stack's sessions: the text of their FIX sessions.
    size_t on_tcp_data(core_context& self, core_context&, uint32_t session, const void* data,
                       size_t size) override {
        wire_access core(self);
        return qorl::sim::fix_wire::on_tcp_data(self, core, wire_area(self), session, data, size);
    }

  private:
    static bool started(core_context& context, const field& written, const field& bit) {
        return qorl::sim::overlaps(written, bit) && context.get(bit) == 1;
    }

    static void show_comp_id(core_context& context) {
        tables t(context);
        show_chunk(context, comp_id_index, comp_id_data, t.head().comp_id, comp_id_bytes);
    }

    static void add_tag(core_context& context, tables& t) {
        const tag_entry entry{static_cast<uint16_t>(context.get(tag_number)),
                              static_cast<uint8_t>(context.get(tag_value_type)),
                              static_cast<uint8_t>(context.get(tag_validation_type)),
                              static_cast<uint32_t>(context.get(tag_validation_value))};
        uint32_t& count = t.head().tags;
        const tag_entry* begin = t.tags();
        const bool held = std::any_of(begin, begin + count,
                                      [&](const tag_entry& e) { return e.tag == entry.tag; });
        const bool refused = held || entry.value_type > largest_value_type ||
                             entry.validation_type > largest_validation_type ||
                             count >= t.tag_capacity_of();
        if (!refused) {
            t.tags()[count++] = entry;
        }
        context.set(tag_error, refused ? 1 : 0);
        context.set(tag_add, 0);
    }

    static void append(core_context& context, const field& bit, list_entry* table, uint32_t& count,
                       uint32_t capacity, const list_entry& entry) {
        if (count >= capacity) {
            return;  // a full table: the command never completes
        }
        table[count++] = entry;
        context.set(bit, 0);
    }

    static void clear_on_start(core_context& context, const field& written, const field& bit,
                               uint32_t& count) {
        if (started(context, written, bit)) {
            count = 0;
            context.set(bit, 0);
        }
    }

    static std::string dump(core_context& context) {
        tables t(context);
        const core_config& config = context.config();
        std::ostringstream out;
        out << "name '" << config.param_text("name", config.id) << "'\n";
        out << "comp_id '" << stored_text(t.head().comp_id, comp_id_bytes) << "'\n";
        for (uint32_t i = 0; i < t.head().tags; ++i) {
            const tag_entry& e = t.tags()[i];
            out << "tag " << e.tag << ' ' << unsigned{e.value_type} << ' '
                << unsigned{e.validation_type} << " 0x" << std::hex << e.value << std::dec << '\n';
        }
        for (uint32_t i = 0; i < t.head().groups; ++i) {
            const list_entry& e = t.groups()[i];
            out << "group " << e.tag << ' ' << letters(e.flags) << '\n';
        }
        for (uint32_t i = 0; i < t.head().templates; ++i) {
            const list_entry& e = t.templates()[i];
            out << "template '" << characters(e.msgtype, 2) << "' " << e.tag << ' '
                << letters(e.flags) << '\n';
        }
        for (uint32_t i = 0; i < t.head().commons; ++i) {
            const list_entry& e = t.commons()[i];
            out << "common " << e.tag << ' ' << letters(e.flags) << '\n';
        }
        constexpr size_t currency_block = 1;
        constexpr size_t month_block = 2;
        const uint64_t currencies = std::min<uint64_t>(
            context.get(currency_count), qorl::sim::capped_param(config, "currencies", 16, 0xff));
        for (uint32_t slot = 0; slot < currencies; ++slot) {
            const uint64_t code = context.get_page(currency_block, slot, currency_code);
            out << "currency " << slot << ' ' << (code == 0 ? "-" : characters(code, 3)) << ' '
                << context.get_page(currency_block, slot, currency_value) << '\n';
        }
        out << "months " << context.get(timestamp_start_year) << ' '
            << context.get(timestamp_start_month) << '\n';
        const uint64_t months = std::min<uint64_t>(
            context.get(timestamp_count), qorl::sim::capped_param(config, "months", 24, 0xff));
        for (uint32_t slot = 0; slot < months; ++slot) {
            out << "month " << slot << ' '
                << context.get_page(month_block, slot, timestamp_month_start) << '\n';
        }
        const uint64_t pages = std::min<uint64_t>(context.get(session_count), t.sessions_of());
        for (uint32_t n = 0; n < pages; ++n) {
            const size_t length =
                std::min<uint64_t>(context.get_page(session_block, n, session_peer_comp_id_length),
                                   peer_comp_id_bytes);
            out << "session " << n << " open " << context.get_page(session_block, n, session_open)
                << " connection " << context.get_page(session_block, n, session_connection_id)
                << " peer '" << stored_text(t.peer(n), length) << "' rx "
                << context.get_page(session_block, n, session_next_rx_seqnum) << " tx "
                << context.get_page(session_block, n, session_next_tx_seqnum) << '\n';
        }
        return out.str();
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::fix_engine, fix_engine_model);

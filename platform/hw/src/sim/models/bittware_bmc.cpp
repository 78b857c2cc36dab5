// The Bittware BMC behind a UART; see bittware_bmc.h.
//
// Parameters (of the UART core): "bmc_serial" (the FRU board serial,
// "QSIM0001"), "bmc_fru" (hex: the whole FRU image instead of the one made
// from the serial), "bmc_sensors" (SDR full records, entries separated by
// ";": "NAME [KEY=VALUE...]", "_" for a space in NAME; keys "reading",
// "flags" (0x40; bit 5: unavailable), "unit", "modifier", "units1" (byte 20
// of the record), "m", "b", "k1", "k2", "lin", "type" (record type, 1),
// "next" (the next record's identifier instead of the following one);
// records are numbered from 0, the last one's next is 0xFFFF; by default a
// temperature of 45 degrees, a voltage of 12.1 V and an unavailable
// temperature whose name has 20 characters), "bmc_boot" (the boot image
// value of parameter 7, 0: primary), "bmc_status" (the configuration status
// of parameter 1, 1: primary).
//
// Control requests (to the UART core): "bmc-late MS [COUNT]" (the next COUNT
// answers, -1 for ever, come MS ms late), "bmc-release" (what bmc-late holds comes now),
// "bmc-split MS [COUNT]" (half of
// each answer, then a pause of MS ms), "bmc-code CODE [COUNT]" (answers with
// that completion code and no data), "bmc-netfn [COUNT]", "bmc-command
// [COUNT]" (answers with another net function or command), "bmc-short BYTES
// [COUNT]" (answer data cut to BYTES bytes), "bmc-clear", "bmc-last" (the
// last request's message in hexadecimal), "bmc-status" ("requests N\nboot
// N\nstatus N\nlost N\n").
#include "sim/models/bittware_bmc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/models/mm_stream.h"
#include "sim/models/requests.h"

namespace qorl::sim::bmc {

namespace {

// init compares this with the state's formatted field. A different value there discards the stored
// boot selection and counters and builds the state anew.
constexpr uint32_t formatted_magic = 0x424d4331;  // "BMC1"
// A frame on the line is the start byte, the escaped message and the stop byte. The escape byte
// announces a substitute for the byte that follows it.
constexpr uint8_t start_byte = 0xA0;
constexpr uint8_t stop_byte = 0xA5;
constexpr uint8_t escape_byte = 0xAA;

// Net functions as requests carry them, in the upper six bits of the first message byte. A normal
// answer uses the value plus 1, so 0x0A is answered as 0x0B.
constexpr uint8_t netfn_sensor = 0x04;
constexpr uint8_t netfn_storage = 0x0A;
constexpr uint8_t netfn_oem = 0x2E;
constexpr uint8_t cmd_get_device_sdr = 0x21;
constexpr uint8_t cmd_get_sensor_reading = 0x2D;
constexpr uint8_t cmd_read_fru_data = 0x11;
constexpr uint8_t cmd_oem_get = 8;
constexpr uint8_t cmd_oem_set = 9;
// OEM requests must begin their data with these three bytes, and oem() puts the same three at the
// front of its answer data.
constexpr uint8_t enterprise[] = {0x18, 0x7B, 0x00};

// Completion codes for refusals; 0 in an answer means success.
constexpr uint8_t code_invalid_command = 0xC1;
constexpr uint8_t code_out_of_range = 0xC9;
constexpr uint8_t code_length_invalid = 0xC7;
constexpr uint8_t code_not_present = 0xCB;
constexpr uint8_t code_invalid_data = 0xCC;

// The voltage reads 121 with k2=-1, so 121 times 10 to the power -1 gives 12.1. The last name is
// longer than the 16 bytes a record reserves at least, which makes its record 68 bytes instead of
// 64.
constexpr char default_sensors[] =
    "FPGA_Temp unit=1 reading=0x2d; 12V_Input unit=4 reading=121 k2=-1; "
    "Board_Inlet_Temp_Max unit=1 reading=0x20 flags=0x60";

// The five values that queue() sends as the escape byte and a substitute. Four substitutes are the
// value plus 0x10, but 0x1B becomes 0x3B, so the mapping cannot be a plain addition. For other
// bytes encoded is left as it was.
bool escaped_kind(uint8_t byte, uint8_t& encoded) {
    switch (byte) {
        case 0xA0:
            encoded = 0xB0;
            return true;
        case 0xA5:
            encoded = 0xB5;
            return true;
        case 0xA6:
            encoded = 0xB6;
            return true;
        case 0xAA:
            encoded = 0xBA;
            return true;
        case 0x1B:
            encoded = 0x3B;
            return true;
        default:
            return false;
    }
}

// Searches the forward mapping instead of keeping a second table, so the two directions cannot
// drift apart. A candidate added here must also have a case in escaped_kind. False means that the
// byte is no valid substitute, and take() then drops the frame.
bool unescaped_kind(uint8_t encoded, uint8_t& byte) {
    for (uint8_t candidate : {0xA0, 0xA5, 0xA6, 0xAA, 0x1B}) {
        uint8_t e = 0;
        escaped_kind(candidate, e);
        if (e == encoded) {
            byte = candidate;
            return true;
        }
    }
    return false;
}

// ---- FRU image ----

void add_field(std::vector<uint8_t>& area, const std::string& text) {
    // The length shares its byte with the type bits 0xC0, which leaves six bits: longer text is
    // cut to 63 characters. Empty text still adds its one byte, 0xC0, and so keeps the fields
    // after it in their places.
    const size_t size = std::min<size_t>(text.size(), 63);
    area.push_back(static_cast<uint8_t>(0xC0 | size));
    area.insert(area.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// The byte that brings the sum of all bytes to 0 modulo 256. The seven header bytes of the FRU
// image add up to 2, so their checksum is 0xFE.
uint8_t zero_sum(const std::vector<uint8_t>& bytes) {
    uint8_t sum = 0;
    for (uint8_t byte : bytes) {
        sum = static_cast<uint8_t>(sum + byte);
    }
    return static_cast<uint8_t>(-sum);
}

std::vector<uint8_t> fru_image(const core_config& config) {
    std::vector<uint8_t> image;
    // A given image is served as it is, with no check of its checksums or layout. Text that does
    // not parse, or gives no bytes, falls through to the generated image, whose assignment below
    // replaces whatever parsing left behind.
    if (parse_hex(config.param_text("bmc_fru", ""), image) && !image.empty()) {
        return image;
    }
    // Common header: the board area at 8 bytes.
    image = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    image.push_back(zero_sum(image));
    // The second byte is the area's length in units of 8 bytes. It stays 0 until the fields and
    // the padding are in place.
    std::vector<uint8_t> area = {0x01, 0x00, 0x19, 0x00, 0x00, 0x00};
    add_field(area, "BittWare");
    add_field(area, "XUP-P3R");
    add_field(area, config.param_text("bmc_serial", "QSIM0001"));
    add_field(area, "QSIM-PN-0001");
    add_field(area, "");
    // Ends the list of fields.
    area.push_back(0xC1);
    // Pads until the area and its checksum byte fill whole units of 8. With the default serial the
    // area has 47 bytes here, so it needs no padding and its length becomes 48 / 8 = 6. A serial
    // one character longer gives 48 bytes, padded to 55, and a length of 7.
    while ((area.size() + 1) % 8 != 0) {
        area.push_back(0);
    }
    area[1] = static_cast<uint8_t>((area.size() + 1) / 8);
    // The checksum covers the length byte, so it has to be computed after that is set.
    area.push_back(zero_sum(area));
    image.insert(image.end(), area.begin(), area.end());
    return image;
}

// ---- Sensor records ----

struct sensor {
    // The sensor's place in the list is its record identifier. get_device_sdr serves these bytes
    // in pieces, while reading and flags below are only given out by get_sensor_reading.
    std::vector<uint8_t> record;  // 48 bytes and the name (16 at least)
    uint8_t reading = 0;
    uint8_t flags = 0x40;
    int next = -1;  // -1: the following record
};

long value_of(const std::string& text) {
    // Base 0 accepts decimal, 0x and negative values, and reads a leading 0 as octal. Text that is
    // no number gives 0.
    return std::strtol(text.c_str(), nullptr, 0);
}

// Parses the parameter again on each call, so no sensor data is kept in the controller's state.
// Entries are separated by ";", and an entry of blanks is skipped without using up an identifier.
std::vector<sensor> sensors_of(const core_config& config) {
    std::vector<sensor> result;
    std::istringstream entries(config.param_text("bmc_sensors", default_sensors));
    std::string entry;
    while (std::getline(entries, entry, ';')) {
        std::istringstream words(entry);
        std::string name;
        if (!(words >> name)) {
            continue;
        }
        // Words are split at blanks, so a name carries "_" where the record is to have a space.
        std::replace(name.begin(), name.end(), '_', ' ');
        // At most 63, so that the length stays clear of the two type bits it is combined with in
        // byte 47.
        name.resize(std::min<size_t>(name.size(), 63));
        sensor s;
        long unit = 0, modifier = 0, units1 = 0, m = 1, b = 0, k1 = 0, k2 = 0, lin = 0, type = 1;
        std::string attribute;
        while (words >> attribute) {
            const size_t equals = attribute.find('=');
            // A word without "=" is ignored, and so is a key that none of the branches below
            // knows.
            if (equals == std::string::npos) {
                continue;
            }
            const std::string key = attribute.substr(0, equals);
            const long value = value_of(attribute.substr(equals + 1));
            if (key == "reading") {
                s.reading = static_cast<uint8_t>(value);
            } else if (key == "flags") {
                s.flags = static_cast<uint8_t>(value);
            } else if (key == "unit") {
                unit = value;
            } else if (key == "modifier") {
                modifier = value;
            } else if (key == "units1") {
                units1 = value;
            } else if (key == "m") {
                m = value;
            } else if (key == "b") {
                b = value;
            } else if (key == "k1") {
                k1 = value;
            } else if (key == "k2") {
                k2 = value;
            } else if (key == "lin") {
                lin = value;
            } else if (key == "type") {
                type = value;
            } else if (key == "next") {
                // The mask keeps the value from 0 to 65535, apart from the -1 that means "not
                // given": next=-1 is stored as 0xFFFF, the mark of the last record.
                s.next = static_cast<int>(value & 0xFFFF);
            }
        }
        const uint16_t id = static_cast<uint16_t>(result.size());
        std::vector<uint8_t>& r = s.record;
        // The name begins at byte 48 and has at least 16 bytes, zero-filled behind a shorter name.
        // All bytes not set below stay 0.
        r.assign(48 + std::max<size_t>(16, name.size()), 0);
        r[0] = static_cast<uint8_t>(id);
        r[1] = static_cast<uint8_t>(id >> 8);
        r[2] = 0x51;
        r[3] = static_cast<uint8_t>(type);
        // Counts the bytes after the five-byte record header up to the end of the name. A name of
        // 9 characters gives 52, and 5 + 52 = 48 + 9.
        r[4] = static_cast<uint8_t>(43 + name.size());
        r[5] = 0x20;
        // One above the identifier. get_sensor_reading looks sensors up by this byte, not by their
        // place in the list.
        r[7] = static_cast<uint8_t>(id + 1);  // sensor number
        r[8] = 0x07;
        r[9] = 0x01;
        // The sensor type follows from the unit: volts (4) make a voltage sensor, anything else a
        // temperature.
        r[12] = unit == 4 ? 0x02 : 0x01;
        r[13] = 0x01;
        r[20] = static_cast<uint8_t>(units1);
        r[21] = static_cast<uint8_t>(unit);
        r[22] = static_cast<uint8_t>(modifier);
        r[23] = static_cast<uint8_t>(lin & 0x7F);
        // m and b are ten-bit two's complement values: the low eight bits fill one byte, the upper
        // two go to bits 7 and 6 of the next. m=300 (0x12C) gives 0x2C and 0x40; b=-5 gives 0xFB
        // and 0xC0.
        r[24] = static_cast<uint8_t>(m);
        r[25] = static_cast<uint8_t>((m >> 8 & 3) << 6);
        r[26] = static_cast<uint8_t>(b);
        r[27] = static_cast<uint8_t>((b >> 8 & 3) << 6);
        // Two signed four-bit exponents in one byte, k2 in the upper half: k2=-1 with k1=0 gives
        // 0xF0.
        r[29] = static_cast<uint8_t>((k2 & 0xF) << 4 | (k1 & 0xF));
        r[47] = static_cast<uint8_t>(0xC0 | name.size());
        std::copy(name.begin(), name.end(), r.begin() + 48);
        result.push_back(std::move(s));
    }
    return result;
}

// ---- Requests ----

struct answer {
    // The completion code, followed in the message by data. The handlers below fill one of these,
    // and answer_request adds the header.
    uint8_t code = 0;
    std::vector<uint8_t> data;
};

// The request data are the device (only 0 exists), a 16-bit offset with its low byte first and a
// count.
answer read_fru(const core_config& config, const std::vector<uint8_t>& data) {
    if (data.size() != 4) {
        return {code_length_invalid, {}};
    }
    if (data[0] != 0) {
        return {code_not_present, {}};
    }
    const std::vector<uint8_t> image = fru_image(config);
    const size_t offset = data[1] | size_t{data[2]} << 8;
    if (offset >= image.size()) {
        return {code_out_of_range, {}};
    }
    // A read across the end is shortened, not refused, and the count in front of the data says how
    // much came. From an image of 56 bytes, 16 bytes asked for at offset 48 give 8. An offset at
    // the end itself is refused above.
    const size_t count = std::min<size_t>(data[3], image.size() - offset);
    answer a;
    a.data.push_back(static_cast<uint8_t>(count));
    a.data.insert(a.data.end(), image.begin() + static_cast<std::ptrdiff_t>(offset),
                  image.begin() + static_cast<std::ptrdiff_t>(offset + count));
    return a;
}

// The first two data bytes are not looked at. Then come the record identifier with its low byte
// first, the offset into the record and the count.
answer get_device_sdr(const core_config& config, const std::vector<uint8_t>& data) {
    if (data.size() != 6) {
        return {code_length_invalid, {}};
    }
    const std::vector<sensor> sensors = sensors_of(config);
    const size_t id = data[2] | size_t{data[3]} << 8;
    if (id >= sensors.size()) {
        return {code_not_present, {}};
    }
    const sensor& s = sensors[id];
    const size_t offset = data[4];
    if (offset >= s.record.size()) {
        return {code_out_of_range, {}};
    }
    const size_t count = std::min<size_t>(data[5], s.record.size() - offset);
    // A configured next is passed on unchecked, so the chain may skip records, loop or name one
    // that is not there. Otherwise three records chain as 0, 1, 2 and then 0xFFFF.
    const uint16_t next = s.next >= 0               ? static_cast<uint16_t>(s.next)
                          : id + 1 < sensors.size() ? static_cast<uint16_t>(id + 1)
                                                    : uint16_t{0xFFFF};
    answer a;
    a.data = {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)};
    a.data.insert(a.data.end(), s.record.begin() + static_cast<std::ptrdiff_t>(offset),
                  s.record.begin() + static_cast<std::ptrdiff_t>(offset + count));
    return a;
}

answer get_sensor_reading(const core_config& config, const std::vector<uint8_t>& data) {
    if (data.size() != 1) {
        return {code_length_invalid, {}};
    }
    const std::vector<sensor> sensors = sensors_of(config);
    for (const sensor& s : sensors) {
        if (s.record[7] == data[0]) {
            // The reading is given even when the flags mark it as unavailable; telling the two
            // apart is left to the caller.
            return {0, {s.reading, s.flags, 0xC0}};
        }
    }
    return {code_not_present, {}};
}

answer oem(bmc_state& state, uint8_t cmd, const std::vector<uint8_t>& data) {
    // The three enterprise bytes and the parameter number are the least a request can have, so
    // data[3] can be read after this check.
    if (data.size() < 4 ||
        !std::equal(std::begin(enterprise), std::end(enterprise), data.begin())) {
        return {code_invalid_data, {}};
    }
    answer a;
    a.data.assign(std::begin(enterprise), std::end(enterprise));
    const uint8_t parameter = data[3];
    // The exact sizes matter: a get has nothing after the parameter number and a set has one byte.
    // A refusal from here on still carries the enterprise bytes along with its code.
    if (cmd == cmd_oem_get && data.size() == 4) {
        if (parameter == 7) {
            a.data.push_back(state.boot_value);
        } else if (parameter == 1) {
            a.data.push_back(state.config_status);
        } else {
            a.code = code_invalid_data;
        }
    } else if (cmd == cmd_oem_set && data.size() == 5 && parameter == 7) {
        // Kept in the state, where a later init leaves it alone.
        state.boot_value = data[4];
    } else {
        a.code = code_invalid_data;
    }
    return a;
}

// Tells whether a hook applies to this answer and uses up one of its turns. 0 is off and a
// negative count never runs out; a count of 2 gives true, true and then false.
bool use(int32_t& count) {
    if (count == 0) {
        return false;
    }
    if (count > 0) {
        --count;
    }
    return true;
}

// Frames and escapes a message, then appends it to the ring out, from which due() and delivered()
// take it byte by byte.
void queue(bmc_state& state, const std::vector<uint8_t>& message, uint64_t now_us) {
    std::vector<uint8_t> frame{start_byte};
    for (uint8_t byte : message) {
        uint8_t encoded = 0;
        if (escaped_kind(byte, encoded)) {
            frame.push_back(escape_byte);
            frame.push_back(encoded);
        } else {
            frame.push_back(byte);
        }
    }
    frame.push_back(stop_byte);
    // A frame goes in whole or not at all, so the reader never gets a cut one for lack of room.
    // The check precedes the late and split hooks, so a lost answer uses up neither.
    if (state.out_count + frame.size() > out_most) {
        ++state.lost;
        return;
    }
    // On an idle line the time of the next byte may be long past; without this step the new frame
    // would count as overdue. While bytes are still waiting, their schedule goes on unchanged.
    if (state.out_count == 0) {
        state.line_at_us = std::max(state.line_at_us, now_us);
    }
    if (use(state.late_count)) {
        // The line has a single clock, that of the next byte out, so bytes already waiting in the
        // ring are delayed too.
        state.line_at_us = std::max(state.line_at_us, now_us + uint64_t{state.late_ms} * 1000);
    }
    if (use(state.split_count)) {
        // Counted from the ring's head, so bytes queued earlier are included. With 4 bytes waiting
        // and a frame of 10, the pause comes after 9 bytes.
        state.split_after = state.out_count + static_cast<uint32_t>(frame.size() / 2);
        state.split_gap_us = uint64_t{state.split_ms} * 1000;
    }
    for (uint8_t byte : frame) {
        state.out[(state.out_head + state.out_count++) % out_most] = byte;
    }
}

void answer_request(bmc_state& state, const core_config& config, uint64_t now_us) {
    // Frames too short for an answer are counted and recorded as well, so "bmc-last" and
    // "bmc-status" show them.
    ++state.requests;
    state.last_size = state.request_size;
    std::copy_n(state.request, state.request_size, state.last);
    if (state.request_size < 3) {
        return;  // no message: nothing to answer
    }
    // The message is the net function in the upper six bits, a byte that is echoed, the command
    // and then the data. The lower two bits of the first byte are dropped, and the answer has 0
    // there.
    const uint8_t netfn = state.request[0] >> 2;
    const uint8_t cmd = state.request[2];
    const std::vector<uint8_t> data(state.request + 3, state.request + state.request_size);
    // The answer that stands when no handler below takes the request.
    answer a{code_invalid_command, {}};
    if (netfn == netfn_storage && cmd == cmd_read_fru_data) {
        a = read_fru(config, data);
    } else if (netfn == netfn_sensor && cmd == cmd_get_device_sdr) {
        a = get_device_sdr(config, data);
    } else if (netfn == netfn_sensor && cmd == cmd_get_sensor_reading) {
        a = get_sensor_reading(config, data);
    } else if (netfn == netfn_oem && (cmd == cmd_oem_get || cmd == cmd_oem_set)) {
        a = oem(state, cmd, data);
    }
    // The handler has already run, so a boot selection takes effect even if this hook replaces its
    // answer.
    if (use(state.code_count)) {
        a = {state.code, {}};
    }
    // use() is called first, so an answer that is short enough already still takes one of the
    // turns.
    if (use(state.short_count) && a.data.size() > state.short_bytes) {
        a.data.resize(state.short_bytes);
    }
    // Adding 3 instead of 1 keeps the answer's net function odd, but makes it belong to another
    // request: 0x0A is answered as 0x0D.
    const uint8_t answer_netfn = static_cast<uint8_t>(netfn + (use(state.netfn_count) ? 3 : 1));
    const uint8_t answer_cmd = static_cast<uint8_t>(cmd + (use(state.command_count) ? 1 : 0));
    std::vector<uint8_t> message{static_cast<uint8_t>(answer_netfn << 2), state.request[1],
                                 answer_cmd, a.code};
    message.insert(message.end(), a.data.begin(), a.data.end());
    queue(state, message, now_us);
}

}  // namespace

std::vector<parameter> parameters() {
    // These names have to match the ones that fru_image, sensors_of and init look up in the
    // configuration.
    return {{"bmc_serial", text_parameter},
            {"bmc_fru", text_parameter},
            {"bmc_sensors", text_parameter},
            {"bmc_boot", 8},
            {"bmc_status", 8}};
}

// Only a state without the magic takes the boot and status values from the configuration. On later
// calls the stored values win over the parameters, and the counters and the last request stay as
// well.
void init(bmc_state& state, const core_config& config) {
    if (state.formatted != formatted_magic) {
        state = bmc_state{};
        state.boot_value = static_cast<uint8_t>(config.param("bmc_boot", 0));
        state.config_status = static_cast<uint8_t>(config.param("bmc_status", 1));
        state.formatted = formatted_magic;
    }
    // The line and the hooks start afresh; the boot selection stays.
    state.in_frame = 0;
    state.escaped = 0;
    state.request_size = 0;
    // The count alone empties the ring. out_head can stay where it is, because queue() writes
    // relative to it.
    state.out_count = 0;
    state.line_at_us = 0;
    state.split_after = 0;
    state.late_count = state.split_count = state.code_count = 0;
    state.netfn_count = state.command_count = state.short_count = 0;
}

// Decodes one byte from the line at a time, with all progress kept in the state between calls.
// Bytes outside a frame are ignored, and the stop byte hands the decoded message to
// answer_request, which queues the reply within this same call.
void take(bmc_state& state, const core_config& config, uint8_t byte, uint64_t now_us) {
    // Tested before the escape state, so a start byte gets the decoder back in step even directly
    // after an escape byte.
    if (byte == start_byte) {
        // A start byte inside a frame begins it again.
        state.in_frame = 1;
        state.escaped = 0;
        state.request_size = 0;
        return;
    }
    if (state.in_frame == 0) {
        return;
    }
    if (state.escaped != 0) {
        // The escape covers a single byte. 0xAA 0xBA is stored as one 0xAA, which skips the tests
        // for escape and stop bytes below.
        state.escaped = 0;
        uint8_t decoded = 0;
        if (!unescaped_kind(byte, decoded)) {
            state.in_frame = 0;  // a broken frame is dropped
            return;
        }
        byte = decoded;
    } else if (byte == escape_byte) {
        state.escaped = 1;
        return;
    } else if (byte == stop_byte) {
        state.in_frame = 0;
        answer_request(state, config, now_us);
        return;
    }
    // Counts decoded bytes, so an escaped pair takes one place. The check comes before the store
    // to keep the index below request_most.
    if (state.request_size >= request_most) {
        state.in_frame = 0;  // too long for the controller: dropped
        return;
    }
    state.request[state.request_size++] = byte;
}

// Only looks at the next byte. It stays at the head of the ring, and comes again on the next call,
// until delivered() removes it.
std::optional<uint8_t> due(const bmc_state& state, uint64_t now_us) {
    if (state.out_count == 0 || state.line_at_us > now_us) {
        return std::nullopt;
    }
    return state.out[state.out_head];
}

void delivered(bmc_state& state, uint64_t step_us) {
    if (state.out_count == 0) {
        return;
    }
    state.out_head = (state.out_head + 1) % out_most;
    --state.out_count;
    // The step is added to the scheduled time, not to the current one, so a late call does not
    // slow the line's average pace.
    state.line_at_us += step_us;
    // Counts down to the middle of a split answer. Once a split_after of 5 has seen five bytes
    // delivered, the gap is added to the normal step; 0 means that no pause is pending.
    if (state.split_after != 0 && --state.split_after == 0) {
        state.line_at_us += state.split_gap_us;
    }
}

void held(bmc_state& state, uint64_t now_us) {
    // Moves a time that has passed up to now and leaves a future one alone. Otherwise the wait
    // would count as backlog, and the bytes behind would come in a burst.
    state.line_at_us = std::max(state.line_at_us, now_us);
}

std::vector<control_request> requests(bmc_state* (*state_of)(core_context&)) {
    // An action on the controller's state.
    auto on_bmc = [state_of](auto act) -> request_action {
        // Captures by value, because the action is called after requests() has returned.
        return [state_of, act](core_context& context, const request_words& words) -> request_reply {
            bmc_state* state = state_of(context);
            // Without a state the action does not run, and the request gets no reply.
            if (state == nullptr) {
                return std::nullopt;
            }
            return act(*state, words);
        };
    };
    auto bounded_ms = [](const request_words& words) {
        // At most one hour, which fits 32 bits in milliseconds. queue() widens it to 64 bits
        // before it multiplies by 1000.
        return static_cast<uint32_t>(std::min<unsigned long>(words.natural(0), 3600000));
    };
    auto count = [](const request_words& words, size_t at) {
        // Signed, so that -1 reaches use() as a count without end.
        return static_cast<int32_t>(words.integer(at));
    };
    return {
        {"bmc-late",
         {argument::number("MS"), argument::count()},
         on_bmc([=](bmc_state& state, const request_words& words) {
             state.late_ms = bounded_ms(words);
             state.late_count = count(words, 1);
             return ok_reply;
         }),
         "the next COUNT answers (-1 for ever) come MS ms late"},
        {"bmc-split",
         {argument::number("MS"), argument::count()},
         on_bmc([=](bmc_state& state, const request_words& words) {
             state.split_ms = bounded_ms(words);
             state.split_count = count(words, 1);
             return ok_reply;
         }),
         "half of each of the next COUNT answers, then a pause of MS ms"},
        {"bmc-code",
         {argument::number("CODE", 255), argument::count()},
         on_bmc([=](bmc_state& state, const request_words& words) {
             state.code = static_cast<uint8_t>(words.natural(0));
             state.code_count = count(words, 1);
             return ok_reply;
         }),
         "the next COUNT answers carry completion code CODE and no data",
         "error: expected bmc-code CODE [COUNT] (0 to 255)\n"},
        {"bmc-netfn",
         {argument::count()},
         on_bmc([=](bmc_state& state, const request_words& words) {
             state.netfn_count = count(words, 0);
             return ok_reply;
         }),
         "the next COUNT answers carry another net function"},
        {"bmc-command",
         {argument::count()},
         on_bmc([=](bmc_state& state, const request_words& words) {
             state.command_count = count(words, 0);
             return ok_reply;
         }),
         "the next COUNT answers carry another command"},
        {"bmc-short",
         {argument::number("BYTES", 255), argument::count()},
         on_bmc([=](bmc_state& state, const request_words& words) {
             // 0 is allowed and leaves an answer with its completion code alone.
             state.short_bytes = static_cast<uint32_t>(words.natural(0));
             state.short_count = count(words, 1);
             return ok_reply;
         }),
         "the data of the next COUNT answers cut to BYTES bytes",
         "error: expected bmc-short BYTES [COUNT] (0 to 255)\n"},
        {"bmc-release",
         {},
         on_bmc([](bmc_state& state, const request_words&) {
             // Time 0 is always past, so the next byte is due at once. This also ends a split
             // pause under way, but leaves late_count as it is: answers still to be queued can be
             // late again.
             state.line_at_us = 0;
             return ok_reply;
         }),
         "the answers that bmc-late holds come now"},
        {"bmc-clear",
         {},
         on_bmc([](bmc_state& state, const request_words&) {
             // Stops the hooks for answers to come. An answer already queued keeps the delay,
             // split or changed content it was given.
             state.late_count = state.split_count = state.code_count = 0;
             state.netfn_count = state.command_count = state.short_count = 0;
             return ok_reply;
         }),
         "ends every bmc- fault"},
        {"bmc-last",
         {},
         on_bmc([](bmc_state& state, const request_words&) {
             // The message after unescaping, without start and stop bytes.
             return hex_text(state.last, state.last_size, " ") + "\n";
         }),
         "the last request's message in hexadecimal"},
        {"bmc-status",
         {},
         on_bmc([](bmc_state& state, const request_words&) {
             return status_text({{"requests", state.requests},
                                 {"boot", state.boot_value},
                                 {"status", state.config_status},
                                 {"lost", state.lost}});
         }),
         "requests taken, boot image, configuration status, answers lost"},
    };
}

}  // namespace qorl::sim::bmc

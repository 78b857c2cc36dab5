// Top-level core of major 2: the texts, the build date and the firmware
// identifier come from one firmware parameter text of KEY=value lines.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cores/hw_top_2_0/hw_top_2_0.h"
#include "frame.h"
#include "hw_top/hw_top_generation.h"

using qorl::cores::fail;
namespace top_frame = qorl::cores::hw_top;

namespace {

// The major-2 driver's functions, for the operations both generations share.
QORL_HW_TOP_DRIVER_TABLE(driver_2, qorl_hw_hw_top_2_0, 2);
using shared = top_frame::generation<driver_2>;

// An unsigned number at the start of text (after blanks), as "%lu" reads it,
// but without a sign that would wrap round: false when there is none.
bool leading_number(const char* text, int base, uint64_t* value, const char** end) {
    const char* at = text;
    while (std::isspace(static_cast<unsigned char>(*at))) {
        ++at;
    }
    if (!std::isxdigit(static_cast<unsigned char>(*at))) {
        return false;
    }
    const int entry_errno = errno;
    errno = 0;
    char* stop = nullptr;
    const unsigned long long number = std::strtoull(at, &stop, base);
    const bool converted = errno == 0 && stop != at;
    errno = entry_errno;
    if (!converted) {
        return false;
    }
    *value = number;
    *end = stop;
    return true;
}

// The identifier text read as one hexadecimal number that takes the whole
// text; EOPNOTSUPP otherwise, also when the firmware gives no identifier.
int get_identifier(const qorl_hw_top* top, uint64_t* identifier) {
    const char* text = top->identifier_text;
    uint64_t value = 0;
    const char* end = nullptr;
    if (text == nullptr || !leading_number(text, 16, &value, &end) || *end != '\0') {
        return fail(EOPNOTSUPP);
    }
    *identifier = value;
    return 0;
}

// The identifier text, terminated; empty when the firmware gives none.
int get_firmware_identifier(const qorl_hw_top* top, char* buffer, size_t size) {
    if (size != 0) {
        std::strncpy(buffer, top->identifier_text == nullptr ? "" : top->identifier_text, size - 1);
        buffer[size - 1] = '\0';
    }
    return 0;
}

void destroy(qorl_hw_top* top) {
    if (top != nullptr) {
        std::free(top->identifier_text);
        std::free(top);
    }
}

constexpr qorl_hw_top slots = shared::slots_with({
    .get_board_serial_id = nullptr,  // the major-2 core has no board serial id
    .get_identifier = get_identifier,
    .get_firmware_identifier = get_firmware_identifier,
    .destroy = destroy,
});

// The known keys, in the order they are compared; a null field is the build
// date.
struct parameter_key {
    const char* key;
    char* qorl_hw_top::*field;
};
constexpr parameter_key keys[] = {
    {"TOP_NAME", &qorl_hw_top::top_name},          {"HOSTNAME", &qorl_hw_top::build_host},
    {"TOOL_VERSION", &qorl_hw_top::build_tool},    {"PRODUCT_ID", &qorl_hw_top::product_id},
    {"DEVICE_ID", &qorl_hw_top::device_id},        {"BOARD_NAME", &qorl_hw_top::board_name},
    {"IDENTIFIER", &qorl_hw_top::identifier_text}, {"BUILD_DATE", nullptr},
};

// Keys are compared whole: a key that is only the start of a known key (or
// empty) is unknown, so that a cut or mistyped line never fills another
// field.
const parameter_key* find_key(const char* key, size_t length) {
    for (const parameter_key& known : keys) {
        if (std::strlen(known.key) == length && std::memcmp(known.key, key, length) == 0) {
            return &known;
        }
    }
    return nullptr;
}

int take_parameter(qorl_hw_top* top, const char* key, size_t key_length, const char* value,
                   size_t value_length) {
    const parameter_key* known = find_key(key, key_length);
    if (known == nullptr) {
        QORL_LOG(0, "Unknown firmware param found: %.*s", static_cast<int>(key_length), key);
        return fail(EINVAL);
    }
    char* copy = top_frame::copy_text(value, value_length);
    if (copy == nullptr) {
        return -1;
    }
    if (known->field != nullptr) {
        std::free(top->*known->field);
        top->*known->field = copy;
        return 0;
    }
    uint64_t date = 0;
    const char* end = nullptr;
    const bool converted = leading_number(copy, 10, &date, &end);
    std::free(copy);
    if (!converted) {
        QORL_LOG(0, "Cannot parse HW top build date");
        return fail(EINVAL);
    }
    top->build_date = date;
    return 0;
}

// Line by line: KEY=value, the value running from after the first "=" to
// the line end; a final line feed ends the text.
int parse_parameters(qorl_hw_top* top, const char* text, size_t length) {
    size_t start = 0;
    for (;;) {
        const char* line_end =
            static_cast<const char*>(std::memchr(text + start, '\n', length - start));
        const size_t end = line_end == nullptr ? length : static_cast<size_t>(line_end - text);
        const char* equals = static_cast<const char*>(std::memchr(text + start, '=', end - start));
        if (equals == nullptr) {
            QORL_LOG(0, "Firmware param line without '=': %.*s", static_cast<int>(end - start),
                     text + start);
            return fail(EINVAL);
        }
        const size_t at = static_cast<size_t>(equals - text);
        if (take_parameter(top, text + start, at - start, equals + 1, end - at - 1) != 0) {
            return -1;
        }
        if (end == length) {
            return 0;
        }
        start = end + 1;
        if (start == length) {
            return 0;
        }
    }
}

int fill(qorl_hw_top* top, const qorl_hw_hw_top_2_0* driver) {
    if (qorl_hw_hw_top_2_0_get_seed(driver, &top->seed) != 0) {
        return top_frame::step_failed("Error reading seed");
    }
    if (shared::read_sizes(top, driver) != 0) {
        return -1;
    }
    if (shared::read_serial(top, driver) != 0) {
        return -1;
    }
    // One more than the longest text, for its terminator.
    auto* text = static_cast<char*>(std::calloc(top_frame::text_max + 1, 1));
    if (text == nullptr) {
        return -1;
    }
    if (qorl_hw_hw_top_2_0_read_params_string(driver, text, top_frame::text_max + 1) != 0) {
        const int error = errno;
        std::free(text);
        QORL_LOG(0, "Error reading firmware params string");
        return fail(error);
    }
    text[top_frame::text_max] = '\0';
    const int result = parse_parameters(top, text, std::strlen(text));
    const int error = errno;
    std::free(text);
    errno = error;
    return result;
}

}  // namespace

qorl_hw_top* hw_top_2_create(qorl_hw_core* core) {
    return shared::create(core, slots, fill);
}

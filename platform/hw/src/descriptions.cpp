// Core descriptions (names and registers of core kinds), read from XML files
// and kept in memory.
//
// The format: a root <core-descriptions> holding <core> elements (name,
// hardware-id, major, minor), each holding <register> elements (name,
// address, low, width); numbers decimal or 0x hexadecimal. A file is read
// whole before anything is kept: a malformed file, an unknown element or
// attribute, a name of 128 bytes or more, a value that does not fit or a name
// given twice fails with EINVAL, and the file, line and reason are logged. No
// network, document type or entity is ever read: a document that declares a
// document type, in any encoding, is refused where the declaration begins. A
// path that is not a regular file, or a file above 16 MiB, is refused before
// anything of it is read.
#include <dirent.h>
#include <fcntl.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/api.h"
#include "qorl/log/log.h"

namespace {

struct description_data {
    std::string name;
    qorl_hw_core_descriptor descriptor{};
    std::vector<qorl_hw_named_register> registers;
};

// A name must fit the 128-byte buffers of the interface with its NUL.
constexpr std::size_t name_limit = QORL_HW_REGISTER_NAME_SIZE;
// Description files are small; a larger one is not a description.
constexpr std::size_t file_limit = 16 * 1024 * 1024;

// Hardware identifier, major and minor in one key.
std::uint32_t kind_of(const description_data& description) {
    return std::uint32_t{description.descriptor.hardware_id} << 16 |
           std::uint32_t{description.descriptor.major} << 8 | description.descriptor.minor;
}

// The sets merged in order: what a later set brings replaces what an earlier
// one said of the same kind and minor, or under the same name. An entry stays
// when no later set names its kind or its name, so the sets are walked from
// the last, each adding all its names and kinds to those the earlier ones
// are checked against.
std::vector<description_data> merged(
    const std::vector<const std::vector<description_data>*>& sets) {
    std::unordered_set<std::string_view> names;
    std::unordered_set<std::uint32_t> kinds;
    std::vector<std::vector<bool>> kept(sets.size());
    std::size_t total = 0;
    for (std::size_t i = sets.size(); i-- > 0;) {
        const auto& set = *sets[i];
        kept[i].resize(set.size());
        for (std::size_t j = 0; j < set.size(); ++j) {
            kept[i][j] = !names.contains(set[j].name) && !kinds.contains(kind_of(set[j]));
            total += kept[i][j] ? 1 : 0;
        }
        for (const auto& description : set) {
            names.insert(description.name);
            kinds.insert(kind_of(description));
        }
    }
    std::vector<description_data> list;
    list.reserve(total);
    for (std::size_t i = 0; i < sets.size(); ++i) {
        for (std::size_t j = 0; j < sets[i]->size(); ++j) {
            if (kept[i][j]) {
                list.push_back((*sets[i])[j]);
            }
        }
    }
    return list;
}

// A refused file: logged with its place, then EINVAL.
struct refused {
    int line;
    std::string reason;
};

std::string text_of(const xmlChar* text) {
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// Decimal digits, or 0x and hexadecimal digits; nothing else.
std::optional<std::uint64_t> read_number(const std::string& text) {
    int base = 10;
    std::size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    if (start == text.size()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (value > (UINT64_MAX - digit) / static_cast<unsigned>(base)) {
            return std::nullopt;
        }
        value = value * static_cast<unsigned>(base) + digit;
    }
    return value;
}

// The attributes of one element, each allowed name read at most once.
class attributes {
  public:
    attributes(xmlNode* node, std::initializer_list<const char*> allowed) : node_(node) {
        std::copy_n(allowed.begin(), std::min(allowed.size(), names_.size()), names_.begin());
        for (xmlAttr* attribute = node->properties; attribute != nullptr;
             attribute = attribute->next) {
            const std::string name = text_of(attribute->name);
            std::string* slot = attribute->ns == nullptr ? value_of(name.c_str()) : nullptr;
            if (slot == nullptr) {
                throw refused{
                    line(), "unknown attribute \"" + name + "\" of <" + text_of(node->name) + ">"};
            }
            // Entity references are never resolved: only plain text is a value.
            std::string& value = *slot;
            for (const xmlNode* part = attribute->children; part != nullptr; part = part->next) {
                if (part->type != XML_TEXT_NODE) {
                    throw refused{line(), "an entity reference in attribute \"" + name + "\" of <" +
                                              text_of(node->name) + ">"};
                }
                value += text_of(part->content);
            }
        }
    }

    int line() const { return static_cast<int>(xmlGetLineNo(node_)); }

    std::string name() const {
        const std::string value = required("name");
        if (value.empty()) {
            throw refused{line(), "an empty name"};
        }
        if (value.size() >= name_limit) {
            throw refused{line(), "the name \"" + value.substr(0, 32) + "...\" has " +
                                      std::to_string(value.size()) + " bytes, at most " +
                                      std::to_string(name_limit - 1) + " fit"};
        }
        return value;
    }

    // A number from 0 to maximum; the default when the attribute is absent
    // and a default is given.
    std::uint64_t number(const char* attribute, std::uint64_t maximum,
                         std::optional<std::uint64_t> fallback = std::nullopt) const {
        if (!given(attribute) && fallback) {
            return *fallback;
        }
        const std::string& text = required(attribute);
        const auto value = read_number(text);
        if (!value) {
            throw refused{line(), std::string(attribute) + " \"" + text +
                                      "\" is not a decimal or 0x hexadecimal number of 64 bits"};
        }
        if (*value > maximum) {
            throw refused{line(), std::string(attribute) + " " + text + " does not fit (at most " +
                                      std::to_string(maximum) + ")"};
        }
        return *value;
    }

  private:
    // The slot of an allowed name, or null.
    std::string* value_of(const char* attribute) {
        for (std::size_t i = 0; i < names_.size() && names_[i] != nullptr; ++i) {
            if (std::strcmp(names_[i], attribute) == 0) {
                given_[i] = true;
                return &values_[i];
            }
        }
        return nullptr;
    }

    bool given(const char* attribute) const {
        for (std::size_t i = 0; i < names_.size() && names_[i] != nullptr; ++i) {
            if (std::strcmp(names_[i], attribute) == 0) {
                return given_[i];
            }
        }
        return false;
    }

    const std::string& required(const char* attribute) const {
        for (std::size_t i = 0; i < names_.size() && names_[i] != nullptr; ++i) {
            if (given_[i] && std::strcmp(names_[i], attribute) == 0) {
                return values_[i];
            }
        }
        throw refused{line(), "<" + text_of(node_->name) + "> has no " + attribute};
    }

    xmlNode* node_;
    // Few names are allowed: kept side by side, not in a map.
    std::array<const char*, 4> names_{};
    std::array<std::string, 4> values_;
    std::array<bool, 4> given_{};
};

// Comments and blanks may stand between elements; nothing else but the
// elements named (none when allowed is null).
std::vector<xmlNode*> elements(xmlNode* parent, const char* allowed) {
    std::vector<xmlNode*> found;
    for (xmlNode* node = parent->children; node != nullptr; node = node->next) {
        switch (node->type) {
            case XML_ELEMENT_NODE:
                if (node->ns != nullptr || allowed == nullptr || text_of(node->name) != allowed) {
                    throw refused{static_cast<int>(xmlGetLineNo(node)),
                                  "unknown element <" + text_of(node->name) + "> in <" +
                                      text_of(parent->name) + ">"};
                }
                found.push_back(node);
                break;
            case XML_COMMENT_NODE:
                break;
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE: {
                const std::string text = text_of(node->content);
                if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
                    break;
                }
                throw refused{static_cast<int>(xmlGetLineNo(node)),
                              "text in <" + text_of(parent->name) + ">"};
            }
            case XML_ENTITY_REF_NODE:
                throw refused{static_cast<int>(xmlGetLineNo(node)),
                              "an entity reference in <" + text_of(parent->name) + ">"};
            default:
                throw refused{static_cast<int>(xmlGetLineNo(node)),
                              "unexpected content in <" + text_of(parent->name) + ">"};
        }
    }
    return found;
}

description_data read_core(xmlNode* node) {
    const attributes core(node, {"name", "hardware-id", "major", "minor"});
    description_data description;
    description.name = core.name();
    description.descriptor.hardware_id = static_cast<uint16_t>(core.number("hardware-id", 0xffff));
    description.descriptor.major = static_cast<uint8_t>(core.number("major", 0xff, 0));
    description.descriptor.minor = static_cast<uint8_t>(core.number("minor", 0xff, 0));
    std::set<std::string> names;
    const std::vector<xmlNode*> registers = elements(node, "register");
    description.registers.reserve(registers.size());
    for (xmlNode* element : registers) {
        const attributes reg(element, {"name", "address", "low", "width"});
        elements(element, nullptr);
        qorl_hw_named_register entry{};
        const std::string name = reg.name();
        if (!names.insert(name).second) {
            throw refused{reg.line(), "register \"" + name + "\" of core \"" + description.name +
                                          "\" given twice"};
        }
        std::memcpy(entry.name, name.c_str(), name.size() + 1);
        entry.description.address = reg.number("address", UINT64_MAX);
        const std::uint64_t low = reg.number("low", 63, 0);
        const std::uint64_t width = reg.number("width", 64);
        if (width == 0 || low + width > 64) {
            throw refused{reg.line(), "register \"" + name + "\": low " + std::to_string(low) +
                                          " and width " + std::to_string(width) +
                                          " do not fit 64 bits (width 1 to 64)"};
        }
        entry.description.low = static_cast<uint8_t>(low);
        entry.description.width = static_cast<uint8_t>(width);
        description.registers.push_back(entry);
    }
    return description;
}

struct document_deleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct context_deleter {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// The line of a document type declaration, 0 while none was met.
struct parse_state {
    int doctype_line = 0;
};

// Called where <!DOCTYPE has been read, before its internal subset: the
// parse stops there, so no declaration of it is ever read or expanded.
void stop_at_document_type(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* context = static_cast<xmlParserCtxt*>(user);
    auto* state = static_cast<parse_state*>(context->_private);
    state->doctype_line = std::max(1, xmlSAX2GetLineNumber(context));
    xmlStopParser(context);
}

// One document in memory, of at most file_limit bytes.
std::vector<description_data> parse(const char* data, std::size_t size) {
    if (size > file_limit) {
        throw refused{0, "larger than " + std::to_string(file_limit) + " bytes"};
    }
    std::unique_ptr<xmlParserCtxt, context_deleter> context(xmlNewParserCtxt());
    if (context == nullptr || context->sax == nullptr) {
        throw std::bad_alloc();
    }
    parse_state state;
    context->_private = &state;
    context->sax->internalSubset = &stop_at_document_type;
    // No entity substituted, no DTD loaded, nothing from the network.
    std::unique_ptr<xmlDoc, document_deleter> document(xmlCtxtReadMemory(
        context.get(), data, static_cast<int>(size), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT));
    if (state.doctype_line != 0) {
        throw refused{state.doctype_line, "a document type declaration is not read"};
    }
    if (document == nullptr) {
        const xmlError* error = xmlCtxtGetLastError(context.get());
        std::string reason = error != nullptr && error->message != nullptr
                                 ? std::string(error->message)
                                 : std::string("not well-formed XML");
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) {
            reason.pop_back();
        }
        throw refused{error != nullptr ? error->line : 0, "malformed: " + reason};
    }
    if (document->intSubset != nullptr || document->extSubset != nullptr) {
        throw refused{0, "a document type declaration is not read"};
    }
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (root == nullptr || root->ns != nullptr || text_of(root->name) != "core-descriptions") {
        throw refused{root != nullptr ? static_cast<int>(xmlGetLineNo(root)) : 0,
                      "the root element is not <core-descriptions>"};
    }
    if (root->properties != nullptr) {
        throw refused{
            static_cast<int>(xmlGetLineNo(root)),
            "unknown attribute \"" + text_of(root->properties->name) + "\" of <core-descriptions>"};
    }
    std::vector<description_data> list;
    std::unordered_set<std::string_view> names;
    std::unordered_map<std::uint32_t, std::size_t> kinds;  // kind -> index in list
    const std::vector<xmlNode*> cores = elements(root, "core");
    list.reserve(cores.size());
    for (xmlNode* node : cores) {
        description_data description = read_core(node);
        if (names.contains(description.name)) {
            throw refused{static_cast<int>(xmlGetLineNo(node)),
                          "core \"" + description.name + "\" given twice"};
        }
        if (const auto other = kinds.find(kind_of(description)); other != kinds.end()) {
            throw refused{static_cast<int>(xmlGetLineNo(node)),
                          "core \"" + description.name + "\" describes the kind of core \"" +
                              list[other->second].name + "\" again"};
        }
        kinds.emplace(kind_of(description), list.size());
        list.push_back(std::move(description));
        names.insert(list.back().name);  // the list never reallocates: reserved
    }
    return list;
}

// A file descriptor closed when it goes.
struct descriptor_closer {
    int fd;
    ~descriptor_closer() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// One file: 0 and its descriptions, or the errno of the failure. Only a
// regular file is read (a FIFO would block, a device never end), and only
// when its size is within the limit.
int read_file(const std::string& path, std::vector<description_data>& list) {
    // Non-blocking, so opening a FIFO does not wait for a writer.
    const descriptor_closer file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) {
        const int error = errno;
        qorl_log_log(1, __FILE__, __LINE__, __func__, "%s: cannot be read: %s", path.c_str(),
                     std::strerror(error));
        return error;
    }
    try {
        struct stat status {};
        if (fstat(file.fd, &status) != 0) {
            const int error = errno;
            qorl_log_log(1, __FILE__, __LINE__, __func__, "%s: cannot be read: %s", path.c_str(),
                         std::strerror(error));
            return error;
        }
        if (!S_ISREG(status.st_mode)) {
            throw refused{0, "not a regular file"};
        }
        const auto too_large = [] {
            return refused{0, "larger than " + std::to_string(file_limit) + " bytes"};
        };
        if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > file_limit) {
            throw too_large();
        }
        // One byte more than the size told, to see a file that grew.
        std::string content(static_cast<std::size_t>(status.st_size) + 1, '\0');
        std::size_t used = 0;
        for (;;) {
            if (used == content.size()) {
                if (used > file_limit) {
                    throw too_large();
                }
                content.resize(std::min(content.size() * 2, file_limit + 1));
            }
            const ssize_t got = read(file.fd, content.data() + used, content.size() - used);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int error = errno;
                qorl_log_log(1, __FILE__, __LINE__, __func__, "%s: cannot be read: %s",
                             path.c_str(), std::strerror(error));
                return error;
            }
            if (got == 0) {
                break;
            }
            used += static_cast<std::size_t>(got);
        }
        list = parse(content.data(), used);
        return 0;
    } catch (const refused& fault) {
        qorl_log_log(1, __FILE__, __LINE__, __func__, "%s:%d: %s", path.c_str(), fault.line,
                     fault.reason.c_str());
        return EINVAL;
    }
}

// A folder: its *.xml files (not folders) in name order, each merged over
// the ones before it.
int read_folder(const std::string& path, std::vector<description_data>& list) {
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(path.c_str()), &closedir);
    if (folder == nullptr) {
        return errno;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".xml") != 0) {
            continue;
        }
        struct stat status {};
        if (stat((path + "/" + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::vector<description_data>> files(names.size());
    std::vector<const std::vector<description_data>*> sets;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (int error = read_file(path + "/" + names[i], files[i])) {
            return error;
        }
        sets.push_back(&files[i]);
    }
    list = merged(sets);
    return 0;
}

}  // namespace

struct qorl_hw_core_description : qorl::hw::counted<qorl::hw::handle_kind::core_description> {
    description_data data;
};

struct qorl_hw_core_descriptions : qorl::hw::counted<qorl::hw::handle_kind::core_descriptions> {
    std::vector<description_data> list;
};

using qorl::hw::api_fault;
using qorl::hw::fail;

extern "C" {

qorl_hw_core_descriptions* qorl_hw_core_descriptions_from_scratch(void) {
    QORL_API_FAULT(nullptr);
    auto* set = new (std::nothrow) qorl_hw_core_descriptions();
    if (set == nullptr) {
        errno = ENOMEM;
    }
    return set;
}

qorl_hw_core_descriptions* qorl_hw_core_descriptions_from_xml(const char* path) {
    QORL_API_FAULT(nullptr);
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        static const bool initialised = [] {
            xmlInitParser();
            return true;
        }();
        (void)initialised;
        struct stat status {};
        if (stat(path, &status) != 0) {
            return nullptr;  // errno of stat
        }
        auto set = std::make_unique<qorl_hw_core_descriptions>();
        const int error =
            S_ISDIR(status.st_mode) ? read_folder(path, set->list) : read_file(path, set->list);
        if (error != 0) {
            errno = error;
            return nullptr;
        }
        return set.release();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

qorl_hw_core_descriptions* qorl_hw_core_descriptions_merge(const qorl_hw_core_descriptions* set,
                                                           const qorl_hw_core_descriptions* other) {
    QORL_API_FAULT(nullptr);
    if (set == nullptr || other == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        auto* both = new qorl_hw_core_descriptions();
        both->list = merged({&set->list, &other->list});
        return both;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

int qorl_hw_core_descriptions_get_hardware_id(const qorl_hw_core_descriptions* set,
                                              const char* name, uint16_t* hardware_id) {
    QORL_API_FAULT(-1);
    if (set == nullptr || name == nullptr || hardware_id == nullptr) {
        return fail(EINVAL);
    }
    for (const auto& description : set->list) {
        if (description.name == name) {
            *hardware_id = description.descriptor.hardware_id;
            return 0;
        }
    }
    return fail(ESRCH);
}

qorl_hw_core_description* qorl_hw_core_descriptions_find_by_desc(
    const qorl_hw_core_descriptions* set, const qorl_hw_core_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    if (set == nullptr || descriptor == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // The same kind and major, described for this minor or an earlier one:
    // the latest such minor.
    const description_data* best = nullptr;
    for (const auto& description : set->list) {
        if (description.descriptor.hardware_id != descriptor->hardware_id ||
            description.descriptor.major != descriptor->major ||
            description.descriptor.minor > descriptor->minor) {
            continue;
        }
        if (best == nullptr || description.descriptor.minor > best->descriptor.minor) {
            best = &description;
        }
    }
    if (best == nullptr) {
        errno = ESRCH;
        return nullptr;
    }
    try {
        auto* copy = new qorl_hw_core_description();
        copy->data = *best;
        return copy;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

void qorl_hw_core_descriptions_destroy(qorl_hw_core_descriptions* set) {
    delete set;
}

qorl_hw_core_description* qorl_hw_core_descr_new(const char* name,
                                                 const qorl_hw_core_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    if (name == nullptr || descriptor == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        auto* description = new qorl_hw_core_description();
        description->data.name = name;
        description->data.descriptor = *descriptor;
        return description;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

int qorl_hw_core_descr_get_name(const qorl_hw_core_description* description, char* buffer,
                                size_t size) {
    bool unterminated = false;
    if (int error = api_fault(__func__, &unterminated)) {
        return fail(error);
    }
    if (description == nullptr || buffer == nullptr || size == 0) {
        return fail(EINVAL);
    }
    const std::string& name = description->data.name;
    if (unterminated) {
        for (size_t i = 0; i < size; ++i) {
            buffer[i] = i < name.size() ? name[i] : '?';
        }
        return 0;
    }
    size_t length = std::min(name.size(), size - 1);
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    return name.size() < size ? 0 : fail(ERANGE);
}

int qorl_hw_core_descr_count_registers(const qorl_hw_core_description* description) {
    QORL_API_FAULT(-1);
    if (description == nullptr) {
        return fail(EINVAL);
    }
    return static_cast<int>(description->data.registers.size());
}

int qorl_hw_core_descr_get_all_registers(const qorl_hw_core_description* description,
                                         qorl_hw_named_register* registers, size_t capacity) {
    QORL_API_FAULT(-1);
    if (description == nullptr || (registers == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    const auto& list = description->data.registers;
    for (size_t i = 0; i < list.size() && i < capacity; ++i) {
        registers[i] = list[i];
    }
    return static_cast<int>(list.size());
}

int qorl_hw_core_descr_find_register(const qorl_hw_core_description* description, const char* name,
                                     qorl_hw_register_description* register_description) {
    QORL_API_FAULT(-1);
    if (description == nullptr || name == nullptr || register_description == nullptr) {
        return fail(EINVAL);
    }
    for (const auto& entry : description->data.registers) {
        if (std::strncmp(entry.name, name, QORL_HW_REGISTER_NAME_SIZE) == 0) {
            *register_description = entry.description;
            return 0;
        }
    }
    return fail(ESRCH);
}

void qorl_hw_core_descr_destroy(qorl_hw_core_description* description) {
    delete description;
}

}  // extern "C"

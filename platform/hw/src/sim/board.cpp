/*
 * Builds the simulated board from a JSON description, read from the file that QORL_SIM_BOARD names
 * or taken from a built-in text. Control runs from load_board, which reads within a size bound, to
 * parse_board, which checks nesting and syntax, and on to the parser class, which fills the board
 * one accelerator at a time. Cores go into one flat list in pre-order, where parents, children and
 * streams refer to them by index. Per accelerator the cores come first, then the id map and stack
 * numbers made from them, then the streams that look these up. A broken rule surfaces as
 * description_error, with the source in front.
 */
#include "sim/board.h"

#include <fcntl.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "sim/registry.h"
#include "sim/state.h"

namespace qorl::sim {

// Base 0 lets the text choose its notation: "16", "0x10" and "020" all give 16. On failure value
// keeps what it held.
bool parse_number(const std::string& text, uint64_t& value) {
    // strtoull would take a sign and turn "-1" into the largest value, so a leading sign is
    // refused before it runs.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
        return false;
    }
    // strtoull sets errno on overflow but leaves it alone on success, so a value left from an
    // earlier call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    // The three tests catch overflow, a text without a digit, and leftovers: "12k" stops at the k,
    // which is not the end of the text.
    if (errno != 0 || end == text.c_str() || *end != '\0') {
        return false;
    }
    value = number;
    return true;
}

// Reads "address" or "address:low:width", each part in the notations of parse_number. "0x10:8:4"
// is bits 8 to 11 at address 16; "0x10" alone means low 0 and width 32. The field is written on
// success and left alone otherwise.
bool parse_field(const std::string& text, qorl_hw_register_description& field) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ':')) {
        parts.push_back(part);
    }
    // getline yields no empty part after a final colon, so without this test "0x10:" would pass as
    // a plain address.
    if (!text.empty() && text.back() == ':') {
        return false;
    }
    uint64_t address = 0;
    uint64_t low = 0;
    uint64_t width = 32;
    if (parts.size() == 3) {
        if (!parse_number(parts[1], low) || !parse_number(parts[2], width)) {
            return false;
        }
    } else if (parts.size() != 1) {
        return false;
    }
    if (!parse_number(parts[0], address) || width < 1 || width > 64 || low + width > 64) {
        return false;
    }
    field = {address, static_cast<uint8_t>(low), static_cast<uint8_t>(width)};
    return true;
}

namespace {

// Being noreturn lets number_of end on a call to it without returning a value.
[[noreturn]] void fault(const std::string& text) {
    throw description_error(text);
}

// Takes a JSON integer or a string, since JSON has no hexadecimal numbers: 4096 and "0x1000" are
// the same. Negative and fractional numbers end in the fault.
uint64_t number_of(const rapidjson::Value& value, const std::string& what) {
    if (value.IsUint64()) {
        return value.GetUint64();
    }
    uint64_t number = 0;
    if (value.IsString() && parse_number(value.GetString(), number)) {
        return number;
    }
    fault(what + " is not a non-negative number");
}

// A missing member gives the fallback, which is not held against the limit. The limit is
// inclusive; callers that narrow the result pass the largest value of the target type, so that
// their cast loses nothing.
uint64_t member_number(const rapidjson::Value& object, const char* name, uint64_t fallback,
                       const std::string& where, uint64_t limit = UINT64_MAX) {
    auto it = object.FindMember(name);
    if (it == object.MemberEnd()) {
        return fallback;
    }
    uint64_t value = number_of(it->value, where + ": \"" + name + "\"");
    if (value > limit) {
        fault(where + ": \"" + name + "\" " + std::to_string(value) + " is out of range");
    }
    return value;
}

std::string member_text(const rapidjson::Value& object, const char* name,
                        const std::string& fallback, const std::string& where) {
    auto it = object.FindMember(name);
    if (it == object.MemberEnd()) {
        return fallback;
    }
    if (!it->value.IsString()) {
        fault(where + ": \"" + name + "\" is not a text");
    }
    // Copied by its JSON length and not up to the first NUL, so that an escaped NUL stays in the
    // text and the search below can find it.
    std::string text(it->value.GetString(), it->value.GetStringLength());
    if (text.find('\0') != std::string::npos) {
        fault(where + ": \"" + name + "\" holds a NUL character");
    }
    return text;
}

// Tells an absent list (null, which most callers skip) from a member of the wrong type (a fault).
// The pointer leads into the document and holds as long as that stays unchanged.
const rapidjson::Value* member_array(const rapidjson::Value& object, const char* name,
                                     const std::string& where) {
    auto it = object.FindMember(name);
    if (it == object.MemberEnd()) {
        return nullptr;
    }
    if (!it->value.IsArray()) {
        fault(where + ": \"" + name + "\" is not a list");
    }
    return &it->value;
}

qorl_hw_product_version parse_version(const std::string& text, const std::string& where) {
    qorl_hw_product_version version{};
    uint16_t* parts[3] = {&version.major, &version.minor, &version.patch};
    std::stringstream stream(text);
    std::string part;
    size_t count = 0;
    while (std::getline(stream, part, '.')) {
        uint64_t number = 0;
        // The count is tested first, so a fourth part is refused before it could be stored past
        // the end of parts. The digit test also keeps out the "0x" notation that parse_number
        // would accept.
        if (count == 3 || part.empty() || part.find_first_not_of("0123456789") != part.npos ||
            !parse_number(part, number) || number > UINT16_MAX) {
            fault(where + ": product version \"" + text + "\" is not MAJOR.MINOR.PATCH");
        }
        *parts[count++] = static_cast<uint16_t>(number);
    }
    // getline drops the empty part after a final dot, so "1.2.3." counts three parts and needs its
    // own test. An empty text has count 0, so back() is not reached for it.
    if (count != 3 || text.back() == '.') {
        fault(where + ": product version \"" + text + "\" is not MAJOR.MINOR.PATCH");
    }
    return version;
}

bool is_tcp_stack(uint16_t id) {
    return stack_of(id) == stack_kind::tcp;
}
bool is_udp_stack(uint16_t id) {
    return stack_of(id) == stack_kind::udp;
}

// Each member of "params" must be one that a model of the core reads, of its
// kind and width. A core whose models declare no parameter is not checked,
// but a core without any model has nobody to read one.
void check_params(const core_config& config, const std::string& where) {
    if (config.params == nullptr) {
        return;
    }
    // Several models may serve one hardware id; their declarations are pooled, and a member passes
    // as known if one of them declares its name.
    const std::vector<model*> models = models_for(config.hardware_id);
    std::vector<parameter> declared;
    for (model* m : models) {
        for (const parameter& p : m->parameters(config)) {
            declared.push_back(p);
        }
    }
    if (declared.empty() && !models.empty()) {
        return;
    }
    // With no model at all, declared is empty and the first member is reported as unknown, while
    // an empty "params" object still passes.
    for (const auto& member : config.params->GetObject()) {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        const std::string what = where + ": parameter \"" + name + "\"";
        bool known = false;
        for (const parameter& p : declared) {
            // There is no break after a match: a name that two models declare must suit both
            // declarations.
            if (name != p.name) {
                continue;
            }
            known = true;
            if (p.width == text_parameter) {
                if (!member.value.IsString()) {
                    fault(what + " is not a text");
                }
                continue;
            }
            // A JSON true or false counts as 1 or 0, so that a one-bit parameter can be written
            // either way.
            uint64_t value = member.value.IsBool() ? (member.value.GetBool() ? 1 : 0)
                                                   : number_of(member.value, what);
            // Shifting a 64-bit value by 64 is undefined, hence the width test in front. For a
            // width of 4, 15 passes and 16 fails, as 16 >> 4 is 1.
            if (p.width < 64 && (value >> p.width) != 0) {
                fault(what + " " + std::to_string(value) + " does not fit its " +
                      std::to_string(p.width) + (p.width == 1 ? " bit" : " bits"));
            }
        }
        if (!known) {
            fault(what + " is not one that the core's models read");
        }
    }
}

// Fills the board it is given in a single run. The maps below are scratch space for the
// accelerator being read and are emptied between accelerators, while the board's core list keeps
// growing.
class parser {
  public:
    explicit parser(board& result) : board_(result) {}

    void run() {
        const auto& root = board_.document;
        if (!root.IsObject()) {
            fault("the description is not a JSON object");
        }
        const auto* accelerators = member_array(root, "accelerators", "description");
        if (accelerators == nullptr) {
            fault("the description has no \"accelerators\" list");
        }
        // Two cards of one model share a name (the lookups tell them apart by
        // index), but the unique identifier names their locks: it must differ.
        std::set<std::string> uids;
        // The position in the list, and not the "index" member, is what cores store as their
        // accelerator.
        for (rapidjson::SizeType i = 0; i < accelerators->Size(); ++i) {
            accelerator((*accelerators)[i], static_cast<int>(i));
            // accelerator() has just appended its entry, so back() is the one read in this turn.
            if (!uids.insert(board_.accelerators.back().uid).second) {
                fault("two accelerators have the uid \"" + board_.accelerators.back().uid + "\"");
            }
        }
    }

  private:
    // The order of steps matters: cores, then ids and stack numbers, then streams, then the checks
    // across streams. The entry joins the board at the very end, once all of them have passed.
    void accelerator(const rapidjson::Value& value, int index) {
        std::string where = "accelerator " + std::to_string(index);
        if (!value.IsObject()) {
            fault(where + " is not an object");
        }
        hw::accelerator_info info;
        // The position supplies the default name, "sim0" for the first. From here on, messages use
        // the name in place of the number.
        info.name = member_text(value, "name", "sim" + std::to_string(index), where);
        where = "accelerator \"" + info.name + "\"";
        info.uid = member_text(value, "uid", "sim-" + std::to_string(index), where);
        info.index = static_cast<uint32_t>(
            member_number(value, "index", static_cast<uint64_t>(index), where, UINT32_MAX));
        info.version = parse_version(member_text(value, "product_version", "1.0.0", where), where);
        // Cores of earlier accelerators are already in the list. Those from this position to the
        // end belong to this one, and the later steps loop over just that part.
        size_t first_core = board_.cores.size();
        if (const auto* mmios = member_array(value, "mmios", where)) {
            for (rapidjson::SizeType m = 0; m < mmios->Size(); ++m) {
                const auto& mmio = (*mmios)[m];
                std::string mwhere = where + " MMIO " + std::to_string(m);
                if (!mmio.IsObject()) {
                    fault(mwhere + " is not an object");
                }
                hw::mmio_info minfo;
                minfo.name = member_text(mmio, "name", "bar" + std::to_string(m), mwhere);
                mwhere = where + " MMIO \"" + minfo.name + "\"";
                minfo.uid = member_text(mmio, "uid", info.uid + "-" + minfo.name, mwhere);
                minfo.size = member_number(mmio, "size", 0x100000, mwhere, max_mmio_size);
                auto root = mmio.FindMember("root");
                if (root == mmio.MemberEnd()) {
                    fault(mwhere + " has no \"root\" core");
                }
                // Roots of further MMIOs count as further siblings of the first.
                std::string root_id = m == 0 ? "top" : "top." + std::to_string(m);
                minfo.root = core(root->value, -1, root_id, index, minfo.size, mwhere, 0);
                info.mmios.push_back(minfo);
            }
        }
        // Ids must differ within an accelerator, across its MMIOs, but may recur in another one,
        // so the map starts empty. It is filled after all MMIOs are read, because indices of cores
        // are final by then.
        ids_.clear();
        for (size_t c = first_core; c < board_.cores.size(); ++c) {
            if (!ids_.emplace(board_.cores[c].id, static_cast<int>(c)).second) {
                fault(where + ": two cores have the id \"" + board_.cores[c].id + "\"");
            }
        }
        for (const auto& minfo : info.mmios) {
            check_regions(minfo, where + " MMIO \"" + minfo.name + "\"");
        }
        stacks(first_core);
        if (const auto* streams = member_array(value, "streams", where)) {
            for (rapidjson::SizeType s = 0; s < streams->Size(); ++s) {
                stream((*streams)[s], info, where);
            }
        }
        // Waits until all streams are read, so that a c2a stream may name an a2c stream that comes
        // later in the list.
        resolve_loopbacks(info, where);
        check_streams(info, first_core, where);
        board_.accelerators.push_back(std::move(info));
    }

    // Reads a core and, by recursion, the cores below it, and returns its index in the board's
    // core list. A root has parent -1 and depth 0. The where text names the MMIO and is handed
    // down unchanged, so messages don't pile up ancestors.
    int core(const rapidjson::Value& value, int parent, const std::string& generated_id,
             int accelerator, uint64_t mmio_size, const std::string& where, int depth) {
        if (!value.IsObject()) {
            fault(where + ": a core is not an object");
        }
        // The recursion uses the call stack, so this bound also limits how much of it a
        // description can take.
        if (depth > max_core_depth) {
            fault(where + ": cores are nested more than " + std::to_string(max_core_depth) +
                  " levels deep");
        }
        hw::core_info info;
        info.id = member_text(value, "id", generated_id, where);
        std::string cwhere = where + " core \"" + info.id + "\"";
        auto hwid = value.FindMember("hwid");
        if (hwid == value.MemberEnd()) {
            fault(cwhere + " has no \"hwid\"");
        }
        info.descriptor.hardware_id =
            static_cast<uint16_t>(member_number(value, "hwid", 0, cwhere, UINT16_MAX));
        info.descriptor.major = static_cast<uint8_t>(member_number(value, "major", 0, cwhere, 255));
        info.descriptor.minor = static_cast<uint8_t>(member_number(value, "minor", 0, cwhere, 255));
        info.descriptor.revision =
            static_cast<uint16_t>(member_number(value, "revision", 0, cwhere, UINT16_MAX));
        info.base = member_number(value, "base", 0, cwhere);
        info.size = member_number(value, "size", 0x1000, cwhere, max_core_size);
        info.accelerator = accelerator;
        info.parent = parent;
        // Three cases: null means the core has no product version, a text is parsed, and an absent
        // member takes the descriptor's numbers, so major 2, minor 1, revision 7 give 2.1.7.
        if (value.HasMember("product_version") && value["product_version"].IsNull()) {
            info.has_version = false;
        } else if (value.HasMember("product_version")) {
            info.version = parse_version(member_text(value, "product_version", "", cwhere), cwhere);
        } else {
            info.version = {info.descriptor.major, info.descriptor.minor, info.descriptor.revision};
        }
        if (info.size == 0) {
            fault(cwhere + " has an address space of size 0");
        }
        // Subtracting avoids the sum base + size, which could wrap, and the first test keeps the
        // subtraction from going below zero. In an MMIO of 0x1000, base 0xF00 leaves 0x100, so a
        // size of 0x200 is refused.
        if (info.base >= mmio_size || info.size > mmio_size - info.base) {
            std::ostringstream text;
            text << cwhere << " (base 0x" << std::hex << info.base << ", size 0x" << info.size
                 << ") lies outside its MMIO of size 0x" << mmio_size;
            fault(text.str());
        }
        core_config config;
        config.id = info.id;
        config.hardware_id = info.descriptor.hardware_id;
        config.major = info.descriptor.major;
        config.minor = info.descriptor.minor;
        config.revision = info.descriptor.revision;
        config.base = info.base;
        config.size = info.size;
        auto params = value.FindMember("params");
        if (params != value.MemberEnd()) {
            if (!params->value.IsObject()) {
                fault(cwhere + ": \"params\" is not an object");
            }
            // Points into the board's own document instead of copying, so the document must stay
            // unchanged for as long as the configuration is used.
            config.params = &params->value;
        }
        check_params(config, cwhere);
        // Each model of the hardware id must find its registers inside the core. This follows
        // check_params because minimum_size is given the same configuration and may depend on its
        // parameters.
        for (model* m : models_for(config.hardware_id)) {
            uint64_t minimum = m->minimum_size(config);
            if (minimum > info.size) {
                std::ostringstream text;
                text << cwhere << " (size 0x" << std::hex << info.size
                     << ") is smaller than the register map of its model (0x" << minimum << ")";
                fault(text.str());
            }
        }
        std::vector<init_value> init;
        auto init_member = value.FindMember("init");
        if (init_member != value.MemberEnd()) {
            if (!init_member->value.IsObject()) {
                fault(cwhere + ": \"init\" is not an object");
            }
            // Keys use the notation of parse_field, such as "0x10:8:4", and a value must fit the
            // width given there: that field takes up to 15. The entries keep their order in the
            // description.
            for (const auto& entry : init_member->value.GetObject()) {
                std::string key = entry.name.GetString();
                init_value item{};
                if (!parse_field(key, item.field) || !valid_field(item.field, info.size)) {
                    fault(cwhere + ": init register \"" + key + "\" is not a field of the core");
                }
                item.value = number_of(entry.value, cwhere + ": init value of \"" + key + "\"");
                if (item.field.width < 64 && (item.value >> item.field.width) != 0) {
                    fault(cwhere + ": init value of \"" + key + "\" is wider than its field");
                }
                init.push_back(item);
            }
        }

        // The index is taken before the push, and the core is pushed before its children are read.
        // That gives pre-order: a parent's index is smaller than those of its descendants.
        int index = static_cast<int>(board_.cores.size());
        // The three lists grow together, one entry per core in each, so that one index serves them
        // all.
        board_.cores.push_back(info);
        board_.configs.push_back(config);
        board_.init.push_back(std::move(init));
        if (parent >= 0) {
            // Goes through the index rather than a kept reference, since the list may move its
            // elements as the recursion adds to it.
            board_.cores[parent].children.push_back(index);
        }
        if (const auto* children = member_array(value, "children", cwhere)) {
            std::map<uint16_t, int> seen;
            for (rapidjson::SizeType i = 0; i < children->Size(); ++i) {
                const auto& child = (*children)[i];
                uint16_t id = 0;
                // A child that is not an object, or lacks "hwid", counts as id 0 here just to get
                // a name for messages; the call below then refuses it.
                if (child.IsObject() && child.HasMember("hwid")) {
                    id = static_cast<uint16_t>(member_number(child, "hwid", 0, cwhere, UINT16_MAX));
                }
                // Siblings of one hardware id are told apart by a count: two children of "top"
                // with hwid 5 become "top/5" and "top/5.1". An explicit id of the parent replaces
                // "top" in these names.
                int k = seen[id]++;
                std::string child_id = info.id + "/" + std::to_string(id);
                if (k > 0) {
                    child_id += "." + std::to_string(k);
                }
                core(child, index, child_id, accelerator, mmio_size, where, depth + 1);
            }
        }
        return index;
    }

    // No two cores of an MMIO share an address, and each core lies in its
    // parent's range: from the parent's base to the next core at the
    // parent's level (the root's range is the whole MMIO).
    void check_regions(const hw::mmio_info& mmio, const std::string& where) {
        auto describe = [&](int c) {
            std::ostringstream text;
            text << "core \"" << board_.cores[c].id << "\" (base 0x" << std::hex
                 << board_.cores[c].base << ", size 0x" << board_.cores[c].size << ")";
            return text.str();
        };
        // One walk, with its own stack, collects the cores and the range each must lie in; the
        // checks follow once both lists are complete.
        std::vector<int> all;
        std::vector<std::pair<int, std::pair<uint64_t, uint64_t>>> ranges;
        std::vector<std::pair<int, std::pair<uint64_t, uint64_t>>> pending{
            {mmio.root, {0, mmio.size}}};
        while (!pending.empty()) {
            auto item = pending.back();
            pending.pop_back();
            ranges.push_back(item);
            all.push_back(item.first);
            const auto& info = board_.cores[item.first];
            std::vector<int> children = info.children;
            // Siblings may be listed in any order, but a range ends at the next base, so a sorted
            // copy is used and the stored order of children stays.
            std::sort(children.begin(), children.end(),
                      [&](int a, int b) { return board_.cores[a].base < board_.cores[b].base; });
            for (size_t k = 0; k < children.size(); ++k) {
                // Under a parent with the range 0 to 0x10000, children at 0x1000 and 0x4000 must
                // end by 0x4000 and 0x10000. The first passes its 0x4000 on as the limit for its
                // own last child.
                uint64_t end = k + 1 < children.size() ? board_.cores[children[k + 1]].base
                                                       : item.second.second;
                // If the next sibling starts below the parent's base, max leaves an empty range
                // instead of a reversed one; no core fits it, as sizes are at least 1.
                pending.push_back({children[k], {info.base, std::max(end, info.base)}});
            }
        }
        std::sort(all.begin(), all.end(),
                  [&](int a, int b) { return board_.cores[a].base < board_.cores[b].base; });
        // In order of base, comparing neighbours is enough: if any two cores overlap, the earlier
        // one also overlaps its direct successor. Equal bases are caught too, since no size is 0.
        // The sum cannot wrap, as core() has kept it within the MMIO.
        for (size_t k = 1; k < all.size(); ++k) {
            const auto& before = board_.cores[all[k - 1]];
            if (before.base + before.size > board_.cores[all[k]].base) {
                fault(where + ": " + describe(all[k - 1]) + " overlaps " + describe(all[k]));
            }
        }
        // The root cannot fail here, because core() already held it to 0 and the MMIO's size. So a
        // core that is reported has a parent, and the lookup by info.parent is valid.
        for (const auto& [c, range] : ranges) {
            const auto& info = board_.cores[c];
            if (info.base < range.first || info.base + info.size > range.second) {
                std::ostringstream text;
                text << where << ": " << describe(c) << " lies outside the range of its parent \""
                     << board_.cores[info.parent].id << "\" (0x" << std::hex << range.first
                     << " to 0x" << range.second << ")";
                fault(text.str());
            }
        }
    }

    // Stack index of each stack core of the accelerator, families apart.
    void stacks(size_t first_core) {
        stack_index_.clear();
        int tcp = 0;
        int udp = 0;
        for (size_t c = first_core; c < board_.cores.size(); ++c) {
            uint16_t id = board_.cores[c].descriptor.hardware_id;
            // Numbers follow the core list: stacks in the order TCP, UDP, TCP get 0, 0 and 1.
            // check_streams expects these numbers in the stream names.
            if (is_tcp_stack(id)) {
                stack_index_[static_cast<int>(c)] = tcp++;
            } else if (is_udp_stack(id)) {
                stack_index_[static_cast<int>(c)] = udp++;
            }
        }
    }

    // Reads one stream and appends it to the list of its direction. The core must already be in
    // ids_; the loopback is just noted, for resolve_loopbacks.
    void stream(const rapidjson::Value& value, hw::accelerator_info& info,
                const std::string& where) {
        if (!value.IsObject()) {
            fault(where + ": a stream is not an object");
        }
        hw::stream_info stream;
        stream.name = member_text(value, "name", "", where);
        if (stream.name.empty()) {
            fault(where + ": a stream has no \"name\"");
        }
        std::string swhere = where + " stream \"" + stream.name + "\"";
        std::string dir = member_text(value, "dir", "", swhere);
        if (dir != "a2c" && dir != "c2a") {
            fault(swhere + ": \"dir\" must be \"a2c\" or \"c2a\"");
        }
        stream.mtu = static_cast<uint32_t>(member_number(value, "mtu", 9000, swhere, UINT32_MAX));
        if (stream.mtu == 0) {
            fault(swhere + ": \"mtu\" is 0");
        }
        // An unsized a2c ring gets 1 MiB. For c2a, 0 stands for unsized and is replaced further
        // down.
        stream.size =
            member_number(value, "size", dir == "a2c" ? 1 << 20 : 0, swhere, uint64_t{1} << 32);
        if (dir == "a2c" && stream.size < 64) {
            fault(swhere + ": \"size\" is below 64 bytes");
        }
        // The 4 bytes are the length word in front of a message, so an MTU of 9000 needs a ring of
        // at least 9004. The MTU is widened first, because the sum could wrap in 32 bits.
        if (dir == "c2a" && stream.size != 0 && stream.size < uint64_t{stream.mtu} + 4) {
            fault(swhere + ": its ring of " + std::to_string(stream.size) +
                  " bytes cannot hold a message of its MTU (" + std::to_string(stream.mtu) +
                  " bytes)");
        }
        // A c2a ring left unsized holds its default: the size its descriptor
        // reports is the ring's, never 0.
        if (dir == "c2a") {
            stream.size = c2a_capacity(stream);
        }
        std::string core_id = member_text(value, "core", "", swhere);
        if (!core_id.empty()) {
            auto it = ids_.find(core_id);
            if (it == ids_.end()) {
                fault(swhere + ": no core has the id \"" + core_id + "\"");
            }
            stream.core = it->second;
        }
        std::string loopback = member_text(value, "loopback", "", swhere);
        if (!loopback.empty()) {
            if (dir != "c2a") {
                fault(swhere + ": only a c2a stream can loop back");
            }
            // The size of the list before the push below is the index that this stream is about to
            // get.
            loopbacks_.emplace_back(info.c2a.size(), loopback);
        }
        auto& list = dir == "a2c" ? info.a2c : info.c2a;
        // Names must differ within a direction; an a2c and a c2a stream may share one.
        for (const auto& other : list) {
            if (other.name == stream.name) {
                fault(where + ": two " + dir + " streams have the name \"" + stream.name + "\"");
            }
        }
        list.push_back(stream);
    }

    void resolve_loopbacks(hw::accelerator_info& info, const std::string& where) {
        for (const auto& [c2a, name] : loopbacks_) {
            int found = -1;
            for (size_t a = 0; a < info.a2c.size(); ++a) {
                // Names in the a2c list are unique by now, so the first match is the one meant.
                if (info.a2c[a].name == name) {
                    found = static_cast<int>(a);
                    break;
                }
            }
            if (found < 0) {
                fault(where + " stream \"" + info.c2a[c2a].name +
                      "\": loopback names no a2c stream \"" + name + "\"");
            }
            info.c2a[c2a].loopback = found;
            // A message of the c2a MTU must fit the ring with its length word.
            if (info.a2c[found].size < uint64_t{info.c2a[c2a].mtu} + 4) {
                fault(where + " stream \"" + name + "\": its ring of " +
                      std::to_string(info.a2c[found].size) +
                      " bytes cannot hold a message of the MTU of its loopback \"" +
                      info.c2a[c2a].name + "\" (" + std::to_string(info.c2a[c2a].mtu) + " bytes)");
            }
        }
        // The entries hold positions in this accelerator's c2a list and would point at the wrong
        // streams in the next one.
        loopbacks_.clear();
    }

    // Ties the streams to their stacks by name and then counts the EMI streams. It needs
    // stack_index_ from stacks() and the completed stream lists.
    void check_streams(const hw::accelerator_info& info, size_t first_core,
                       const std::string& where) {
        std::map<int, std::pair<int, int>> emi;  // stack core -> (a2c, c2a) EMI counts
        for (int pass = 0; pass < 2; ++pass) {
            const auto& list = pass == 0 ? info.a2c : info.c2a;
            for (const auto& stream : list) {
                // Streams without a core, or with one that is not a stack, may have any name.
                if (stream.core < 0) {
                    continue;
                }
                auto stack = stack_index_.find(stream.core);
                if (stack == stack_index_.end()) {
                    continue;
                }
                bool tcp = is_tcp_stack(board_.cores[stream.core].descriptor.hardware_id);
                std::string prefix =
                    (tcp ? "TCP" : "UDP") + std::to_string(stack->second) + "_CHAN";
                std::string role;
                // On TCP stack 0, "TCP0_CHAN3_DATA" and "TCP0_CHAN0_EMI" pass; on a UDP stack EMI
                // is refused although name_matches knows the role.
                if (!name_matches(stream.name, prefix, role) || (role == "EMI" && !tcp)) {
                    fault(where + " stream \"" + stream.name +
                          "\": the name does not match its stack " + board_.cores[stream.core].id +
                          " (expected " + prefix + "<k>_" +
                          (tcp ? "DATA or " + prefix + "<k>_EMI" : std::string("DATA")) + ")");
                }
                if (role == "EMI") {
                    ++(pass == 0 ? emi[stream.core].first : emi[stream.core].second);
                }
            }
        }
        // Loops over the cores and not over the counts, so that a TCP stack without any EMI stream
        // is noticed: the lookup then creates a pair of zeros, which is reported.
        for (size_t c = first_core; c < board_.cores.size(); ++c) {
            if (!is_tcp_stack(board_.cores[c].descriptor.hardware_id)) {
                continue;
            }
            auto counts = emi[static_cast<int>(c)];
            if (counts.first != 1 || counts.second != 1) {
                fault(where + ": TCP stack " + board_.cores[c].id +
                      " needs exactly one EMI stream in each direction (has " +
                      std::to_string(counts.first) + " a2c, " + std::to_string(counts.second) +
                      " c2a)");
            }
        }
    }

    // Matches the prefix, one or more digits, an underscore and a role. "TCP0_CHAN12_EMI" with the
    // prefix "TCP0_CHAN" gives "EMI"; "TCP0_CHAN_EMI" fails for want of a digit.
    static bool name_matches(const std::string& name, const std::string& prefix,
                             std::string& role) {
        if (name.compare(0, prefix.size(), prefix) != 0) {
            return false;
        }
        size_t at = prefix.size();
        size_t digits = at;
        // isdigit is undefined for negative values, which a plain char can take for bytes of
        // non-ASCII text; hence the cast.
        while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) {
            ++digits;
        }
        if (digits == at || digits >= name.size() || name[digits] != '_') {
            return false;
        }
        role = name.substr(digits + 1);
        return role == "DATA" || role == "EMI";
    }

    board& board_;
    // From core id to index in the board's core list, for the current accelerator.
    std::map<std::string, int> ids_;
    // From index in the core list to the number of the stack within its family.
    std::map<int, int> stack_index_;
    // Loopbacks waiting to be resolved: the index of the c2a stream and the name of the a2c stream
    // it wants.
    std::vector<std::pair<size_t, std::string>> loopbacks_;
};

// Counts nesting while reading, and stops past the limit.
struct depth_limit : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, depth_limit> {
    int depth = 0;
    bool too_deep = false;
    // The base handler sends the events not defined here, such as numbers, texts and keys, to this
    // one; true lets the reader go on.
    bool Default() { return true; }
    bool StartObject() { return enter(); }
    bool StartArray() { return enter(); }
    bool EndObject(rapidjson::SizeType) { return --depth, true; }
    bool EndArray(rapidjson::SizeType) { return --depth, true; }
    bool enter() {
        // Returning false makes the reader stop at once. The flag records why, since the reader
        // would otherwise just report a terminated parse.
        too_deep = ++depth > max_json_depth;
        return !too_deep;
    }
};

}  // namespace

// Takes over both texts, and source serves as the prefix of messages. The board comes back
// complete or not at all: on a throw the partly filled one is destroyed.
std::unique_ptr<board> parse_board(std::string text, std::string source) {
    auto result = std::make_unique<board>();
    result->source = std::move(source);
    result->text = std::move(text);
    try {
        // Nesting is bounded before the document is built, and both passes
        // keep their own stack: no description can overflow this one.
        depth_limit limit;
        rapidjson::Reader reader;
        rapidjson::MemoryStream stream(result->text.c_str(), result->text.size());
        // Other errors of this pass are passed over on purpose: the second pass meets the same bad
        // syntax and reports it with its offset.
        reader.Parse<rapidjson::kParseIterativeFlag>(stream, limit);
        if (limit.too_deep) {
            fault("objects and lists are nested more than " + std::to_string(max_json_depth) +
                  " levels deep");
        }
        result->document.Parse<rapidjson::kParseIterativeFlag>(result->text.c_str(),
                                                               result->text.size());
        if (result->document.HasParseError()) {
            fault("not valid JSON at offset " + std::to_string(result->document.GetErrorOffset()) +
                  ": " + rapidjson::GetParseError_En(result->document.GetParseError()));
        }
        parser(*result).run();
    } catch (const description_error& error) {
        // Thrown anew so that the message starts with where the description came from, while the
        // checks themselves need not know it.
        throw description_error(result->source + ": " + error.what());
    }
    return result;
}

// An unset and an empty variable both select the built-in board. Otherwise the file is opened,
// checked and read through one descriptor, and its path becomes the source in later messages.
std::unique_ptr<board> load_board() {
    const char* path = std::getenv("QORL_SIM_BOARD");
    if (path == nullptr || *path == '\0') {
        return parse_board(default_board_text(), "built-in default board");
    }
    const std::string named = std::string("QORL_SIM_BOARD=") + path;
    // Throws on each call, so the code after a refusal is not reached.
    auto refuse = [&named](const std::string& why) { throw description_error(named + ": " + why); };
    // Not blocking: a FIFO without a writer would hold the open for ever.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        refuse(std::string("cannot read the board description: ") + std::strerror(errno));
    }
    // Closes the descriptor on every way out from here, including the throws in refuse.
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } const closing{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        refuse(std::string("cannot read the board description: ") + std::strerror(errno));
    }
    // Checked on the open descriptor, so that it is the file being read that is judged, even if
    // the path has come to name another.
    if (!S_ISREG(status.st_mode)) {
        refuse("the board description is not a regular file");
    }
    auto too_large = [&refuse](uint64_t size) {
        refuse("the board description is larger than " + std::to_string(max_board_file_size >> 20) +
               " MiB (" + std::to_string(size) + " bytes)");
    };
    // Refuses by the reported size first, before the reserve below asks for that much memory.
    if (static_cast<uint64_t>(status.st_size) > max_board_file_size) {
        too_large(static_cast<uint64_t>(status.st_size));
    }
    // Read to one byte past the bound: a file that grows meanwhile is refused
    // all the same.
    std::string content;
    content.reserve(static_cast<size_t>(status.st_size) + 1);
    char block[16384];
    // Goes on until end of file or until the content exceeds the bound. The last block may
    // overshoot by more than a byte, which the check after the loop covers.
    while (content.size() <= max_board_file_size) {
        const ssize_t n = ::read(fd, block, sizeof block);
        // A signal can interrupt a read before any data arrives; that is no failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            refuse(std::string("cannot read the board description: ") + std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        content.append(block, static_cast<size_t>(n));
    }
    if (content.size() > max_board_file_size) {
        too_large(content.size());
    }
    return parse_board(std::move(content), path);
}

}  // namespace qorl::sim

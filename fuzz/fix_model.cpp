// The YAML FIX model loader on any file. A refusal is a std::runtime_error
// (the YAML library's exceptions are ones too); a model it returns keeps what
// the loader promises: MsgTypes of at most two characters, repeating groups
// on NumInGroup fields only, their separator their first, mandatory member.
#include <stdexcept>

#include "common.h"
#include "qorl/fix/fix_model.h"

namespace {

using namespace qorl::fix::model;

void check_fields(const std::vector<field>& list) {
    for (const field& use : list) {
        const field_def& definition = use.definition.get();
        if (!definition.repeatable_group) {
            continue;
        }
        QORL_FUZZ_CHECK(definition.type == field_type::NumInGroup,
                        "field %s holds a group but is no NumInGroup", definition.name.c_str());
        const repeatable_group& group = *definition.repeatable_group;
        QORL_FUZZ_CHECK(!group.fields.empty() &&
                            &group.fields.front().definition.get() == &group.separator.get() &&
                            group.fields.front().mandatory,
                        "group of %s does not start with its mandatory separator",
                        definition.name.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qorl::fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qorl::fuzz::input_file file(".yaml");
    const std::string& path = file.write(data, size);
    try {
        const fix_model model = load_yaml_model(path);
        for (const message& m : model.messages) {
            QORL_FUZZ_CHECK(m.msgtype.size() <= 2, "MsgType '%s' of %s is longer than 2",
                            m.msgtype.c_str(), m.name.c_str());
            check_fields(m.fields);
        }
        check_fields(model.common_fields);
    } catch (const std::runtime_error&) {
        // refused
    }
    return 0;
}

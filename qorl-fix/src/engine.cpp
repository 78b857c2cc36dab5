/*
 * Loads a FIX model into the hardware core and turns each failed driver step into an exception.
 * The constructor reaches the core tree through the first MMIO region. load_model then drives a
 * fix_engine over that tree: it checks the tags, resets the tables, and programs fields,
 * currencies, timestamps and messages in turn. A throw part way leaves the finished steps in the
 * core, so the next load has to start from the reset again, as load_model does.
 */
#include "qorl/fix/engine.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "fix_engine.h"

namespace qorl::fix {

namespace {

// The failed step's error becomes the exception's code and step its text, so the caller learns
// both where loading stopped and why.
void check(const hw::v5::result<void>& outcome, const char* step) {
    if (outcome.failed) {
        throw std::system_error(outcome.error, step);
    }
}

bool fits(const model::field& field) {
    return field.definition.get().tag <= 0xFFFF;
}

// The core numbers tags in 16 bits: a wider one would be programmed as
// another tag, so the whole model is refused before the reset.
void check_tags(const model::fix_model& model) {
    bool all_fit = true;
    for (const auto& [name, definition] : model.fields) {
        all_fit = all_fit && definition.tag <= 0xFFFF;
        // Group members are programmed by tag as well, so a wide member refuses the model just as
        // a wide field does: 65535 passes, 65536 does not.
        if (definition.repeatable_group) {
            for (const model::field& member : definition.repeatable_group->fields) {
                all_fit = all_fit && fits(member);
            }
        }
    }
    for (const model::message& message : model.messages) {
        for (const model::field& field : message.fields) {
            all_fit = all_fit && fits(field);
        }
    }
    for (const model::field& field : model.common_fields) {
        all_fit = all_fit && fits(field);
    }
    if (!all_fit) {
        throw std::system_error(ERANGE, std::generic_category(),
                                "Error adding model field to engine");
    }
}

}  // namespace

// Each member is built from the one before it, so their declaration order in the class has to
// match this list.
engine::engine(hw::v5::accelerator_descriptor& descriptor)
    : accelerator(descriptor),
      mmio(accelerator.enumerate_mmios().at(0)),
      core_tree(mmio),
      root(core_tree.root()) {}

void engine::load_model(const model::fix_model& model) {
    // Constructing the driver throws when no compatible core is found, so that case ends before
    // the first register write.
    fix_engine driver(root);
    check_tags(model);
    // Programming on top of tables the reset did not clear would mix the two
    // models.
    check(driver.reset_fix_model(), "Error resetting FIX model");
    for (const auto& [name, definition] : model.fields) {
        check(driver.add_fix_model_field(definition), "Error adding model field to engine");
    }
    check(driver.configure_currencies(model.currencies), "Error configuring currencies");
    check(driver.configure_timestamps(model.previous_months), "Error configuring timestamps");
    for (const model::message& message : model.admin_messages.get()) {
        check(driver.add_message_template(message, true),
              "Error adding admin message to template engine");
    }
    for (const model::message& message : model.messages) {
        check(driver.add_message_template(message, false),
              "Error adding message to template engine");
    }
    for (const model::field& field : model.common_fields) {
        check(driver.add_common_field(field), "Error adding custom field to template engine");
    }
}

}  // namespace qorl::fix

// The FIX tools on a card whose library fails the calls the tool makes, one
// at a time: the tool ends with its error named, never with a crash or a
// hang, and leaves nothing on the card in the way of its next run.
#include "qorl/testing/fault_sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../example-acceptor/fix_stack.h"
#include "qorl/testing/testing.h"

namespace {

TEST(fault_sweep, the_model_tool_loading_a_model) {
    qorl::testing::temporary_folder files;
    const std::string model =
        files.write("model.yaml",
                    "fix_model:\n  fields: []\n  common_fields: []\n  message_types: []\n"
                    "  currencies: []\n  previous_months: 1\n");
    qorl::testing::sweep_faults({"qorl-fix-model-conf", {"-a", "0", "load", model}, {}});
}

TEST(fault_sweep, the_example_acceptor_getting_ready) {
    // The FIX stack needs an address to listen on.
    qorl::testing::sweep_faults({"qorl-fix-example-acceptor",
                                 {"--comp-id", "ACC", "--peer", "P:9000", "--seconds", "0"},
                                 &qorl::fix::testing::address_fix_stack});
}

}  // namespace

// The small model that the FIX README shows loads as it says.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qorl/fix/fix_model.h"
#include "qorl/testing/testing.h"

namespace {

// Takes the first yaml block after the heading from the README and loads it through a temporary
// file, so changing the example's counts there means changing them here.
TEST(readme_model, loads) {
    const std::string whole =
        qorl::testing::file_text(qorl::testing::source_path("qorl-fix/README.md"));
    const size_t section = whole.find("## FIX models");
    ASSERT_NE(section, std::string::npos);
    const size_t begin = whole.find("```yaml\n", section);
    ASSERT_NE(begin, std::string::npos);
    // The opening fence and its newline take 8 characters; a search from begin would find that
    // fence again.
    const size_t end = whole.find("```", begin + 8);
    ASSERT_NE(end, std::string::npos);

    qorl::testing::temporary_folder folder;
    const auto model = qorl::fix::model::load_yaml_model(
        folder.write("readme.yaml", whole.substr(begin + 8, end - begin - 8)));
    EXPECT_EQ(model.fields.size(), 46u + 7u);
    // Stops the test here on a mismatch, since messages[0] is read next.
    ASSERT_EQ(model.messages.size(), 1u);
    EXPECT_EQ(model.messages[0].fields.size(), 5u);
    EXPECT_EQ(model.common_fields.size(), 23u);
    EXPECT_EQ(model.currencies.size(), 1u);
    EXPECT_EQ(model.previous_months, 2);
}

}  // namespace

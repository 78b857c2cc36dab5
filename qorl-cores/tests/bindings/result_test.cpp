// The binding result type and error category.
#include "qorl/hw/v5/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

namespace {

using qorl::hw::v5::category;
using qorl::hw::v5::result;

// Counts live instances so that double or missing destruction shows.
struct counted {
    // Each of the three constructors adds one and the destructor takes one away, so this is the
    // number of instances that exist right now. It is shared by the whole program, which is why
    // the fixture resets it.
    static inline int live = 0;
    // Counts temporaries and moved-from objects too, so a test sets it back to 0 once its result
    // is built and then sees only what happens to the held value.
    static inline int destroyed = 0;
    int value;
    explicit counted(int v) : value(v) { ++live; }
    counted(const counted& other) : value(other.value) { ++live; }
    // A move adds an instance as a copy does: the moved-from object stays live until its own
    // destructor runs.
    counted(counted&& other) noexcept : value(other.value) { ++live; }
    ~counted() {
        --live;
        ++destroyed;
    }
};

class counted_test : public ::testing::Test {
  protected:
    void SetUp() override {
        counted::live = 0;
        counted::destroyed = 0;
    }
};

TEST(result, success_reports_zero_in_system_category) {
    auto r = result<int>::success(42);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.error.value(), 0);
    EXPECT_EQ(&r.error.category(), &std::system_category());
    // Not the same code as a generic 0, but equivalent to the generic condition.
    EXPECT_NE(r.error, std::error_code(0, std::generic_category()));
    EXPECT_EQ(r.error, std::error_condition(0, std::generic_category()));
    EXPECT_EQ(r.access_value_or_throw(), 42);
    // Access hands out a reference, so the assignment reaches the value inside the result and the
    // next access reads 7.
    r.access_value_or_throw() = 7;
    EXPECT_EQ(r.access_value_or_throw(), 7);
}

TEST(result, failure_throws_captured_errno_without_added_text) {
    struct row {
        int error;
    };
    for (const row& c : {row{EBUSY}, row{EINVAL}, row{ETIMEDOUT}, row{0}}) {
        SCOPED_TRACE(c.error);
        // With no argument, failure() takes its code from errno. Clearing errno right after shows
        // that the code was stored at that moment and not read again on access. The row with 0
        // shows that failed does not depend on a nonzero code.
        errno = c.error;
        const auto r = result<std::string>::failure();
        errno = 0;
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.error, std::error_code(c.error, std::generic_category()));
        try {
            r.access_value_or_throw();
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(c.error, std::generic_category()));
            // Equality with the bare message holds only if the exception is built without a text
            // of its own, since the library would add that text to what().
            EXPECT_EQ(std::string(e.what()), std::generic_category().message(c.error));
        }
    }
}

TEST(result, void_result_throws_only_on_failure) {
    EXPECT_NO_THROW(result<void>::success().access_value_or_throw());
    EXPECT_EQ(result<void>::success().error, std::error_code(0, std::system_category()));
    try {
        result<void>::failure(EEXIST).access_value_or_throw();
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(EEXIST, std::generic_category()));
    }
}

TEST_F(counted_test, value_is_destroyed_exactly_once) {
    {
        auto r = result<counted>::success(counted(1));
        EXPECT_EQ(counted::live, 1);
        // The temporary passed to success() has already been destroyed and counted. From here only
        // the held value can add to the count.
        counted::destroyed = 0;
    }
    EXPECT_EQ(counted::live, 0);
    EXPECT_EQ(counted::destroyed, 1);

    // An explicit destruction followed by the destructor must not destroy twice.
    counted::destroyed = 0;
    {
        auto r = result<counted>::success(counted(2));
        counted::destroyed = 0;
        r.destruct_value_if_present();
        // The value is gone while r is still in scope, so the explicit call destroyed it, not the
        // end of the block.
        EXPECT_EQ(counted::live, 0);
        r.destruct_value_if_present();
        // A success whose value was destroyed has no error code to report, so access throws a
        // logic_error, which is no base of the system_error thrown for failures.
        EXPECT_THROW(r.access_value_or_throw(), std::logic_error);
    }
    // Three chances to destroy, two explicit calls and the destructor of r, must add up to one.
    EXPECT_EQ(counted::destroyed, 1);
    EXPECT_EQ(counted::live, 0);
}

TEST_F(counted_test, failed_result_holds_and_destroys_nothing) {
    {
        auto r = result<counted>::failure(EIO);
        r.destruct_value_if_present();
        // Copying and moving a failure must not touch the value storage, as no counted was ever
        // built there; a stray destructor call would show in the count below.
        auto copy = r;
        auto moved = std::move(copy);
        EXPECT_TRUE(moved.failed);
    }
    EXPECT_EQ(counted::destroyed, 0);
    EXPECT_NO_THROW({ auto s = result<std::string>::failure(ENOMEM); });
}

TEST_F(counted_test, copies_and_moves_own_their_values) {
    {
        auto a = result<counted>::success(counted(5));
        auto b = a;
        EXPECT_EQ(counted::live, 2);
        auto c = result<counted>::failure(EIO);
        c = b;  // a failure becomes a success holding a copy
        EXPECT_FALSE(c.failed);
        EXPECT_EQ(c.access_value_or_throw().value, 5);
        EXPECT_EQ(counted::live, 3);
        b = result<counted>::failure(EPERM);  // the held value goes
        // Three were live in a, b and c; the assigned failure brings none, so losing the value of
        // b leaves two.
        EXPECT_EQ(counted::live, 2);
        EXPECT_TRUE(b.failed);
    }
    EXPECT_EQ(counted::live, 0);
}

TEST(result, move_only_value_moves_and_never_copies) {
    static_assert(!std::is_copy_constructible_v<result<std::unique_ptr<int>>>);
    static_assert(std::is_move_constructible_v<result<std::unique_ptr<int>>>);
    auto r = result<std::unique_ptr<int>>::success(std::make_unique<int>(9));
    auto moved = std::move(r);
    ASSERT_NE(moved.access_value_or_throw(), nullptr);
    EXPECT_EQ(*moved.access_value_or_throw(), 9);
}

TEST(category, names_only_code_one) {
    // Error codes compare their categories by address, so a second instance would make equal codes
    // differ.
    EXPECT_EQ(&category(), &category());
    EXPECT_EQ(category().message(1), "unimplemented");
    for (int code : {0, 2, -1}) {
        SCOPED_TRACE(code);
        try {
            (void)category().message(code);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "unknown error code");
        }
    }
}

}  // namespace

// Register access by description: exact fields, refusals, pages, commands,
// texts, faults and the trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "card.h"
#include "qorl/testing/testing.h"
#include "sim/field_bytes.h"
#include "sim/model.h"

namespace qorl::sim::testing {
namespace {

class registers : public ::testing::Test {
  protected:
    qorl::testing::sim_environment sim_{test_board()};
    opened card_;
    qorl_hw_core* plain_ = card_.core("plain");
    qorl_hw_core* dev_ = card_.core("dev");
    qorl_sim_core* sim_plain_ = qorl_sim_core_of(plain_);
    qorl_sim_core* sim_dev_ = qorl_sim_core_of(dev_);

    uint64_t peek(qorl_sim_core* core, qorl_hw_register_description field) {
        uint64_t value = 0;
        EXPECT_EQ(qorl_sim_peek(core, &field, &value), 0);
        return value;
    }
};

TEST_F(registers, a_write_changes_exactly_its_field) {
    struct {
        qorl_hw_register_description field;
        uint64_t value;
        uint64_t expected_word;  // the 64 bits at 0x8 after the write over all ones
    } cases[] = {
        {{0x8, 0, 1}, 0, 0xfffffffffffffffe},
        {{0x8, 63, 1}, 0, 0x7fffffffffffffff},
        {{0x8, 4, 8}, 0x5a, 0xfffffffffffff5af},
        {{0x9, 4, 8}, 0x00, 0xfffffffffff00fff},  // crosses a byte boundary
        {{0xa, 0, 16}, 0x1234, 0xffffffff1234ffff},
        {{0x8, 0, 64}, 0x0123456789abcdef, 0x0123456789abcdef},
        {{0xc, 3, 29}, 0, 0x00000007ffffffff},
    };
    const qorl_hw_register_description word{0x8, 0, 64};
    for (const auto& c : cases) {
        ASSERT_EQ(qorl_sim_poke(sim_plain_, &word, ~uint64_t{0}), 0);
        ASSERT_EQ(qorl_hw_write(plain_, &c.field, c.value), 0);
        EXPECT_EQ(peek(sim_plain_, word), c.expected_word)
            << std::hex << c.field.address << ":" << int(c.field.low) << ":" << int(c.field.width);
        uint64_t back = ~uint64_t{0};
        ASSERT_EQ(qorl_hw_read(plain_, &c.field, &back), 0);
        EXPECT_EQ(back, c.value);
        // The neighbours stay as they were.
        EXPECT_EQ(peek(sim_plain_, {0x0, 0, 64}), 0u);
        EXPECT_EQ(peek(sim_plain_, {0x10, 0, 64}), 0u);
    }
}

TEST_F(registers, refused_fields_and_values_change_nothing) {
    struct {
        qorl_hw_register_description field;
        uint64_t value;
        int error;
    } cases[] = {
        {{0x0, 0, 8}, 0x100, ERANGE},
        {{0x0, 4, 4}, 0x10, ERANGE},
        {{0x0, 0, 63}, uint64_t{1} << 63, ERANGE},
        {{0x0, 0, 0}, 0, EINVAL},
        {{0x0, 0, 65}, 0, EINVAL},
        {{0x0, 60, 8}, 0, EINVAL},
        {{0x100, 0, 8}, 0, EINVAL},         // just past the core
        {{0xfc, 0, 64}, 0, EINVAL},         // straddles the end
        {{~uint64_t{0}, 0, 8}, 0, EINVAL},  // would wrap around
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(qorl_hw_write(plain_, &c.field, c.value), -1);
        EXPECT_EQ(errno, c.error) << std::hex << c.field.address << " " << c.value;
        uint64_t value = 0;
        if (c.error == EINVAL) {
            EXPECT_EQ(qorl_hw_read(plain_, &c.field, &value), -1);
            EXPECT_EQ(errno, EINVAL);
        }
    }
    EXPECT_EQ(peek(sim_plain_, {0x0, 0, 64}), 0u);
    EXPECT_EQ(peek(sim_plain_, {0xf8, 0, 64}), 0u);
}

TEST_F(registers, init_values_of_the_description_are_applied) {
    EXPECT_EQ(peek(sim_dev_, operand), 5u);
    EXPECT_EQ(peek(sim_dev_, page_count), test_pages);
}

TEST_F(registers, pages_keep_their_own_registers) {
    for (uint16_t page = 0; page < test_pages; ++page) {
        ASSERT_EQ(qorl_hw_change_page(dev_, &page_count, &page_select, &page_flag, page), 0);
        ASSERT_EQ(qorl_hw_write(dev_, &window, 0x100u + page), 0);
    }
    for (uint16_t page = 0; page < test_pages; ++page) {
        ASSERT_EQ(qorl_hw_change_page(dev_, &page_count, &page_select, nullptr, page), 0);
        uint64_t value = 0;
        ASSERT_EQ(qorl_hw_read(dev_, &window, &value), 0);
        EXPECT_EQ(value, 0x100u + page);
        uint64_t direct = 0;
        ASSERT_EQ(qorl_sim_peek_page(sim_dev_, 0, page, &window, &direct), 0);
        EXPECT_EQ(direct, 0x100u + page);
    }
    EXPECT_EQ(peek(sim_dev_, page_select), test_pages - 1);
}

// A paged field reads as its bytes read one by one and a write to it changes
// what writes of its bytes one by one change: within a window, across the
// image and a window, across windows that adjoin by address only, on a page
// beyond the count (reads 0, writes vanish) and on a page other than the one
// selected.
TEST_F(registers, paged_fields_read_and_write_as_their_bytes) {
    constexpr uint64_t to = 0x30;  // the windows: 0x20..0x2f
    // The image's bytes about them (the command register's, which only a
    // write at its own address starts, among them).
    const std::vector<uint64_t> image = {0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d,
                                         0x1e, 0x1f, 0x30, 0x31, 0x32, 0x33};
    // The bytes of every page, and of the image before the windows.
    auto snapshot = [&] {
        std::vector<uint64_t> bytes;
        for (uint32_t page = 0; page < test_pages; ++page) {
            for (uint64_t at = 0x20; at < to; ++at) {
                const qorl_hw_register_description byte{at, 0, 8};
                uint64_t value = 0;
                EXPECT_EQ(qorl_sim_peek_page(sim_dev_, 0, page, &byte, &value), 0);
                bytes.push_back(value);
            }
        }
        for (uint64_t at : image) {
            bytes.push_back(peek(sim_dev_, {at, 0, 8}));
        }
        return bytes;
    };
    auto fill = [&] {
        for (uint32_t page = 0; page < test_pages; ++page) {
            for (uint64_t at = 0x20; at < to; ++at) {
                const qorl_hw_register_description byte{at, 0, 8};
                ASSERT_EQ(qorl_sim_poke_page(sim_dev_, 0, page, &byte, (page * 0x40 + at) & 0xff),
                          0);
            }
        }
        for (uint64_t at : image) {
            const qorl_hw_register_description byte{at, 0, 8};
            ASSERT_EQ(qorl_sim_poke(sim_dev_, &byte, (0xe0 + at) & 0xff), 0);
        }
    };
    // Each byte of each page is its own.
    fill();
    std::vector<uint64_t> filled;
    for (uint32_t page = 0; page < test_pages; ++page) {
        for (uint64_t at = 0x20; at < to; ++at) {
            filled.push_back((page * 0x40 + at) & 0xff);
        }
    }
    for (uint64_t at : image) {
        filled.push_back((0xe0 + at) & 0xff);
    }
    ASSERT_EQ(snapshot(), filled);
    // Through the program's access (the page selected) or a page named.
    constexpr int selected = -1;
    auto read = [&](int page, const qorl_hw_register_description& field) {
        uint64_t value = 0;
        EXPECT_EQ(page == selected ? qorl_hw_read(dev_, &field, &value)
                                   : qorl_sim_peek_page(sim_dev_, 0, page, &field, &value),
                  0);
        return value;
    };
    auto write = [&](int page, const qorl_hw_register_description& field, uint64_t value) {
        EXPECT_EQ(page == selected ? qorl_hw_write(dev_, &field, value)
                                   : qorl_sim_poke_page(sim_dev_, 0, page, &field, value),
                  0);
    };
    const struct {
        const char* name;
        qorl_hw_register_description field;
        uint16_t select;
        int page;
    } cases[] = {
        {"inside a window", {0x22, 0, 16}, 1, selected},
        {"inside a window, odd bits", {0x21, 3, 40}, 2, selected},
        {"image and window", {0x1c, 0, 64}, 1, selected},
        {"two windows", {0x24, 4, 56}, 3, selected},
        {"two windows apart in the page", {0x28, 0, 64}, 0, selected},
        {"the last window", {0x2c, 0, 32}, 2, selected},
        {"the last window and the image after it", {0x2c, 0, 64}, 2, selected},
        {"beyond the count", {0x22, 0, 16}, test_pages, selected},
        {"beyond the count, image and window", {0x1c, 4, 56}, test_pages + 1, selected},
        {"another page than selected", {0x22, 0, 16}, 1, 2},
        {"another page, image and window", {0x1c, 0, 64}, 0, 3},
        {"another page, two windows", {0x24, 4, 56}, 0, 1},
        {"another page, window and image after it", {0x2e, 0, 32}, 0, 3},
        {"another page, selected beyond the count", {0x28, 0, 64}, test_pages, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& f = c.field;
        const unsigned bytes = (f.low + f.width + 7u) / 8u;
        fill();
        ASSERT_EQ(qorl_sim_poke(sim_dev_, &page_select, c.select), 0);
        uint64_t raw = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            raw |= read(c.page, {f.address + i, 0, 8}) << (8 * i);
        }
        const uint64_t mask = f.width >= 64 ? ~uint64_t{0} : (uint64_t{1} << f.width) - 1;
        EXPECT_EQ(read(c.page, f), (raw >> f.low) & mask);
        if (c.page == selected && c.select < test_pages && f.address >= 0x20) {
            EXPECT_NE(raw, 0u);  // the page's own bytes, not a blank
        }

        // (Bit 0 of byte 4 clear: a write of 0x30's byte alone starts no command.)
        const uint64_t value = 0x8badf00cdeadbeefull & mask;
        write(c.page, f, value);
        const auto whole = snapshot();
        fill();
        for (unsigned i = 0; i < bytes; ++i) {
            // The field's bits in byte i.
            const unsigned first = i == 0 ? f.low : 0;
            const unsigned end = std::min(8u, f.low + f.width - 8 * i);
            const auto bits = static_cast<uint8_t>(end - first);
            const uint64_t part = (value << f.low >> (8 * i + first)) & ((1u << bits) - 1);
            write(c.page, {f.address + i, static_cast<uint8_t>(first), bits}, part);
        }
        EXPECT_EQ(whole, snapshot());
    }
}

// A model with two paged blocks, whose second block's window begins inside
// the first's (the first shows those addresses), and which runs what a test
// gives it inside its core's hook, as the engines' hooks do.
constexpr uint16_t two_blocks_id = 4270;
constexpr uint32_t first_pages = 3;
constexpr uint32_t second_pages = 2;
// Block 0: 0x20..0x2f and 0x40..0x47, apart in the image and in a page;
// block 1: 0x28..0x37, of which 0x28..0x2f is block 0's.
const std::vector<std::pair<uint64_t, uint64_t>> first_windows = {{0x20, 0x2f}, {0x40, 0x47}};
const std::vector<std::pair<uint64_t, uint64_t>> second_windows = {{0x28, 0x37}};
// What each block's windows show of its own pages.
const std::vector<std::pair<uint64_t, uint64_t>> shown[] = {first_windows, {{0x30, 0x37}}};

std::function<void(core_context&)>& in_hook() {
    static std::function<void(core_context&)> work;
    return work;
}

class two_blocks_model : public model {
  public:
    std::vector<paged_block> paged_blocks(const core_config&) const override {
        return {{{0x10, 0, 16}, {0x14, 0, 16}, std::nullopt, first_windows, first_pages},
                {{0x18, 0, 16}, {0x1c, 0, 16}, std::nullopt, second_windows, second_pages}};
    }
    std::vector<control_request> requests(const core_config&) const override {
        return {{"run",
                 {},
                 [](core_context& core, const request_words&) -> request_reply {
                     in_hook()(core);
                     return "ran";
                 },
                 "runs the test's work in the hook"}};
    }
};
QORL_SIM_MODEL(two_blocks_id, two_blocks_model);

// Runs work in a hook of the two-block core of a fresh card, strict mode on
// or off.
void on_two_blocks(bool strict, std::function<void(core_context&)> work) {
    qorl::testing::sim_environment sim(R"({"accelerators": [{"name": "acc", "mmios": [
        {"size": "0x10000", "root": {"hwid": 78, "size": "0x1000", "children": [
          {"id": "two", "hwid": 4270, "base": "0x1000", "size": "0x100"}]}}]}]})");
    if (!strict) {
        unsetenv("QORL_SIM_STRICT");
        qorl_sim_reload();
    }
    {
        opened card;
        in_hook() = std::move(work);
        EXPECT_EQ(control(card.core("two"), "run"), "ran");
        in_hook() = nullptr;
    }
    setenv("QORL_SIM_STRICT", "1", 1);
    qorl_sim_reload();
}

// A block's fields placed once read and write the very bytes that get_page
// and set_page do, in every page below the count, bytes around untouched;
// what cannot be placed whole in one window of the block is not placed.
TEST(page_fields, read_and_write_what_get_page_and_set_page_do) {
    using field = qorl_hw_register_description;
    const struct {
        const char* name;
        size_t block;
        uint64_t first;
        uint64_t last;
        bool placed;
    } cases[] = {
        {"a whole window", 0, 0x20, 0x2f, true},
        {"inside a window", 0, 0x22, 0x2d, true},
        {"a second window", 0, 0x40, 0x47, true},
        {"a window's own part beyond an earlier one", 1, 0x30, 0x37, true},
        {"across two windows", 0, 0x2c, 0x43, false},
        {"partly in an earlier overlapping window", 1, 0x2c, 0x33, false},
        {"in the earlier overlapping window only", 1, 0x28, 0x2f, false},
        {"the image and a window", 0, 0x1c, 0x23, false},
        {"the image", 0, 0x50, 0x57, false},
        {"beyond the core", 0, 0xf8, 0x107, false},
        {"a block beyond the model's", 2, 0x20, 0x2f, false},
    };
    const uint32_t pages[] = {first_pages, second_pages};
    // Every byte of every page of both blocks, and the image's about them.
    auto snapshot = [&](core_context& core) {
        std::vector<uint64_t> bytes;
        for (size_t block = 0; block < 2; ++block) {
            for (uint32_t page = 0; page < pages[block]; ++page) {
                for (const auto& [first, last] : shown[block]) {
                    for (uint64_t at = first; at <= last; ++at) {
                        bytes.push_back(core.get_page(block, page, {at, 0, 8}));
                    }
                }
            }
        }
        for (uint64_t at = 0x18; at < 0x50; ++at) {
            bytes.push_back(core.get(at, 0, 8));
        }
        return bytes;
    };
    // Each byte its own value.
    auto fill = [&](core_context& core) {
        for (size_t block = 0; block < 2; ++block) {
            for (uint32_t page = 0; page < pages[block]; ++page) {
                for (const auto& [first, last] : shown[block]) {
                    for (uint64_t at = first; at <= last; ++at) {
                        core.set_page(block, page, {at, 0, 8},
                                      (block * 0x80 + page * 0x20 + at) & 0xff);
                    }
                }
            }
        }
        for (uint64_t at = 0x18; at < 0x50; ++at) {
            if (at < 0x20 || at > 0x47 || (at > 0x37 && at < 0x40)) {
                core.set(at, 0, 8, (0xc0 + at) & 0xff);
            }
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        on_two_blocks(false, [&](core_context& core) {
            const auto run = core.page_fields(c.block, c.first, c.last);
            ASSERT_EQ(run.has_value(), c.placed);
            const page_fields placed(core, c.block, c.first, c.last);
            if (!c.placed) {
                EXPECT_EQ(placed.at(0, {c.first, 0, 8}), nullptr);
                return;
            }
            EXPECT_EQ(run->pages, pages[c.block]);
            const uint64_t end = c.last + 1;
            // First and last bytes of the range, odd bits, a double word,
            // and fields past its end.
            const field inside[] = {{c.first, 0, 8},  {c.first + 1, 3, 13}, {end - 4, 0, 32},
                                    {c.first, 0, 64}, {end - 8, 4, 60},     {end - 1, 7, 1}};
            const field outside[] = {{end - 1, 0, 16}, {end - 4, 1, 32}, {c.first - 1, 0, 16}};
            for (uint32_t page = 0; page <= pages[c.block]; ++page) {
                SCOPED_TRACE(page);
                for (const field& f : outside) {
                    EXPECT_EQ(placed.at(page, f), nullptr);
                }
                for (const field& f : inside) {
                    SCOPED_TRACE(::testing::Message() << std::hex << f.address << ":" << int(f.low)
                                                      << ":" << int(f.width));
                    uint8_t* at = placed.at(page, f);
                    if (page == pages[c.block]) {
                        EXPECT_EQ(at, nullptr);  // beyond the count: the core's way
                        continue;
                    }
                    ASSERT_NE(at, nullptr);
                    fill(core);
                    EXPECT_EQ(read_field(at, f), core.get_page(c.block, page, f));
                    const uint64_t value = 0x8badf00cdeadbeefull & mask_of(f.width);
                    write_field(at, f, value);
                    const auto placed_write = snapshot(core);
                    EXPECT_EQ(core.get_page(c.block, page, f), value);
                    fill(core);
                    core.set_page(c.block, page, f, value);
                    EXPECT_EQ(placed_write, snapshot(core));
                }
            }
        });
    }
    // Strict mode checks every access: nothing is placed.
    on_two_blocks(true, [](core_context& core) {
        EXPECT_FALSE(core.page_fields(0, 0x20, 0x2f).has_value());
        EXPECT_EQ(page_fields(core, 0, 0x20, 0x2f).at(0, {0x20, 0, 8}), nullptr);
    });
}

TEST_F(registers, a_page_at_or_above_the_count_is_refused) {
    ASSERT_EQ(qorl_hw_change_page(dev_, &page_count, &page_select, &page_flag, 2), 0);
    qorl_sim_trace_start();
    for (uint16_t page : {uint16_t(test_pages), uint16_t(test_pages + 1), uint16_t(0xffff)}) {
        errno = 0;
        EXPECT_EQ(qorl_hw_change_page(dev_, &page_count, &page_select, &page_flag, page), -1);
        EXPECT_EQ(errno, ERANGE);
    }
    // Only the count was read: the selection stays.
    for (const auto& line : take_trace()) {
        EXPECT_EQ(line.rfind("R dev 0x10 0 16", 0), 0u) << line;
    }
    qorl_sim_trace_stop();
    EXPECT_EQ(peek(sim_dev_, page_select), 2u);
}

TEST_F(registers, a_command_completes_within_its_write) {
    ASSERT_EQ(qorl_hw_write(dev_, &operand, 21), 0);
    ASSERT_EQ(qorl_hw_write(dev_, &command_start, 1), 0);
    EXPECT_EQ(qorl_hw_poll_until_equal_to(dev_, &command_start, 0, 100), 0);
    uint64_t value = 0;
    ASSERT_EQ(qorl_hw_read(dev_, &result, &value), 0);
    EXPECT_EQ(value, 42u);
    char reply[16];
    ASSERT_EQ(qorl_sim_model_control(sim_dev_, "commands", reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "1");
    EXPECT_EQ(qorl_sim_model_control(sim_dev_, "unknown", reply, sizeof reply), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(qorl_sim_model_control(sim_plain_, "commands", reply, sizeof reply), -1);
    EXPECT_EQ(errno, ENOSYS);
}

TEST_F(registers, a_held_start_bit_makes_the_poll_time_out) {
    qorl_sim_fault held{QORL_SIM_FAULT_HOLD_FIELD, command_start, 1, 0, -1};
    ASSERT_EQ(qorl_sim_fault_add(sim_dev_, &held), 0);
    ASSERT_EQ(qorl_hw_write(dev_, &command_start, 1), 0);
    errno = 0;
    EXPECT_EQ(qorl_hw_poll_until_equal_to(dev_, &command_start, 0, 20), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    ASSERT_EQ(qorl_sim_fault_clear(sim_dev_), 0);
    ASSERT_EQ(qorl_hw_write(dev_, &command_start, 1), 0);
    EXPECT_EQ(qorl_hw_poll_until_equal_to(dev_, &command_start, 0, 20), 0);
}

TEST_F(registers, a_forced_error_bit_holds_for_its_count) {
    qorl_sim_fault forced{QORL_SIM_FAULT_HOLD_FIELD, command_error, 1, 0, 1};
    ASSERT_EQ(qorl_sim_fault_add(sim_dev_, &forced), 0);
    std::vector<uint64_t> errors;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(qorl_hw_write(dev_, &command_start, 1), 0);
        uint64_t error = 9;
        ASSERT_EQ(qorl_hw_read(dev_, &command_error, &error), 0);
        errors.push_back(error);
    }
    EXPECT_EQ(errors, (std::vector<uint64_t>{1, 0}));
}

TEST_F(registers, access_faults_fail_overlapping_fields_for_their_count) {
    qorl_sim_fault read_fault{QORL_SIM_FAULT_READ, {0x8, 4, 4}, 0, EIO, 2};
    ASSERT_EQ(qorl_sim_fault_add(sim_plain_, &read_fault), 0);
    uint64_t value = 0;
    qorl_hw_register_description beside{0x8, 0, 4};
    qorl_hw_register_description over{0x8, 0, 5};
    EXPECT_EQ(qorl_hw_read(plain_, &beside, &value), 0);
    EXPECT_EQ(qorl_hw_read(plain_, &over, &value), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(qorl_hw_read(plain_, &over, &value), -1);
    EXPECT_EQ(qorl_hw_read(plain_, &over, &value), 0);

    qorl_sim_fault write_fault{QORL_SIM_FAULT_WRITE, {0x20, 0, 8}, 0, EPERM, -1};
    ASSERT_EQ(qorl_sim_fault_add(sim_plain_, &write_fault), 0);
    qorl_hw_register_description target{0x20, 0, 8};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(qorl_hw_write(plain_, &target, 1), -1);
        EXPECT_EQ(errno, EPERM);
    }
    EXPECT_EQ(peek(sim_plain_, target), 0u);

    qorl_sim_fault lock_fault{QORL_SIM_FAULT_TRY_LOCK, {}, 0, EBUSY, 1};
    ASSERT_EQ(qorl_sim_fault_add(sim_plain_, &lock_fault), 0);
    EXPECT_EQ(qorl_hw_core_try_lock(plain_), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(qorl_hw_core_try_lock(plain_), 0);
    EXPECT_EQ(qorl_hw_core_unlock(plain_), 0);

    qorl_sim_fault bad{QORL_SIM_FAULT_READ, {0x100, 0, 8}, 0, EIO, 1};
    EXPECT_EQ(qorl_sim_fault_add(sim_plain_, &bad), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(registers, read_str_reads_chunks_until_the_terminator) {
    char text[32];
    ASSERT_EQ(qorl_hw_read_str(dev_, &text_index, &text_data, text, sizeof text), 0);
    EXPECT_STREQ(text, "simulated card");
    char small[6];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(qorl_hw_read_str(dev_, &text_index, &text_data, small, sizeof small), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_STREQ(small, "simul");
    // A data register that never holds a terminator ends at the buffer.
    qorl_hw_register_description no_end{0x8, 0, 32};
    qorl_hw_register_description index{0x0, 0, 8};
    ASSERT_EQ(qorl_sim_poke(sim_plain_, &no_end, 0x41414141), 0);
    EXPECT_EQ(qorl_hw_read_str(plain_, &index, &no_end, text, sizeof text), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(std::string(text), std::string(31, 'A'));
}

TEST_F(registers, trace_records_every_access_in_order) {
    qorl_sim_trace_start();
    uint64_t value = 0;
    ASSERT_EQ(qorl_hw_core_lock(dev_), 0);
    ASSERT_EQ(qorl_hw_write(dev_, &operand, 0x15), 0);
    ASSERT_EQ(qorl_hw_write(dev_, &command_start, 1), 0);
    ASSERT_EQ(qorl_hw_read(dev_, &result, &value), 0);
    ASSERT_EQ(qorl_hw_core_unlock(dev_), 0);
    ASSERT_EQ(qorl_hw_core_try_lock(plain_), 0);
    ASSERT_EQ(qorl_hw_core_unlock(plain_), 0);
    ASSERT_EQ(qorl_hw_core_reset(dev_), 0);
    uint64_t peeked = 0;
    ASSERT_EQ(qorl_sim_peek(sim_dev_, &result, &peeked), 0);  // not traced
    EXPECT_EQ(take_trace(), (std::vector<std::string>{"L dev", "W dev 0x34 0 32 0x15",
                                                      "W dev 0x30 0 1 0x1", "R dev 0x38 0 32 0x2a",
                                                      "U dev", "T plain", "U plain", "X dev"}));
    qorl_sim_trace_stop();
    EXPECT_EQ(take_trace(), std::vector<std::string>{});
}

TEST_F(registers, trace_file_collects_lines) {
    std::string path = sim_.folder().path() + "/trace.txt";
    setenv("QORL_SIM_TRACE", path.c_str(), 1);
    qorl_sim_reload();
    {
        opened card;
        qorl_hw_register_description field{0x4, 0, 8};
        ASSERT_EQ(qorl_hw_write(card.core("plain"), &field, 0xab), 0);
    }
    unsetenv("QORL_SIM_TRACE");
    qorl_sim_reload();
    FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    std::fclose(file);
    EXPECT_STREQ(line, "W plain 0x4 0 8 0xab\n");
}

TEST_F(registers, api_faults_fail_the_named_function) {
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_read", EIO, 1), 0);
    uint64_t value = 0;
    EXPECT_EQ(qorl_hw_read(plain_, &operand, &value), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(qorl_hw_read(plain_, &operand, &value), 0);

    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_enumerate_cores", ENOMEM, -1), 0);
    EXPECT_EQ(qorl_hw_enumerate_cores(nullptr), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    qorl_sim_api_fault_clear();

    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_prop_get_name", QORL_SIM_UNTERMINATED, 1), 0);
    char name[4];
    EXPECT_EQ(qorl_hw_prop_get_name(qorl_hw_accelerator_get_properties(card_.descriptor()), name,
                                    sizeof name),
              0);
    EXPECT_EQ(std::string(name, sizeof name), "acc?");
    EXPECT_EQ(qorl_sim_api_fault("not_ours", EIO, 1), -1);
}

// A plain core's reads take no lock while strict mode is off: one that meets
// a write of another thread sees the field before it or after it, never a
// mix, even where the field's bytes lie in two cache lines.
TEST(unlocked_reads, a_read_meeting_a_write_sees_the_value_before_or_after_it) {
    qorl::testing::sim_environment sim{test_board()};
    unsetenv("QORL_SIM_STRICT");
    qorl_sim_reload();
    {
        opened card;
        qorl_hw_core* plain = card.core("plain");
        for (uint64_t address : {uint64_t{0x3c}, uint64_t{0x40}}) {
            const qorl_hw_register_description field{address, 0, 64};
            ASSERT_EQ(qorl_hw_write(plain, &field, 0), 0);
            std::atomic<bool> reading{true};
            std::thread writer([&] {
                for (uint64_t n = 0; reading.load(std::memory_order_relaxed); ++n) {
                    ASSERT_EQ(qorl_hw_write(plain, &field, (n & 1) != 0 ? ~uint64_t{0} : 0), 0);
                }
            });
            int mixed = 0;
            for (int n = 0; n < 1000000; ++n) {
                uint64_t value = 1;
                ASSERT_EQ(qorl_hw_read(plain, &field, &value), 0);
                mixed += value != 0 && value != ~uint64_t{0} ? 1 : 0;
            }
            reading = false;
            writer.join();
            EXPECT_EQ(mixed, 0) << std::hex << address;
        }
    }
    setenv("QORL_SIM_STRICT", "1", 1);
    qorl_sim_reload();
}

// Strict mode off while it lives, as a program runs the card: a read of a
// core that no model answers then takes no lock.
struct strict_off {
    strict_off() {
        unsetenv("QORL_SIM_STRICT");
        qorl_sim_reload();
    }
    ~strict_off() {
        setenv("QORL_SIM_STRICT", "1", 1);
        qorl_sim_reload();
    }
};

// Whether a thread of this process sleeps in the kernel (as on a lock).
bool sleeps(pid_t thread) {
    const std::string stat = file_text("/proc/self/task/" + std::to_string(thread) + "/stat");
    const size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}

// An accelerator reset holds every group of the accelerator from its first
// cleared field to its last init: a read begun meanwhile gives the value the
// reset leaves, neither the one before it nor the cleared one of the middle.
// The reset is paused in dev's init (operand cleared, its reset value 5 still
// to come) until the read is done or waits, 10 s at most.
TEST(unlocked_reads, a_read_during_an_accelerator_reset_sees_the_value_after_it) {
    qorl::testing::sim_environment sim{test_board()};
    strict_off lock_free;
    opened card;
    qorl_hw_core* dev = card.core("dev");
    put(dev, operand, 0x15);
    std::atomic<pid_t> reader_id{0};
    std::atomic<bool> done{false};
    uint64_t value = 0;
    std::thread reader;
    test_model_init = [&] {
        reader = std::thread([&] {
            reader_id = gettid();
            EXPECT_EQ(qorl_hw_read(dev, &operand, &value), 0);
            done = true;
        });
        for (int n = 0; n < 100000 && !done && (reader_id == 0 || !sleeps(reader_id)); ++n) {
            usleep(100);
        }
    };
    const int reset = qorl_hw_accelerator_reset(card.descriptor());
    test_model_init = nullptr;
    if (reader.joinable()) {
        reader.join();
    }
    ASSERT_EQ(reset, 0);
    ASSERT_TRUE(done);
    EXPECT_EQ(value, 5u);
}

TEST(handles, counters_return_to_zero) {
    qorl::testing::sim_environment sim;
    EXPECT_EQ(qorl_sim_open_handles(nullptr), 0);
    {
        opened card;
        EXPECT_EQ(qorl_sim_open_handles("accelerator"), 1);
        EXPECT_EQ(qorl_sim_open_handles("accelerator_descriptor"), 1);
        EXPECT_EQ(qorl_sim_open_handles("mmio"), 1);
        EXPECT_EQ(qorl_sim_open_handles("tree"), 1);
        const qorl_hw_mmio_descriptor* descriptor = nullptr;
        const qorl_hw_c2a_stream_descriptor* c2a[1] = {};
        ASSERT_EQ(qorl_hw_accelerator_enumerate_all_c2a_streams(card.accelerator(), c2a, 1), 1);
        qorl_hw_c2a_stream* stream = qorl_hw_c2a_stream_create(c2a[0], nullptr);
        qorl_hw_shared_mutex* mutex = qorl_hw_shared_mutex_create("handles");
        qorl_hw_filter* filter = qorl_hw_filter_create();
        EXPECT_EQ(qorl_sim_open_handles("c2a_stream"), 1);
        EXPECT_EQ(qorl_sim_open_handles("c2a_stream_descriptor"), 1);
        EXPECT_EQ(qorl_sim_open_handles("shared_mutex"), 1);
        EXPECT_EQ(qorl_sim_open_handles("filter"), 1);
        EXPECT_EQ(qorl_sim_open_handles(nullptr), 8);
        qorl_hw_filter_destroy(filter);
        qorl_hw_shared_mutex_destroy(mutex);
        qorl_hw_c2a_stream_destroy(stream);
        qorl_hw_c2a_stream_put_descriptor(c2a[0]);
        (void)descriptor;
    }
    EXPECT_EQ(qorl_sim_open_handles(nullptr), 0);
    EXPECT_EQ(qorl_sim_open_handles("nonsense"), -1);
}

}  // namespace
}  // namespace qorl::sim::testing

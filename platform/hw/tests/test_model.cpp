// A model of a made-up core, registered only in this test program: one paged
// block, a start-bit command, a text behind a register pair, and ticks asked
// for by control requests.
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "card.h"
#include "sim/due_work.h"
#include "sim/model.h"

namespace qorl::sim::testing {

// Provides a small core with simple, countable reactions. Register writes arrive in on_write,
// which completes page flips, runs a doubling command and serves a text in chunks of four bytes;
// control requests report counts and schedule work. State is kept in two places: commands and
// ticks live in the core's area, while what every_tick work leaves behind lives in variables of
// this process. Some requests build on others: look-after-work and work-order report on what
// every-tick and work-adding-work started before them.
uint64_t quiet_work_runs = 0;
// Outside the unnamed namespace, like the counter above, so that other sources of the test program
// can reach it.
std::function<void()> test_model_init;

namespace {

class test_model : public model {
  public:
    uint64_t minimum_size(const core_config&) const override { return 0x100; }
    size_t area_size(const core_config&) const override { return sizeof(counts); }
    std::vector<paged_block> paged_blocks(const core_config&) const override {
        paged_block block;
        block.count = page_count;
        block.select = page_select;
        block.flag = page_flag;
        // The last two windows adjoin by address but not in a page's bytes.
        block.windows = {{0x20, 0x27}, {0x2c, 0x2f}, {0x28, 0x2b}};
        block.pages = test_pages;
        return {block};
    }
    void init(core_context& core) override {
        // Calling an empty std::function throws, hence the check. The hook runs before the page
        // count is set and the counters are cleared.
        if (test_model_init) {
            test_model_init();
        }
        // The same constant as in paged_blocks, so the register and the described block agree on
        // the number of pages.
        core.set(page_count, test_pages);
        *core.area_as<counts>() = {};
    }
    // Relies on the register holding the new value already: each case reads it back with get and
    // leaves the last argument unused. The flag and start cases also check for 1, so a write at
    // that address that leaves the bit at 0 does nothing.
    void on_write(core_context& core, const qorl_hw_register_description& field,
                  uint64_t) override {
        if (field.address == page_flag.address && core.get(page_flag) == 1) {
            core.set(page_flag, 0);
        }
        if (field.address == command_start.address && core.get(command_start) == 1) {
            // result = operand * 2; an operand of 0 is refused
            uint64_t value = core.get(operand);
            // An operand of 21 gives error 0 and result 42; an operand of 0 gives error 1 and
            // result 0, and still counts as a command. The start bit is cleared after error and
            // result are set, so a program that waits for it to fall finds both ready.
            core.set(command_error, value == 0 ? 1 : 0);
            core.set(result, value * 2);
            core.set(command_start, 0);
            ++core.area_as<counts>()->commands;
        }
        if (field.address == text_index.address) {
            static const char text[] = "simulated card";
            uint64_t chunk = core.get(text_index);
            uint32_t word = 0;
            for (size_t b = 0; b < 4; ++b) {
                // Packs four characters, the first in the lowest byte. Chunk 0 is "simu",
                // 0x756d6973; chunk 3 holds "rd" and the terminating zero, and its fourth byte
                // lies past the array and stays 0, giving 0x6472. Later chunks read as 0, so a
                // reader can stop at the first zero byte.
                size_t at = chunk * 4 + b;
                if (at < sizeof text) {
                    word |= uint32_t{static_cast<unsigned char>(text[at])} << (8 * b);
                }
            }
            core.set(text_data, word);
        }
    }
    int on_c2a(core_context& core, const stream_ref&, const void* data, size_t size) override {
        // Echo on the first a2c stream of the accelerator, as a command path would.
        uint32_t value = 0;
        // Takes four bytes at most; value starts at 0, so a shorter message leaves the remaining
        // bytes zero. The result lands in the operand register, and the message is accepted
        // whatever its size.
        std::memcpy(&value, data, std::min<size_t>(size, 4));
        core.set(operand, value);
        return 0;
    }
    std::vector<control_request> requests(const core_config&) const override {
        return {
            {"commands",
             {},
             [](core_context& core, const request_words&) -> request_reply {
                 return std::to_string(core.area_as<counts>()->commands);
             },
             "the commands run"},
            {"ticks",
             {},
             [](core_context& core, const request_words&) -> request_reply {
                 return std::to_string(core.area_as<counts>()->ticks);
             },
             "the ticks taken"},
            {"wake",
             {argument::number("US")},
             [](core_context& core, const request_words& words) -> request_reply {
                 // wake_at takes a point in time, not a span, so the current time is added.
                 core.wake_at(core.now_us() + words.natural(0));
                 return "ok";
             },
             "a tick US microseconds from now"},
            {"every-tick",
             {argument::number("N")},
             [](core_context& core, const request_words& words) -> request_reply {
                 // The count is shared with the work by a shared_ptr, and last_work watches it
                 // without owning it. Once this handler returns, the work holds the only strong
                 // reference, so last_work expires when the work is destroyed. N must be at least
                 // 1: with 3 the runs count 2, 1, 0 and the third is the last.
                 auto left = std::make_shared<int>(static_cast<int>(words.natural(0)));
                 last_work = left;
                 work_done = false;
                 core.every_tick([left] {
                     ++process_ticks;
                     work_done = --*left == 0;
                     return work_done ? work_result::done() : work_result::again();
                 });
                 return "ok";
             },
             "work of this process for its next N ticks"},
            {"look-after-work",
             {},
             [](core_context& core, const request_words&) -> request_reply {
                 // Ask for it after every-tick, which resets work_done. It repeats until that work
                 // has ended, then records whether the shared count is gone ("let go") or still
                 // alive ("held").
                 core.every_tick([] {
                     if (!work_done) {
                         return work_result::again();
                     }
                     looked = last_work.expired() ? "let go" : "held";
                     return work_result::done();
                 });
                 return "ok";
             },
             "work of this process that looks, in the tick where the work of every-tick "
             "ends, whether that work still holds what it was given"},
            {"work-adding-work",
             {},
             [](core_context& core, const request_words&) -> request_reply {
                 work_order.clear();
                 core_context* target = &core;
                 // Work is added here from inside running work. The first run adds an a and queues
                 // the second piece of work, the second run adds another a and ends; where the b
                 // falls between them is what work-order shows.
                 core.every_tick([target, runs = 0]() mutable {
                     work_order += 'a';
                     if (++runs == 1) {
                         target->every_tick([] {
                             work_order += 'b';
                             return work_result::done();
                         });
                     }
                     return runs < 2 ? work_result::again() : work_result::done();
                 });
                 return "ok";
             },
             "work of this process that runs on two ticks (a) and on its first adds work "
             "that runs once (b)"},
            {"quiet-work",
             {argument::number("US")},
             [](core_context& core, const request_words& words) -> request_reply {
                 quiet_work_runs = 0;
                 // Never reports done. Each run sets a new quiet span from the current tick, so
                 // quiet_work_runs tells how often the work was run in spite of it.
                 core.every_tick([span = words.natural(0)] {
                     ++quiet_work_runs;
                     return work_result::quiet_until(due_work::tick_now() + span);
                 });
                 return "ok";
             },
             "work of this process that finds nothing to do at each run, and says it will "
             "find nothing for US microseconds"},
            {"work-order",
             {},
             [](core_context&, const request_words&) -> request_reply { return work_order; },
             "the runs of work-adding-work's work, in their order"},
            {"looked",
             {},
             [](core_context&, const request_words&) -> request_reply { return looked; },
             "what look-after-work saw"},
            {"process-ticks",
             {},
             [](core_context&, const request_words&) -> request_reply {
                 return std::to_string(process_ticks);
             },
             "the ticks of this process's work"},
        };
    }
    void tick(core_context& core) override { ++core.area_as<counts>()->ticks; }

  private:
    struct counts {
        uint64_t commands;
        uint64_t ticks;
    };
    // Static because the request handlers capture no model object, and the work they start
    // outlives the request that made it.
    static inline int process_ticks = 0;
    static inline std::weak_ptr<int> last_work;
    static inline bool work_done = false;
    static inline std::string looked = "nothing";
    static inline std::string work_order;
};

QORL_SIM_MODEL(test_model_id, test_model);

}  // namespace
}  // namespace qorl::sim::testing

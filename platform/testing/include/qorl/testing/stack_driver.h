// Boards of stack cores built from rows, the register trace of a core read
// back as records, and the fixture of the stack drivers' tests: a driver of
// one core of the card checked register by register, and the steps of a row
// of such a test written once.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/board.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

// A row of expect_getters() for the accessor prefix_get_name of a driver, its
// name written once: the field at address, width bits from bit 0, in block.
#define QORL_STACK_GETTER(prefix, name, address, width, block)                                    \
    ::qorl::testing::stack_driver::getter_row_of(#name, prefix##_get_##name, {address, 0, width}, \
                                                 block)

namespace qorl::testing::stack_driver {

struct core_entry {
    std::string id;
    uint16_t hardware_id;
    unsigned major;
    unsigned minor;
    std::string params = "{}";  // JSON object
};

// A board of one accelerator whose root holds the given cores; TCP stacks get
// the event streams the card demands of them.
inline std::string board(const std::vector<core_entry>& cores) {
    qorl::testing::accelerator_description board;
    board.mmio_size = 0x1000000;
    board.root = {
        .id = "top", .hardware_id = 106, .major = 1, .minor = 0, .base = 0, .size = 0x1000};
    int tcp = 0;
    for (size_t i = 0; i < cores.size(); ++i) {
        const core_entry& core = cores[i];
        board.root.children.push_back({.id = core.id,
                                       .hardware_id = core.hardware_id,
                                       .major = core.major,
                                       .minor = core.minor,
                                       .base = (i + 1) * 0x10000,
                                       .size = 0x1000,
                                       .members = "\"params\": " + core.params});
        if (core.hardware_id == 59) {
            for (auto& stream : qorl::testing::tcp_event_streams(core.id, tcp++, 64, 65536)) {
                board.streams.push_back(stream);
            }
        }
    }
    return qorl::testing::board_json(board);
}

using qorl::testing::card;

// One line of the register trace.
struct access {
    char kind;  // 'R', 'W', 'L', 'T', 'U', 'X'
    uint64_t address = 0;
    unsigned low = 0;
    unsigned width = 0;
    uint64_t value = 0;

    bool operator==(const access&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const access& a) {
    char text[80];
    std::snprintf(text, sizeof text, "%c 0x%" PRIx64 " %u %u 0x%" PRIx64, a.kind, a.address, a.low,
                  a.width, a.value);
    return out << text;
}

inline access write_of(uint64_t address, unsigned low, unsigned width, uint64_t value) {
    return access{'W', address, low, width, value};
}

// The accesses captured since the last take, of the core with that id.
inline std::vector<access> take_trace(const std::string& core_id) {
    std::vector<access> result;
    for (const qorl::testing::trace_record& record : qorl::testing::take_trace()) {
        if (record.core == core_id) {
            result.push_back(
                access{record.kind, record.address, record.low, record.width, record.value});
        }
    }
    return result;
}

// Only the writes of a trace.
inline std::vector<access> writes(const std::vector<access>& trace) {
    std::vector<access> result;
    for (const auto& a : trace) {
        if (a.kind == 'W') {
            result.push_back(a);
        }
    }
    return result;
}

inline qorl_sim_fault fault_of(int kind, qorl_hw_register_description field, uint64_t value,
                               int error, int count) {
    return qorl::testing::fault_of(kind, field, error, count, value);
}

// ---- Creation of a driver -------------------------------------------------

// A driver (or a component) made on the core of that id of a board is made
// or refused as accepted says (EINVAL when refused); check() looks at one
// that was made.
template <typename Driver>
void expect_created_on(const std::string& board_json, const std::string& id,
                       Driver* (*create)(qorl_hw_core*), void (*destroy)(Driver*), bool accepted,
                       const std::function<void(std::type_identity_t<Driver>*)>& check = {}) {
    qorl::testing::sim_environment sim(board_json);
    card card;
    qorl_hw_core* core = card.by_id(id);
    ASSERT_NE(core, nullptr);
    errno = 0;
    Driver* driver = create(core);
    EXPECT_EQ(driver != nullptr, accepted);
    if (driver == nullptr) {
        EXPECT_EQ(errno, EINVAL);
    } else if (check) {
        check(driver);
    }
    destroy(driver);
}

// The same on the one core of a board.
template <typename Driver>
void expect_created(Driver* (*create)(qorl_hw_core*), void (*destroy)(Driver*),
                    const core_entry& core_of_board, bool accepted,
                    const std::function<void(std::type_identity_t<Driver>*)>& check = {}) {
    expect_created_on(board({core_of_board}), core_of_board.id, create, destroy, accepted, check);
}

// A ULL stack (id "stack", of hardware id stack_hardware_id) whose children
// are sub-cores of sub_core_hardware_id, one a major given; streams is the
// board's list of streams, as JSON items.
inline std::string ull_stack_board(uint16_t stack_hardware_id, uint16_t sub_core_hardware_id,
                                   const std::vector<unsigned>& majors,
                                   const std::string& streams = "") {
    std::string children;
    uint64_t base = 0x11000;
    for (unsigned major : majors) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely of overlap on
        // a literal plus a temporary string.
        children += children.empty() ? "" : ",";
        children += R"({"hwid": )" + std::to_string(sub_core_hardware_id);
        children += R"(, "major": )" + std::to_string(major);
        children += R"(, "base": )" + std::to_string(base) + "}";
        base += 0x1000;
    }
    return R"({"accelerators": [{"name": "sim0", "mmios": [{"name": "bar0", "size": "0x100000",)"
           R"("root": {"id": "top", "hwid": 106, "major": 1, "base": "0x0", "children": [)"
           R"({"id": "stack", "hwid": )" +
           std::to_string(stack_hardware_id) + R"(, "base": "0x10000", "children": [)" + children +
           R"(]}]}}], "streams": [)" + streams + "]}]}";
}

// A component of a ULL stack is made only on a stack with exactly one
// sub-core of its kind, of major 0: board_of(majors) is the stack (id
// "stack") with one such sub-core a major.
template <typename Component>
void expect_made_on_one_sub_core_of_major_0(
    const std::function<std::string(const std::vector<unsigned>&)>& board_of,
    Component* (*create)(qorl_hw_core*), void (*destroy)(Component*)) {
    struct row {
        const char* name;
        std::vector<unsigned> majors;
        bool accepted;
    } rows[] = {
        {"one", {0}, true},
        {"none", {}, false},
        {"two", {0, 0}, false},
        {"major 1", {1}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        expect_created_on(board_of(r.majors), "stack", create, destroy, r.accepted);
    }
}

// No component on the default card's first cores of the given hardware ids,
// nor on no core (EINVAL); destroying none does nothing.
template <typename Component>
void expect_refused_on_the_default_card(std::initializer_list<uint16_t> hardware_ids,
                                        Component* (*create)(qorl_hw_core*),
                                        void (*destroy)(Component*)) {
    qorl::testing::sim_environment sim;
    card card;
    for (uint16_t id : hardware_ids) {
        SCOPED_TRACE(id);
        qorl_hw_core* core = card.find(id);
        ASSERT_NE(core, nullptr);
        qorl::testing::expect_null([&] { return create(core); }, EINVAL);
    }
    qorl::testing::expect_null([&] { return create(nullptr); }, EINVAL);
    destroy(nullptr);
}

// No driver on no core (EINVAL); destroying none does nothing.
template <typename Driver>
void expect_none_without_core(Driver* (*create)(qorl_hw_core*), void (*destroy)(Driver*)) {
    qorl::testing::expect_null([&] { return create(nullptr); }, EINVAL);
    destroy(nullptr);
}

// A driver is made on a core of the kinds and versions its rows accept only,
// and on no core never; check(driver, row) looks at one that was made.
struct creation_row {
    uint16_t hardware_id;
    unsigned major;
    unsigned minor;
    bool accepted;
};

template <typename Driver>
void expect_made_as_rows_say(
    Driver* (*create)(qorl_hw_core*), void (*destroy)(Driver*),
    std::initializer_list<creation_row> rows,
    const std::function<void(std::type_identity_t<Driver>*, const creation_row&)>& check = {}) {
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.hardware_id << " " << r.major << "." << r.minor);
        std::function<void(Driver*)> check_row;
        if (check) {
            check_row = [&](Driver* driver) { check(driver, r); };
        }
        expect_created(create, destroy, {"core", r.hardware_id, r.major, r.minor}, r.accepted,
                       check_row);
    }
    expect_none_without_core(create, destroy);
}

// ---- A driver of one standard stack core, checked register by register ----

// The block of the fields outside the core's paged blocks.
constexpr int stack_fields = -1;

// A value whose low bits differ from field to field.
constexpr uint64_t pattern = 0x9e3779b97f4a7c15;

inline uint64_t mask(unsigned width) {
    return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
}

// A getter of a driver, its value widened to 64 bits.
template <typename Driver>
using getter = std::function<int(Driver*, uint64_t*)>;

template <typename Driver, typename T>
getter<Driver> get(int (*accessor)(Driver*, T*)) {
    return [accessor](Driver* driver, uint64_t* out) {
        T value{};
        int result = accessor(driver, &value);
        *out = static_cast<uint64_t>(value);
        return result;
    };
}

// A setter of a driver, the value given in 64 bits and handed on in the
// setter's own type (a too-wide value of a test is one that type holds).
template <typename Driver>
using setter = std::function<int(Driver*, uint64_t)>;

template <typename Driver, typename T>
setter<Driver> set(int (*accessor)(Driver*, T)) {
    return [accessor](Driver* driver, uint64_t value) {
        return accessor(driver, static_cast<T>(value));
    };
}

template <typename Driver>
struct getter_row {
    const char* name;
    getter<Driver> read;
    qorl_hw_register_description where;
    int block;
};

template <typename Driver, typename T>
getter_row<Driver> getter_row_of(const char* name, int (*accessor)(Driver*, T*),
                                 qorl_hw_register_description where, int block) {
    return {name, get(accessor), where, block};
}

// The default card's first core of a kind with its driver, and its registers
// reached behind the driver's back: the fields outside the paged blocks
// (block stack_fields) or those of the page a test uses in a block.
template <typename Driver>
class stack_driver_test : public qorl::testing::sim_test {
  protected:
    using create_function = Driver* (*)(qorl_hw_core*);
    using destroy_function = void (*)(Driver*);
    using field = qorl_hw_register_description;

    // A paged block: the page its tests use and the driver's selection.
    struct paged_block {
        uint16_t page;
        int (*select)(Driver*, uint16_t);
    };

    // blocks[i] is block i.
    stack_driver_test(uint16_t hardware_id, create_function create, destroy_function destroy,
                      std::vector<paged_block> blocks = {})
        : hardware_id_(hardware_id),
          create_(create),
          destroy_(destroy),
          blocks_(std::move(blocks)) {}

    void SetUp() override {
        core_ = card_.find(hardware_id_);
        ASSERT_NE(core_, nullptr);
        sim_core_ = qorl_sim_core_of(core_);
        ASSERT_NE(sim_core_, nullptr);
        driver_ = create_(core_);
        ASSERT_NE(driver_, nullptr);
    }
    void TearDown() override {
        qorl_sim_trace_stop();
        destroy_(driver_);
    }

    // The page other than 0 that a test uses in a block, so that a missing
    // selection shows.
    virtual uint16_t page_of(int block) const { return blocks_.at(block).page; }
    // Brings that page of a block into view (nothing for stack_fields).
    virtual void select(int block) {
        if (block >= 0 && static_cast<size_t>(block) < blocks_.size()) {
            ASSERT_EQ(blocks_[block].select(driver_, blocks_[block].page), 0);
        }
    }
    // The block a test's fields lie in, where a core keeps them elsewhere.
    virtual int block_of(int which) const { return which; }

    // ---- Checks of one field, the rows' shared steps ----

    // A getter reads its field whole, and fails with the read.
    void expect_reads_whole(const getter<Driver>& read, const qorl_hw_register_description& where,
                            int which) {
        const uint64_t expected = pattern & mask(where.width);
        poke(block_of(which), where, expected);
        select(which);
        uint64_t value = 0;
        EXPECT_EQ(read(driver_, &value), 0);
        EXPECT_EQ(value, expected);

        fail_next_read(where);
        errno = 0;
        EXPECT_EQ(read(driver_, &value), -1);
        EXPECT_EQ(errno, EIO);
    }

    // A count is answered directly: reset first, 0 after a failed read, then
    // reset again.
    void expect_count(uint16_t (*count)(Driver*), const qorl_hw_register_description& where,
                      uint16_t reset) {
        EXPECT_EQ(count(driver_), reset);
        fail_next_read(where);
        EXPECT_EQ(count(driver_), 0);
        EXPECT_EQ(count(driver_), reset);
    }

    // A query of one bit of the stack fields, with its sense: the whole byte
    // is written, so that a neighbouring bit read by mistake shows.
    void expect_bit_read(bool (*ask)(Driver*), const qorl_hw_register_description& where,
                         bool when_set, bool on_failure) {
        const qorl_hw_register_description byte{where.address, 0, 8};
        const uint64_t bit = uint64_t{1} << where.low;
        poke(stack_fields, byte, bit);
        EXPECT_EQ(ask(driver_), when_set);
        poke(stack_fields, byte, 0xff & ~bit);
        EXPECT_EQ(ask(driver_), !when_set);
        fail_next_read(where);
        EXPECT_EQ(ask(driver_), on_failure);
    }

    // Address and netmask of an interface page go to their two registers
    // (0x030, 0x034), in that order, and read back. The trace runs.
    void expect_address_and_netmask(int (*set)(Driver*, uint32_t, uint32_t),
                                    int (*get)(Driver*, uint32_t*, uint32_t*), int block,
                                    uint32_t address, uint32_t netmask) {
        select(block);
        trace();
        ASSERT_EQ(set(driver_, address, netmask), 0);
        EXPECT_EQ(written(), (std::vector<access>{
                                 write_of(0x030, 0, 32, address),
                                 write_of(0x034, 0, 32, netmask),
                             }));
        uint32_t read_address = 0, read_netmask = 0;
        ASSERT_EQ(get(driver_, &read_address, &read_netmask), 0);
        EXPECT_EQ(read_address, address);
        EXPECT_EQ(read_netmask, netmask);
        EXPECT_EQ(peek(block_of(block), qorl_hw_register_description{0x030, 0, 32}), address);
        EXPECT_EQ(peek(block_of(block), qorl_hw_register_description{0x034, 0, 32}), netmask);
    }

    // A page selection reaches the first and the last page and is refused
    // (ERANGE) at the page count and beyond.
    void expect_selection_within_count(int (*select_page)(Driver*, uint16_t),
                                       uint16_t (*count_pages)(Driver*)) {
        const uint16_t count = count_pages(driver_);
        ASSERT_GT(count, 0);
        EXPECT_EQ(select_page(driver_, 0), 0);
        EXPECT_EQ(select_page(driver_, count - 1), 0);
        errno = 0;
        EXPECT_LT(select_page(driver_, count), 0);
        EXPECT_EQ(errno, ERANGE);
        EXPECT_LT(select_page(driver_, 0xffff), 0);
    }

    // A setter writes the widest value in one write, and refuses a wider one
    // (when its argument can hold one) with nothing written. The trace runs.
    void expect_writes_widest(const setter<Driver>& write,
                              const qorl_hw_register_description& where, int which, uint64_t widest,
                              std::optional<uint64_t> too_wide) {
        select(which);
        poke(block_of(which), where, 0);
        trace();
        EXPECT_EQ(write(driver_, widest), 0);
        EXPECT_EQ(peek(block_of(which), where), widest);
        EXPECT_EQ(written(), (std::vector<access>{
                                 write_of(where.address, where.low, where.width, widest),
                             }));
        if (too_wide) {
            poke(block_of(which), where, 1);
            errno = 0;
            EXPECT_EQ(write(driver_, *too_wide), -1);
            EXPECT_EQ(errno, ERANGE);
            EXPECT_EQ(peek(block_of(which), where), 1u);
            EXPECT_TRUE(written().empty());
        }
    }

    // ---- Tables of such checks, a row a field ----

    // The check of each row, under the row's name.
    template <typename Row, typename Check>
    static void each_row(std::initializer_list<Row> rows, Check check) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            check(r);
        }
    }

    using getter_row = stack_driver::getter_row<Driver>;
    void expect_getters(std::initializer_list<getter_row> rows) {
        each_row(rows, [&](const getter_row& r) { expect_reads_whole(r.read, r.where, r.block); });
    }

    struct count_row {
        const char* name;
        uint16_t (*count)(Driver*);
        field where;
        uint16_t reset;
    };
    void expect_counts(std::initializer_list<count_row> rows) {
        each_row(rows, [&](const count_row& r) { expect_count(r.count, r.where, r.reset); });
    }

    struct bit_row {
        const char* name;
        bool (*ask)(Driver*);
        field where;
        bool when_set;
        bool on_failure;
    };
    void expect_bits(std::initializer_list<bit_row> rows) {
        each_row(rows, [&](const bit_row& r) {
            expect_bit_read(r.ask, r.where, r.when_set, r.on_failure);
        });
    }

    struct selection_row {
        const char* name;
        int (*select)(Driver*, uint16_t);
        uint16_t (*count)(Driver*);
    };
    void expect_selections(std::initializer_list<selection_row> rows) {
        each_row(rows,
                 [&](const selection_row& r) { expect_selection_within_count(r.select, r.count); });
    }

    // A setter also fails with a failed write.
    struct setter_row {
        const char* name;
        setter<Driver> write;
        field where;
        int block;
        uint64_t widest;
        std::optional<uint64_t> too_wide;  // when the argument type can hold one
    };
    void expect_setters(std::initializer_list<setter_row> rows) {
        qorl_sim_trace_start();
        each_row(rows, [&](const setter_row& r) {
            expect_writes_widest(r.write, r.where, r.block, r.widest, r.too_wide);
            fail_next_write(r.where);
            errno = 0;
            EXPECT_EQ(r.write(driver_, 1), -1);
            EXPECT_EQ(errno, EIO);
        });
    }

    // A switch of one bit of the stack fields: enabled is the bit's value
    // when on (0 for a disable flag). Where the driver has a query, it reads
    // the switch back and answers on_failure when the read fails.
    struct switch_row {
        const char* name;
        int (*enable)(Driver*);
        int (*disable)(Driver*);
        field where;
        uint64_t enabled;
        bool (*query)(Driver*) = nullptr;
        bool on_failure = false;
    };
    void expect_switches(std::initializer_list<switch_row> rows) {
        qorl_sim_trace_start();
        each_row(rows, [&](const switch_row& r) {
            trace();
            EXPECT_EQ(r.disable(driver_), 0);
            EXPECT_EQ(peek(stack_fields, r.where), 1 - r.enabled);
            if (r.query) {
                EXPECT_FALSE(r.query(driver_));
            }
            EXPECT_EQ(r.enable(driver_), 0);
            EXPECT_EQ(peek(stack_fields, r.where), r.enabled);
            if (r.query) {
                EXPECT_TRUE(r.query(driver_));
            }
            EXPECT_EQ(written(), (std::vector<access>{
                                     write_of(r.where.address, r.where.low, 1, 1 - r.enabled),
                                     write_of(r.where.address, r.where.low, 1, r.enabled),
                                 }));
            if (r.query) {
                fail_next_read(r.where);
                EXPECT_EQ(r.query(driver_), r.on_failure);
            }
            for (auto* change : {r.disable, r.enable}) {
                fail_next_write(r.where);
                errno = 0;
                EXPECT_EQ(change(driver_), -1);
                EXPECT_EQ(errno, EIO);
            }
        });
    }

    void poke(int block, const qorl_hw_register_description& where, uint64_t value) {
        if (block == stack_fields) {
            ASSERT_EQ(qorl_sim_poke(sim_core_, &where, value), 0);
        } else {
            ASSERT_EQ(qorl_sim_poke_page(sim_core_, block, page_of(block), &where, value), 0);
        }
    }
    uint64_t peek(int block, const qorl_hw_register_description& where) {
        uint64_t value = 0;
        if (block == stack_fields) {
            EXPECT_EQ(qorl_sim_peek(sim_core_, &where, &value), 0);
        } else {
            EXPECT_EQ(qorl_sim_peek_page(sim_core_, block, page_of(block), &where, &value), 0);
        }
        return value;
    }
    void add_fault(int kind, const qorl_hw_register_description& where, uint64_t value, int count) {
        auto fault = fault_of(kind, where, value, EIO, count);
        ASSERT_EQ(qorl_sim_fault_add(sim_core_, &fault), 0);
    }
    void fail_next_read(const qorl_hw_register_description& where) {
        add_fault(QORL_SIM_FAULT_READ, where, 0, 1);
    }
    void fail_next_write(const qorl_hw_register_description& where) {
        add_fault(QORL_SIM_FAULT_WRITE, where, 0, 1);
    }
    // After every write the field reads value: a command or apply bit that
    // clears at once, or a forced result.
    void hold(const qorl_hw_register_description& where, uint64_t value) {
        add_fault(QORL_SIM_FAULT_HOLD_FIELD, where, value, -1);
    }
    std::vector<access> trace() { return take_trace(qorl_sim_core_id(sim_core_)); }
    std::vector<access> written() { return writes(trace()); }

    card card_;
    qorl_hw_core* core_ = nullptr;
    qorl_sim_core* sim_core_ = nullptr;
    Driver* driver_ = nullptr;

  private:
    uint16_t hardware_id_;
    create_function create_;
    destroy_function destroy_;
    std::vector<paged_block> blocks_;
};

}  // namespace qorl::testing::stack_driver

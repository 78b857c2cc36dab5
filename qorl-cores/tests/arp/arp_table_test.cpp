// The ARP table on every stack kind that has one.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "qorl/cores_c/arp.h"
#include "qorl/testing/testing.h"
#include "stacks.h"

namespace arp_test {
namespace {

// Runs the library's ARP table calls against a simulated card and checks results, errno, log
// records, register traces and the lock of the core that holds the table. SetUp opens a card,
// finds the stack and the core with its table, and creates the handle; this happens for each test
// and each stack kind listed at the end. Tests place entries and faults in the simulator through
// table_core_, then act through arp_ and read back with entries() and find(). Both helpers go
// through the library as well, so a fault still in place changes what they return. Trace checks
// start the trace, make the calls, take the records and then stop it.
class arp_table : public ::testing::TestWithParam<arp_stack> {
  protected:
    void SetUp() override {
        card_ = std::make_unique<card>();
        stack_ = card_->find(GetParam().stack_id);
        ASSERT_NE(stack_, nullptr);
        // On ULL stacks the table sits in a sub-core, so seeds, faults, lock checks and trace
        // filters must target that core and not the stack. The handle is created from the stack
        // core in both cases.
        table_core_ = GetParam().ull ? card_->find(arp_sub_core, stack_) : stack_;
        ASSERT_NE(table_core_, nullptr);
        arp_ = qorl_arp_create(stack_);
        ASSERT_NE(arp_, nullptr) << std::strerror(errno);
    }
    void TearDown() override {
        // The handle goes before the card it was created on. arp_ may be null here, after a failed
        // SetUp for instance, and destroy accepts that.
        qorl_arp_destroy(arp_);
        card_.reset();
    }

    // Writes an entry into a chosen position without the library's add. This is how a test gets
    // states that add refuses to make, such as one address at several positions.
    void seed(int index, const char* address, const char* hardware, const char* kind = "static") {
        control(table_core_,
                "arp-seed " + std::to_string(index) + " " + address + " " + hardware + " " + kind);
    }

    // The bit offset is fixed at 0, so a field is chosen by its byte address and width alone. With
    // the final -1 the fault outlasts a single call: tests provoke several failures with one fault
    // and end it with clear_faults().
    void add_fault(int kind, uint64_t address, uint8_t width, uint64_t value, int error) {
        qorl_sim_fault fault{kind, {address, 0, width}, value, error, -1};
        ASSERT_EQ(qorl_sim_fault_add(qorl_sim_core_of(table_core_), &fault), 0);
    }
    void clear_faults() { ASSERT_EQ(qorl_sim_fault_clear(qorl_sim_core_of(table_core_)), 0); }

    // The table as the library reads it, position by position.
    std::vector<std::string> entries() {
        std::vector<std::string> result;
        // A size that cannot be read counts as 0 here and gives an empty list, so clear faults
        // before trusting an empty result.
        for (uint32_t i = 0; i < qorl_arp_table_get_max_entry(arp_); ++i) {
            qorl_ipv4_address address{};
            qorl_mac_address hardware{};
            if (qorl_arp_table_get_entry(arp_, static_cast<uint16_t>(i), &address, &hardware) ==
                0) {
                result.push_back(std::to_string(i) + " " + text(address) + " " + text(hardware));
            } else {
                // EBUSY is how get_entry reports an empty position, so such positions are left out
                // of the list. Another errno fails the test, but the scan goes on.
                EXPECT_EQ(errno, EBUSY) << "position " << i;
            }
        }
        return result;
    }

    // The lock of the core holding the table is free.
    void expect_unlocked() {
        // A successful try-lock takes the lock, so it has to be given back before the next table
        // call.
        EXPECT_EQ(qorl_hw_core_try_lock(table_core_), 0);
        qorl_hw_core_unlock(table_core_);
    }

    // Folds result and errno into one string, so that one comparison covers both outcomes: the MAC
    // as text, or "error " followed by the errno message.
    std::string find(const char* address) {
        qorl_mac_address found{};
        const qorl_ipv4_address wanted = ip(address);
        if (qorl_arp_table_find_mac(arp_, &wanted, &found) != 0) {
            return std::string("error ") + std::strerror(errno);
        }
        return text(found);
    }

    // Declared first and therefore destroyed last, after the card that runs on it.
    qorl::testing::sim_environment sim_;
    std::unique_ptr<card> card_;
    qorl_hw_core* stack_ = nullptr;
    qorl_hw_core* table_core_ = nullptr;
    qorl_arp* arp_ = nullptr;
};

TEST_P(arp_table, entry_added_by_one_process_is_read_by_another) {
    // The child works on a card of its own opening, then the parent looks.
    qorl_arp_destroy(arp_);
    // TearDown destroys arp_ again if an ASSERT below leaves the test before SetUp has made a new
    // handle, so the old pointer must not stay.
    arp_ = nullptr;
    card_.reset();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 1;
        qorl_sim_reload();
        {
            // The inner scope closes the card before _exit, which runs no destructors.
            card c;
            qorl_arp* arp = qorl_arp_create(c.find(GetParam().stack_id));
            const qorl_ipv4_address address = ip("10.0.0.1");
            const qorl_mac_address hardware = mac("00:1b:2c:3d:4e:5f");
            if (arp != nullptr && qorl_arp_table_add_entry(arp, &address, &hardware) == 0) {
                status = 0;
            }
            qorl_arp_destroy(arp);
        }
        // Ends the child here, so that it neither returns into the test runner nor runs the
        // parent's exit handlers. The status stays 1 unless both the create and the add succeeded.
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Repeats the fixture's opening steps, so the entry is read through a card and a handle made
    // after the child has ended.
    SetUp();
    EXPECT_EQ(find("10.0.0.1"), "00:1b:2c:3d:4e:5f");
    const std::vector<std::string> table = entries();
    ASSERT_EQ(table.size(), 1u);
    // Which free position add picks is left open. The leading space anchors the match at the start
    // of the address.
    EXPECT_NE(table[0].find(" 10.0.0.1 00:1b:2c:3d:4e:5f"), std::string::npos) << table[0];
}

TEST_P(arp_table, second_add_of_an_address_is_refused_without_a_command) {
    const qorl_ipv4_address address = ip("192.168.1.20");
    const qorl_mac_address first = mac("02:00:00:00:00:01");
    const qorl_mac_address second = mac("02:00:00:00:00:02");
    ASSERT_EQ(qorl_arp_table_add_entry(arp_, &address, &first), 0);

    log_capture logs;
    qorl_sim_trace_start();
    errno = 0;
    EXPECT_EQ(qorl_arp_table_add_entry(arp_, &address, &second), -1);
    EXPECT_EQ(errno, EEXIST);
    const std::vector<access> trace = take_trace();
    qorl_sim_trace_stop();

    // Fatal on purpose: front() below needs at least one record.
    ASSERT_EQ(log_capture::count("IP address is already in ARP table"), 1u);
    EXPECT_EQ(log_capture::records().front().level, 1);
    for (const access& a : trace) {
        // Only read commands (2) may have been written.
        if (a.kind == 'W' && a.address == GetParam().command) {
            EXPECT_EQ(a.value, 2u);
        }
    }
    EXPECT_EQ(find("192.168.1.20"), "02:00:00:00:00:01");
    expect_unlocked();
}

TEST_P(arp_table, find_answers_the_lowest_of_duplicates_and_warns_once) {
    seed(1, "10.1.1.1", "02:00:00:00:00:0a");
    seed(3, "10.1.1.1", "02:00:00:00:00:0b");
    seed(4, "10.1.1.1", "02:00:00:00:00:0d");
    seed(5, "10.1.1.2", "02:00:00:00:00:0c");

    struct {
        const char* address;
        std::string answer;
        size_t warnings;
    } const cases[] = {
        {"10.1.1.1", "02:00:00:00:00:0a", 1},
        {"10.1.1.2", "02:00:00:00:00:0c", 0},
        {"10.1.1.3", "error " + std::string(std::strerror(ESRCH)), 0},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the warning of the first lookup out of the counts that
        // follow.
        log_capture logs;
        EXPECT_EQ(find(c.address), c.answer) << c.address;
        EXPECT_EQ(log_capture::count("More than one MAC address associated with an IPv4 Address"),
                  c.warnings)
            << c.address;
    }

    // An absent address clears the caller's MAC.
    qorl_mac_address found = mac("ff:ff:ff:ff:ff:ff");
    const qorl_ipv4_address absent = ip("10.1.1.3");
    EXPECT_EQ(qorl_arp_table_find_mac(arp_, &absent, &found), -1);
    EXPECT_EQ(text(found), "00:00:00:00:00:00");
}

// The same address is deleted twice, then one that was never there. The first call removes
// positions 0, 2 and 5. The other two find nothing and still return 0, so deleting an absent
// address counts as success and sends no delete command.
TEST_P(arp_table, delete_issues_one_command_per_matching_entry) {
    seed(0, "10.2.0.1", "02:00:00:00:00:01");
    seed(2, "10.2.0.1", "02:00:00:00:00:02");
    seed(3, "10.2.0.9", "02:00:00:00:00:09");
    seed(5, "10.2.0.1", "02:00:00:00:00:03");

    const std::string id = core_id(table_core_);
    for (const char* address : {"10.2.0.1", "10.2.0.1", "10.2.0.7"}) {
        // Looked up before the trace starts, so that its register accesses stay out of the
        // records. rfind from position 0 tests for the prefix only.
        const bool present = find(address).rfind("error", 0) != 0;
        qorl_sim_trace_start();
        const qorl_ipv4_address target = ip(address);
        EXPECT_EQ(qorl_arp_table_delete_entry(arp_, &target), 0) << std::strerror(errno);
        const std::vector<access> trace = take_trace();
        qorl_sim_trace_stop();

        // The MAC parameter that follows each delete command, in order.
        std::vector<uint64_t> deleted;
        // Command code 1 arms the flag, and the next write to the MAC register is recorded and
        // disarms it. Another command code in between disarms it too, so a MAC written for a
        // different command is not counted. The pairing relies on the command being written before
        // its MAC.
        bool deleting = false;
        for (const access& a : trace) {
            if (a.kind != 'W' || a.core != id) {
                continue;
            }
            if (a.address == GetParam().command) {
                deleting = a.value == 1;
            } else if (deleting && a.address == GetParam().mac) {
                deleted.push_back(a.value);
                deleting = false;
            }
        }
        if (present) {
            // The register holds the MAC as one 48-bit number: 02:00:00:00:00:01 is
            // 0x020000000001. The order 01, 02, 03 follows positions 0, 2 and 5.
            EXPECT_EQ(deleted,
                      (std::vector<uint64_t>{0x020000000001, 0x020000000002, 0x020000000003}))
                << address;
        } else {
            EXPECT_TRUE(deleted.empty()) << address;
        }
    }
    // The survivor keeps position 3: a delete leaves holes and does not move later entries down.
    EXPECT_EQ(entries(), (std::vector<std::string>{"3 10.2.0.9 02:00:00:00:00:09"}));
}

TEST_P(arp_table, forced_error_bit_gives_ebusy_and_releases_the_lock) {
    // Holding the error bit at 1 makes the core appear to refuse each table command, whatever the
    // table contains.
    add_fault(QORL_SIM_FAULT_HOLD_FIELD, GetParam().error, 1, 1, 0);
    const qorl_ipv4_address address = ip("10.3.0.1");
    const qorl_mac_address hardware = mac("02:00:00:00:03:01");
    qorl_ipv4_address read_address{};
    qorl_mac_address read_hardware{};

    qorl_sim_trace_start();
    errno = 0;
    EXPECT_EQ(qorl_arp_table_add_entry(arp_, &address, &hardware), -1);
    EXPECT_EQ(errno, EBUSY);
    errno = 0;
    EXPECT_EQ(qorl_arp_table_get_entry(arp_, 0, &read_address, &read_hardware), -1);
    EXPECT_EQ(errno, EBUSY);
    errno = 0;
    EXPECT_EQ(qorl_arp_table_flush_dynamic_entries(arp_), -1);
    EXPECT_EQ(errno, EBUSY);
    const std::vector<access> trace = take_trace();
    qorl_sim_trace_stop();

    // Each call locks once and unlocks once.
    const std::string id = core_id(table_core_);
    // One L and U pair for the whole add means that its duplicate scan and its add command share
    // one lock, so no other holder can insert the same address between them. A lock per position
    // would lengthen the string, and a missed release would put two L side by side.
    std::string locks;
    for (const access& a : trace) {
        if ((a.kind == 'L' || a.kind == 'U') && a.core == id) {
            locks += a.kind;
        }
    }
    EXPECT_EQ(locks, "LULULU");
    expect_unlocked();
}

// A read that fails for another reason than an empty position must not be
// taken for one: the add would create a duplicate, the delete report success.
TEST_P(arp_table, failed_reads_stop_the_table_operations) {
    // The time-out row injects no errno. With the start bit held at 1 the command never appears
    // finished, and the library reports ETIMEDOUT by itself.
    struct {
        const char* name;
        int kind;
        uint64_t address;
        uint64_t value;
        int error;  // injected
        int expected;
    } const faults[] = {
        {"read error", QORL_SIM_FAULT_READ, GetParam().error, 0, EIO, EIO},
        {"time-out", QORL_SIM_FAULT_HOLD_FIELD, GetParam().start, 1, 0, ETIMEDOUT},
        // The errno of the core's refusal, but from a read that failed.
        {"busy read", QORL_SIM_FAULT_READ, GetParam().error, 0, EBUSY, EBUSY},
    };
    seed(1, "10.4.0.1", "02:00:00:00:04:01");
    const qorl_ipv4_address address = ip("10.4.0.1");
    const qorl_mac_address other = mac("02:00:00:00:04:02");
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        add_fault(f.kind, f.address, 1, f.value, f.error);
        errno = 0;
        EXPECT_EQ(qorl_arp_table_add_entry(arp_, &address, &other), -1);
        EXPECT_EQ(errno, f.expected);
        errno = 0;
        EXPECT_EQ(qorl_arp_table_delete_entry(arp_, &address), -1);
        EXPECT_EQ(errno, f.expected);
        EXPECT_EQ(find("10.4.0.1"), "error " + std::string(std::strerror(f.expected)));
        // The fault must go before entries(), which accepts EBUSY alone as a reason for a missing
        // position and would fail the test on EIO or ETIMEDOUT.
        clear_faults();
        expect_unlocked();
        EXPECT_EQ(entries(), (std::vector<std::string>{"1 10.4.0.1 02:00:00:00:04:01"}));
    }
}

// An empty position is the core's answer; a read that failed is none, also
// when it failed with EBUSY, the errno of that answer.
TEST_P(arp_table, read_position_tells_an_empty_position_from_a_failed_read) {
    seed(1, "10.6.0.1", "02:00:00:00:06:01");
    qorl_ipv4_address address{};
    qorl_mac_address hardware{};
    // Starts as true, so the first call has to write false for the empty position; leaving the
    // flag alone would not pass.
    bool used = true;
    EXPECT_EQ(qorl_arp_table_read_position(arp_, 0, &used, &address, &hardware), 0);
    EXPECT_FALSE(used);
    EXPECT_EQ(qorl_arp_table_read_position(arp_, 1, &used, &address, &hardware), 0);
    EXPECT_TRUE(used);
    EXPECT_EQ(text(address), "10.6.0.1");
    EXPECT_EQ(text(hardware), "02:00:00:00:06:01");

    // Each row breaks a different step of one position read, with the same errno. The lock fault
    // concerns no register, so its address is 0.
    struct {
        const char* name;
        int kind;
        uint64_t address;
    } const faults[] = {
        {"lock", QORL_SIM_FAULT_LOCK, 0},
        {"command write", QORL_SIM_FAULT_WRITE, GetParam().start},
        {"error bit read", QORL_SIM_FAULT_READ, GetParam().error},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        add_fault(f.kind, f.address, 1, 0, EBUSY);
        // Position 0 is empty and position 1 is used. Both must give -1 here, where an unhindered
        // read returns 0 and tells them apart through the flag.
        for (uint16_t index : {0, 1}) {
            used = true;
            errno = 0;
            EXPECT_EQ(qorl_arp_table_read_position(arp_, index, &used, &address, &hardware), -1);
            EXPECT_EQ(errno, EBUSY);
        }
        clear_faults();
        expect_unlocked();
    }
    errno = 0;
    // Without the flag a caller could not tell an empty position from a used one, so a null
    // pointer is refused even though position 1 holds an entry.
    EXPECT_EQ(qorl_arp_table_read_position(arp_, 1, nullptr, &address, &hardware), -1);
    EXPECT_EQ(errno, EINVAL);
}

// The table size is read at the start of every scan: a failed read is no
// empty table. Add must not skip its duplicate check, delete must not report
// success, find must not answer "absent".
TEST_P(arp_table, a_failed_size_read_fails_the_table_operations) {
    seed(1, "10.4.0.1", "02:00:00:00:04:01");
    const qorl_ipv4_address address = ip("10.4.0.1");
    const qorl_mac_address other = mac("02:00:00:00:04:02");
    // Covers the whole 16-bit size register and nothing else, so the table commands themselves
    // would still work if one were started.
    add_fault(QORL_SIM_FAULT_READ, GetParam().table_size, 16, 0, EIO);
    qorl_sim_trace_start();
    errno = 0;
    EXPECT_EQ(qorl_arp_table_add_entry(arp_, &address, &other), -1);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(qorl_arp_table_delete_entry(arp_, &address), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(find("10.4.0.1"), "error " + std::string(std::strerror(EIO)));
    // The query form still answers 0.
    EXPECT_EQ(qorl_arp_table_get_max_entry(arp_), 0);
    for (const access& record : take_trace()) {
        EXPECT_FALSE(record.kind == 'W' && record.address == GetParam().start)
            << "a table command was started";
    }
    qorl_sim_trace_stop();
    clear_faults();
    expect_unlocked();
    EXPECT_EQ(entries(), (std::vector<std::string>{"1 10.4.0.1 02:00:00:00:04:01"}));
}

TEST_P(arp_table, flush_removes_only_dynamic_entries) {
    seed(0, "10.5.0.1", "02:00:00:00:05:01", "static");
    seed(1, "10.5.0.2", "02:00:00:00:05:02", "dynamic");
    seed(2, "10.5.0.3", "02:00:00:00:05:03", "dynamic");
    // One static and two dynamic entries go in, and the static one must remain at its position.
    EXPECT_EQ(qorl_arp_table_flush_dynamic_entries(arp_), 0) << std::strerror(errno);
    EXPECT_EQ(entries(), (std::vector<std::string>{"0 10.5.0.1 02:00:00:00:05:01"}));
}

TEST_P(arp_table, successful_calls_leave_errno_as_it_was) {
    const qorl_ipv4_address address = ip("10.6.0.1");
    const qorl_mac_address hardware = mac("02:00:00:00:06:01");
    qorl_mac_address found{};
    qorl_ipv4_address read_address{};
    seed(4, "10.6.0.2", "02:00:00:00:06:02");

    // EDOM is a marker that no table call here is expected to set. These calls meet empty
    // positions on their way, and the EBUSY that stands for one must not reach a caller whose call
    // succeeded. Seeding comes first, so that it cannot disturb the marker.
    errno = EDOM;
    EXPECT_EQ(qorl_arp_table_add_entry(arp_, &address, &hardware), 0);
    EXPECT_EQ(qorl_arp_table_find_mac(arp_, &address, &found), 0);
    EXPECT_EQ(qorl_arp_table_get_entry(arp_, 4, &read_address, &found), 0);
    EXPECT_EQ(qorl_arp_table_delete_entry(arp_, &address), 0);
    EXPECT_EQ(qorl_arp_table_flush_dynamic_entries(arp_), 0);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(text(read_address), "10.6.0.2");
    // found is written twice, by find_mac for the added address and then by get_entry for position
    // 4; the later value is the one checked.
    EXPECT_EQ(text(found), "02:00:00:00:06:02");
}

TEST_P(arp_table, dynamic_lifetime_round_trips) {
    uint16_t seconds = 0;
    // Both ends of the 16-bit range are valid lifetimes: neither 0 nor 65535 is refused or
    // changed.
    for (uint16_t value : {uint16_t{0}, uint16_t{600}, uint16_t{65535}}) {
        EXPECT_EQ(qorl_arp_table_set_dynamic_lifetime(arp_, value), 0);
        EXPECT_EQ(qorl_arp_table_get_dynamic_lifetime(arp_, &seconds), 0);
        EXPECT_EQ(seconds, value);
    }
    EXPECT_GT(qorl_arp_table_get_max_entry(arp_), 0);
}

// The standard UDP stack is left out because it has no table; its refusals are tested with the
// stacks that lack parts.
INSTANTIATE_TEST_SUITE_P(stacks, arp_table,
                         ::testing::Values(tcp_ull_arp, udp_ull_arp, tcp_std_arp),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace arp_test

// Accesses of cores whose models do not reach each other run side by side;
// the cores a model reaches wait for each other, in every process, and a
// holder that dies leaves nothing locked.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "card.h"
#include "qorl/testing/testing.h"
#include "sim/model.h"
#include "tcp_card.h"
#include "udp_card.h"

namespace qorl::sim::testing {
namespace {

constexpr uint16_t blocker_id = 4260;        // reaches no other core
constexpr uint16_t counter_id = 4261;        // counts in the first counter core of the card
constexpr uint16_t overreach_id = 4262;      // touches a counter core it does not declare
constexpr uint16_t anywhere_id = 4263;       // declares nothing: may touch any core
constexpr uint16_t unsaid_answer_id = 4264;  // answers reads it says it does not

constexpr qorl_hw_register_description count_field{0x0, 0, 32};

// Shared by every process forked from the test: whether a blocker is inside
// its hook, and whether it may leave.
struct blocking {
    std::atomic<int> inside;
    std::atomic<int> release;
};
blocking* shared_flags() {
    static auto* flags = static_cast<blocking*>(
        mmap(nullptr, sizeof(blocking), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    return flags;
}

// "block": stays in the hook, its core's group locked, until released (at
// most 20 s).
class blocker_model : public model {
  public:
    std::vector<qorl_hw_register_description> fields(const core_config&) const override {
        return {count_field};
    }
    std::vector<reach> reaches(const core_config&) const override { return {}; }
    std::vector<control_request> requests(const core_config&) const override {
        return {{"block",
                 {},
                 [](core_context&, const request_words&) -> request_reply {
                     blocking* flags = shared_flags();
                     flags->inside.fetch_add(1);
                     auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                     while (flags->release.load() == 0 &&
                            std::chrono::steady_clock::now() < until) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     }
                     flags->inside.fetch_sub(1);
                     return "released";
                 },
                 "waits inside the group lock until released"}};
    }
};

// The first counter core of the card: where every counter core counts.
core_context* first_counter(core_context& core) {
    auto all = core.cores_of_kind(counter_id);
    return all.empty() ? nullptr : all.front();
}

// Each write counts one in the first counter core's area, a read, a yield and
// a write apart: counts are lost unless writes to all counter cores wait
// for each other.
class counter_model : public model {
  public:
    size_t area_size(const core_config&) const override { return sizeof(uint64_t); }
    std::vector<qorl_hw_register_description> fields(const core_config&) const override {
        return {count_field};
    }
    std::vector<reach> reaches(const core_config&) const override {
        return {{reach_scope::card, {counter_id}}};
    }
    void on_write(core_context& core, const qorl_hw_register_description&, uint64_t) override {
        auto* count = first_counter(core)->area_as<uint64_t>();
        uint64_t seen = *count;
        sched_yield();
        *count = seen + 1;
    }
    bool answers_reads() const override { return true; }
    std::optional<uint64_t> on_read(core_context& core,
                                    const qorl_hw_register_description&) override {
        return *first_counter(core)->area_as<uint64_t>();
    }
};

// Reads the first counter core without declaring it.
class overreach_model : public model {
  public:
    std::vector<qorl_hw_register_description> fields(const core_config&) const override {
        return {count_field};
    }
    std::vector<reach> reaches(const core_config&) const override { return {}; }
    bool answers_reads() const override { return true; }
    std::optional<uint64_t> on_read(core_context& core,
                                    const qorl_hw_register_description&) override {
        return *first_counter(core)->area_as<uint64_t>();
    }
};

// Answers its reads without saying so: its core would be read with no lock.
class unsaid_answer_model : public model {
  public:
    std::vector<qorl_hw_register_description> fields(const core_config&) const override {
        return {count_field};
    }
    std::vector<reach> reaches(const core_config&) const override { return {}; }
    std::optional<uint64_t> on_read(core_context&, const qorl_hw_register_description&) override {
        return 7;
    }
};

class anywhere_model : public model {};

QORL_SIM_MODEL(blocker_id, blocker_model);
QORL_SIM_MODEL(counter_id, counter_model);
QORL_SIM_MODEL(overreach_id, overreach_model);
QORL_SIM_MODEL(anywhere_id, anywhere_model);
QORL_SIM_MODEL(unsaid_answer_id, unsaid_answer_model);

// Under a plain root, a core of each given kind, ids "c0", "c1"...
std::string board_of(const std::vector<int>& kinds) {
    std::string children;
    for (size_t c = 0; c < kinds.size(); ++c) {
        children += std::string(c == 0 ? "" : ",") + R"({"id": "c)" + std::to_string(c) +
                    R"(", "hwid": )" + std::to_string(kinds[c]) + R"(, "base": ")" +
                    std::to_string(0x1000 * (c + 1)) + R"(", "size": "0x100"})";
    }
    return R"({"accelerators": [{"name": "acc", "mmios": [{"size": "0x100000",
        "root": {"hwid": 78, "size": "0x1000", "children": [)" +
           children + "]}}]}]}";
}

// Holds c0's group from another thread, inside its blocker's hook.
class held_blocker {
  public:
    explicit held_blocker(qorl_sim_core* core) {
        shared_flags()->release = 0;
        shared_flags()->inside = 0;
        done_ = std::async(std::launch::async, [core] {
            char reply[32] = {};
            return qorl_sim_model_control(core, "block", reply, sizeof reply);
        });
        while (shared_flags()->inside.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~held_blocker() { release(); }
    void release() {
        shared_flags()->release = 1;
        if (done_.valid()) {
            EXPECT_EQ(done_.get(), 0);
        }
    }

  private:
    std::future<int> done_;
};

// Whether a read of the core finishes within the time while c0's blocker
// holds its group.
bool read_finishes_while_blocked(opened& card, const std::string& id,
                                 std::chrono::seconds patience) {
    held_blocker holder(qorl_sim_find_core("c0"));
    qorl_hw_core* core = card.core(id);
    auto reading = std::async(std::launch::async, [core] {
        uint64_t value = 0;
        return qorl_hw_read(core, &count_field, &value);
    });
    bool finished = reading.wait_for(patience) == std::future_status::ready;
    holder.release();
    EXPECT_EQ(reading.get(), 0);
    return finished;
}

TEST(groups, a_core_waits_only_for_the_cores_its_models_reach) {
    struct row {
        const char* what;
        std::vector<int> kinds;
        bool finishes;
    } rows[] = {
        {"a plain core beside a blocker", {blocker_id, 77}, true},
        {"another blocker", {blocker_id, blocker_id}, true},
        {"a plain core on a card with a model that declares nothing",
         {blocker_id, 77, anywhere_id},
         false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        qorl::testing::sim_environment sim(board_of(r.kinds));
        opened card;
        // A read that must finish may take long on a busy machine; one that
        // must wait is seen waiting for two seconds.
        EXPECT_EQ(
            read_finishes_while_blocked(card, "c1", std::chrono::seconds(r.finishes ? 60 : 2)),
            r.finishes);
    }
}

TEST(groups, writes_to_cores_that_reach_each_other_lose_nothing_across_processes) {
    qorl::testing::sim_environment sim(board_of({counter_id, counter_id, 77}));
    constexpr int processes = 6;
    constexpr int writes = 300;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            qorl_sim_reload();
            opened card;
            qorl_hw_core* core = card.core(p % 2 == 0 ? "c0" : "c1");
            qorl_hw_core* plain = card.core("c2");
            for (int i = 0; i < writes; ++i) {
                if (qorl_hw_write(core, &count_field, 1) != 0 ||
                    qorl_hw_write(plain, &count_field, static_cast<uint64_t>(i)) != 0) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    opened card;
    uint64_t total = 0;
    ASSERT_EQ(qorl_hw_read(card.core("c1"), &count_field, &total), 0);
    EXPECT_EQ(total, uint64_t{processes} * writes);
}

// With strict mode off, a read of the core takes no lock unless the group's
// change count says a holder is at work: the dead holder left it so.
TEST(groups, a_process_killed_inside_a_hook_leaves_its_group_free) {
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict mode on" : "strict mode off");
        qorl::testing::sim_environment sim(board_of({blocker_id, 77}));
        if (!strict) {
            unsetenv("QORL_SIM_STRICT");
            qorl_sim_reload();
        }
        shared_flags()->release = 0;
        shared_flags()->inside = 0;
        pid_t pid = fork();
        if (pid == 0) {
            qorl_sim_reload();
            opened card;
            char reply[32] = {};
            qorl_sim_model_control(qorl_sim_find_core("c0"), "block", reply, sizeof reply);
            _exit(0);
        }
        while (shared_flags()->inside.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        {
            opened card;
            qorl_hw_core* core = card.core("c0");
            auto reading = std::async(std::launch::async, [core] {
                uint64_t value = 1;
                return qorl_hw_read(core, &count_field, &value) == 0 ? value : ~uint64_t{0};
            });
            ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_EQ(reading.get(), 0u);
            auto writing = std::async(std::launch::async,
                                      [core] { return qorl_hw_write(core, &count_field, 7); });
            ASSERT_EQ(writing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_EQ(writing.get(), 0);
            uint64_t value = 0;
            EXPECT_EQ(qorl_hw_read(core, &count_field, &value), 0);
            EXPECT_EQ(value, 7u);
            EXPECT_EQ(qorl_sim_peek(qorl_sim_find_core("c0"), &count_field, &value), 0);
            EXPECT_EQ(value, 7u);
        }
        setenv("QORL_SIM_STRICT", "1", 1);
        qorl_sim_reload();
    }
}

TEST(groups, strict_mode_ends_a_program_whose_model_touches_a_core_beyond_its_reach) {
    qorl::testing::sim_environment sim(board_of({counter_id, overreach_id}));
    EXPECT_DEATH(
        {
            opened card;
            uint64_t value = 0;
            qorl_hw_read(card.core("c1"), &count_field, &value);
        },
        "strict mode: a model touched core c0 beyond the cores its reach declares");
}

TEST(groups, strict_mode_ends_a_program_whose_model_answers_a_read_it_says_it_does_not) {
    qorl::testing::sim_environment sim(board_of({unsaid_answer_id}));
    EXPECT_DEATH(
        {
            opened card;
            uint64_t value = 0;
            qorl_hw_read(card.core("c0"), &count_field, &value);
        },
        "strict mode: a model of core c0 answered a read but says it answers none");
}

int group_of_core(const char* id) {
    qorl_sim_core* core = qorl_sim_find_core(id);
    EXPECT_NE(core, nullptr) << id;
    return core == nullptr ? -1 : qorl_sim_core_group(core);
}

// The TCP stacks reach each other (a connect, a shared listening socket or
// a peer's bytes go from any stack to any), and so do the UDP stacks; but
// neither family reaches the other, nor the board's other cores.
TEST(groups, the_default_boards_tcp_stacks_and_udp_stacks_are_two_groups_apart) {
    qorl::testing::sim_environment sim;
    opened card;
    const int tcp = group_of_core("tcp_ull/506");
    const int udp = group_of_core("udp_ull/523");
    EXPECT_NE(tcp, udp);
    for (const char* id :
         {"tcp_ull", "tcp_ull/503", "tcp_ull/502", "tcp_std", "fix0_tcp", "fix0"}) {
        EXPECT_EQ(group_of_core(id), tcp) << id;
    }
    for (const char* id : {"udp_ull", "udp_ull/503", "udp_ull/502", "udp_std"}) {
        EXPECT_EQ(group_of_core(id), udp) << id;
    }
    for (const char* id : {"hw_top", "flash", "eth_if0", "eth_if0_rx", "tcp_ull/504", "tcp_ull/505",
                           "udp_ull/505", "memory0", "collector0", "i2c"}) {
        EXPECT_NE(group_of_core(id), tcp) << id;
        EXPECT_NE(group_of_core(id), udp) << id;
    }
    EXPECT_EQ(qorl_sim_core_group(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

uint8_t transfer_byte(size_t at) {
    return static_cast<uint8_t>(at * 7 + at / 251);
}

constexpr auto transfer_bound = std::chrono::seconds(60);

// 2 MB from the ULL TCP stack to the STD one listening on (address, port),
// the receiver polled between sends: every byte, in order, then the FIN.
// Whether it all came. On 127.0.0.0/8 both ends are kernel sockets.
bool tcp_transfer(uint32_t address, uint16_t port) {
    opened card;
    tcp_stack server(card, "std");
    tcp_stack client(card, "ull");
    server.configure(0, address, 0x020000000001);
    client.configure(1, client_address, 0x020000000002);
    if (server.listen(3, 0, port) != 0 || client.connect(17, 1, 40000, address, port) != 0 ||
        !server.wait_state_event(3, ev_established) ||
        !client.wait_state_event(17, ev_established)) {
        return false;
    }
    constexpr size_t message = 8000;
    constexpr size_t total = 250 * message;
    size_t received = 0;
    bool in_order = true;
    auto take = [&] {
        server.poll_data(0, [&](uint32_t, const uint8_t* data, size_t size) {
            for (size_t i = 0; i < size; ++i) {
                in_order = in_order && data[i] == transfer_byte(received + i);
            }
            received += size;
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + transfer_bound;
    std::vector<uint8_t> block(message);
    for (size_t sent = 0; sent < total; sent += message) {
        for (size_t i = 0; i < message; ++i) {
            block[i] = transfer_byte(sent + i);
        }
        while (client.send(17, block.data(), block.size()) == EAGAIN) {
            take();
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
        }
    }
    if (client.close(17) != 0) {
        return false;
    }
    while (received < total && std::chrono::steady_clock::now() < deadline) {
        take();
    }
    return received == total && in_order &&
           eventually([&] { return server.state(3) == hw_close_wait; });
}

// 20,000 numbered datagrams from the ULL UDP stack to the STD one: each
// one, in order. Whether they all came.
bool udp_transfer() {
    opened card;
    udp_stack receiver(card, false);
    udp_stack sender(card, true);
    receiver.configure(0, ipv4("10.0.8.1"), 0x020000000801);
    sender.configure(0, ipv4("10.0.9.1"), 0x020000000901);
    if (receiver.std_rx(1, 1, 0, 5000, 0) != 0 ||
        sender.ull_tx(4, 0, ipv4("10.0.8.1"), 5000, 4444) != 0) {
        return false;
    }
    constexpr uint32_t count = 20000;
    uint32_t received = 0;
    bool in_order = true;
    auto take = [&](const datagram& d) {
        uint32_t number = UINT32_MAX;
        if (d.payload.size() == 200) {
            std::memcpy(&number, d.payload.data(), sizeof number);
        }
        in_order = in_order && number == received;
        ++received;
    };
    const auto deadline = std::chrono::steady_clock::now() + transfer_bound;
    std::vector<uint8_t> payload(200, 0x5a);
    for (uint32_t n = 0; n < count; ++n) {
        std::memcpy(payload.data(), &n, sizeof n);
        while (sender.send_sized(4, payload.data(), payload.size()) == EAGAIN) {
            receiver.poll(take);
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
        }
    }
    sender.ull_tx_close(4);
    while (received < count && std::chrono::steady_clock::now() < deadline) {
        receiver.poll(take);
    }
    return received == count && in_order;
}

// A TCP transfer and a UDP transfer, each in a process of its own, at once:
// their groups run side by side, and neither loses a byte.
TEST(groups, transfers_of_two_groups_in_two_processes_at_once_lose_nothing) {
    qorl::testing::sim_environment sim;
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (bool tcp : {true, false}) {
        pid_t pid = fork();
        if (pid == 0) {
            qorl_sim_reload();
            char byte = 0;
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) {
                _exit(3);
            }
            const bool whole = tcp ? tcp_transfer(server_address, 5000) : udp_transfer();
            _exit(whole && !::testing::Test::HasFailure() ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (size_t c = 0; c < children.size(); ++c) {
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    }
    const char both[2] = {};
    ASSERT_EQ(::write(go[1], both, 2), 2);
    for (size_t c = 0; c < children.size(); ++c) {
        int status = 0;
        ASSERT_EQ(waitpid(children[c], &status, 0), children[c]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (c == 0 ? "TCP" : "UDP") << " transfer: status " << status;
    }
    for (int fd : {ready[0], ready[1], go[0], go[1]}) {
        ::close(fd);
    }
}

// The same from two threads of one process, the TCP bytes through kernel
// sockets of the loopback network: the two groups' hooks (the opens that
// make the sockets, the closes, the counter reads) and whatever due work
// this process does run in its two threads at once.
TEST(groups, transfers_of_two_groups_in_two_threads_of_one_process_lose_nothing) {
    qorl::testing::sim_environment sim;
    const uint16_t port = free_port();
    bool tcp_whole = false;
    bool udp_whole = false;
    std::thread tcp([&] { tcp_whole = tcp_transfer(loopback, port); });
    std::thread udp([&] { udp_whole = udp_transfer(); });
    tcp.join();
    udp.join();
    EXPECT_TRUE(tcp_whole);
    EXPECT_TRUE(udp_whole);
}

}  // namespace
}  // namespace qorl::sim::testing

// qorl-sim as a shell test uses it, on the default card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "card.h"
#include "qorl/testing/testing.h"

namespace qorl::sim::testing {
namespace {

class tool : public qorl::testing::sim_test {
  protected:
    // The tool reaches any address of a core, as its tests do.
    tool() {
        unsetenv("QORL_SIM_STRICT");
        qorl_sim_reload();
    }

    qorl::testing::program_result run(const std::vector<std::string>& arguments) {
        return qorl::testing::run_program(qorl::testing::program_path("qorl-sim"), arguments,
                                          sim_.variables());
    }
};

TEST_F(tool, poke_in_one_process_is_read_in_another) {
    auto poked = run({"poke", "tcp_ull/503", "0x80:4:8", "0xa5"});
    ASSERT_EQ(poked.status, 0) << poked.err;
    opened card;
    qorl_hw_register_description field{0x80, 0, 32};
    uint64_t value = 0;
    ASSERT_EQ(qorl_hw_read(card.core("tcp_ull/503"), &field, &value), 0);
    EXPECT_EQ(value, 0xa50u);

    qorl_hw_register_description other{0x90, 0, 16};
    ASSERT_EQ(qorl_hw_write(card.core("tcp_ull/503"), &other, 0x1234), 0);
    auto peeked = run({"peek", "tcp_ull/503", "0x90:0:16"});
    EXPECT_EQ(peeked.status, 0) << peeked.err;
    EXPECT_EQ(peeked.out, "0x1234\n");
}

TEST_F(tool, tree_lists_cores_and_streams) {
    auto result = run({"tree"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("accelerator 0 sim0 uid sim-0001 version 1.0.0\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("\n      tcp_ull hwid 507 version 0.0.0 base 0x10000 size 0x1000\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("  c2a TCP1_CHAN0_EMI mtu 64\n"), std::string::npos);
}

TEST_F(tool, faults_and_pushes_reach_the_program) {
    ASSERT_EQ(run({"fault", "udp_std", "read", "0x10", "EIO", "1"}).status, 0);
    ASSERT_EQ(run({"push", "UDP1_CHAN1_DATA", "00ff10"}).status, 0);
    {
        opened card;
        qorl_hw_register_description field{0x10, 0, 8};
        uint64_t value = 0;
        EXPECT_EQ(qorl_hw_read(card.core("udp_std"), &field, &value), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(qorl_hw_read(card.core("udp_std"), &field, &value), 0);
        EXPECT_EQ(qorl_sim_stream_depth("UDP1_CHAN1_DATA"), 1);
        auto depth = run({"depth", "UDP1_CHAN1_DATA"});
        EXPECT_EQ(depth.out, "1\n");
    }
    ASSERT_EQ(run({"reset"}).status, 0);
    qorl_sim_reload();
    EXPECT_EQ(qorl_sim_stream_depth("UDP1_CHAN1_DATA"), 0);
}

TEST_F(tool, reset_refuses_a_card_in_use_unless_forced) {
    qorl_hw_register_description field{0x90, 0, 16};
    {
        opened card;
        ASSERT_EQ(qorl_hw_write(card.core("tcp_ull/503"), &field, 0x1234), 0);
        auto refused = run({"reset"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
                  "qorl-sim: the card is in use by other programs; qorl-sim reset --force resets "
                  "it all the same\n");
        EXPECT_EQ(run({"peek", "tcp_ull/503", "0x90:0:16"}).out, "0x1234\n");

        auto forced = run({"reset", "--force"});
        EXPECT_EQ(forced.status, 0);
        EXPECT_EQ(forced.err,
                  "qorl-sim: the card was in use by other programs; reset all the same\n");
        EXPECT_EQ(run({"peek", "tcp_ull/503", "0x90:0:16"}).out, "0x0\n");
    }
    // This process's copy is nobody's card now: its next open says so.
    ::testing::internal::CaptureStderr();
    const qorl_hw_accelerator_descriptor* found[1] = {};
    ASSERT_EQ(qorl_hw_enumerate_all_accelerators(found, 1), 1);
    errno = 0;
    EXPECT_EQ(qorl_hw_accelerator_get(found[0]), nullptr);
    EXPECT_EQ(errno, ESTALE);
    qorl_hw_accelerator_put_descriptor(found[0]);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("was replaced or removed while this program used it"), std::string::npos)
        << err;
    qorl_sim_reload();
    opened again;
    uint64_t value = 1;
    EXPECT_EQ(qorl_hw_read(again.core("tcp_ull/503"), &field, &value), 0);
    EXPECT_EQ(value, 0u);
}

TEST(tool_boards, tree_of_a_board_without_accelerators_succeeds) {
    qorl::testing::sim_environment sim(R"({"accelerators": []})");
    auto result = qorl::testing::run_program(qorl::testing::program_path("qorl-sim"), {"tree"},
                                             sim.variables());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST_F(tool, refusals) {
    struct {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {{}, 2, "usage: qorl-sim reset\n"},
        {{"peek", "top"}, 2, "usage:"},
        {{"peek", "top", "0x0:1"}, 2, "usage:"},
        {{"poke", "top", "0x0", "-1"}, 2, "usage:"},
        {{"fault", "top", "read", "0x0", "ENOTANERRNO"}, 2, "usage:"},
        {{"push", "UDP1_CHAN1_DATA", "abc"}, 2, "usage:"},
        {{"peek", "nowhere", "0x0"}, 1, "qorl-sim: no core \"nowhere\"\n"},
        {{"poke", "top", "0x0:0:8", "0x100"},
         1,
         "qorl-sim: poke top 0x0:0:8: Numerical result out of range\n"},
        {{"peek", "top", "0x1000"}, 1, "qorl-sim: peek top 0x1000: Invalid argument\n"},
        {{"control", "top", "anything"},
         1,
         "qorl-sim: the model of top does not know \"anything\"\n"},
        {{"depth", "NOPE"}, 1, "qorl-sim: depth NOPE: No such process\n"},
        // A model's refusal of a request.
        {{"control", "i2c", "dump", "0", "zz", "1"},
         1,
         "qorl-sim: the model of i2c refuses \"dump 0 zz 1\": bad offset\n"},
        {{"control", "tcp_std", "peer-reset", "99"},
         1,
         "qorl-sim: the model of tcp_std refuses \"peer-reset 99\": bad session\n"},
    };
    for (const auto& c : cases) {
        auto result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
        if (c.arguments.size() > 1 && c.arguments[0] == "control") {
            EXPECT_EQ(result.out, "");
        }
    }
}

// Every model refuses a word its request does not take, and does nothing;
// the same requests without it are taken.
TEST_F(tool, a_word_too_many_is_refused) {
    const struct {
        std::vector<std::string> request;  // core, then the request's words
        std::string surplus;
    } cases[] = {
        {{"tcp_ull/506", "dwell", "5", "6"}, "6"},
        {{"tcp_std", "open-stuck", "1", "2"}, "2"},
        {{"tcp_std", "sessions", "all"}, "all"},
        {{"tcp_std", "arp-seed", "0", "10.0.0.1", "02:00:00:00:00:01", "static", "x"}, "x"},
        {{"tcp_std", "arp-dump", "x"}, "x"},
        {{"udp_std", "stuck", "1", "2"}, "2"},
        {{"hw_top", "set", "temperature", "50", "1"}, "1"},
        {{"hw_top", "stuck", "abc"}, "abc"},
        {{"flash", "dump", "0", "4", "4", "5"}, "4 5"},
        {{"uart", "bmc-short", "1", "1", "1"}, "1"},
        {{"uart", "status", "now"}, "now"},
        {{"i2c", "dump", "0", "0", "1", "2"}, "2"},
        {{"transceivers", "status", "x"}, "x"},
        {{"probe0", "emit", "1", "2", "3"}, "3"},
        {{"memory0", "fail", "1", "1", "1"}, "1"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"control"};
        arguments.insert(arguments.end(), c.request.begin(), c.request.end());
        std::string words;
        for (size_t i = 1; i < c.request.size(); ++i) {
            words += (i > 1 ? " " : "") + c.request[i];
        }
        auto refused = run(arguments);
        EXPECT_EQ(refused.status, 1) << words;
        EXPECT_EQ(refused.out, "") << words;
        EXPECT_EQ(refused.err, "qorl-sim: the model of " + c.request[0] + " refuses \"" + words +
                                   "\": unexpected words: " + c.surplus + "\n");
    }
    // The refused seed left the table empty.
    auto table = run({"control", "tcp_std", "arp-dump"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out, "");
    for (const std::vector<std::string>& taken :
         {std::vector<std::string>{"tcp_ull/506", "dwell", "5"},
          {"tcp_ull/506", "dwell", "0"},
          {"tcp_std", "open-stuck", "0"},
          {"tcp_std", "open-stuck"},
          {"uart", "bmc-short", "1", "1"},
          {"uart", "bmc-clear"},
          {"flash", "dump", "0", "4"}}) {
        std::vector<std::string> arguments{"control"};
        arguments.insert(arguments.end(), taken.begin(), taken.end());
        auto result = run(arguments);
        EXPECT_EQ(result.status, 0) << ::testing::PrintToString(taken) << result.err;
    }
}

// Each failed library call is named with its errno, whatever it was to size
// or walk; nothing is printed as if it had succeeded.
TEST(tool_boards, tree_names_a_failed_call) {
    qorl::testing::sim_environment sim(
        R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"hwid": 1, "children": [
            {"id": "plain", "hwid": 2, "base": "0x1000"}]}}],
          "streams": [{"name": "IN", "dir": "c2a", "loopback": "OUT"},
                      {"name": "OUT", "dir": "a2c", "size": 65536}]}]})");
    struct {
        const char* fault;
        std::string out;
        std::string err;
    } cases[] = {
        {"qorl_hw_accelerator_count_mmios=EIO", "accelerator 0 acc uid sim-0 version 1.0.0\n",
         "qorl_hw_accelerator_count_mmios: Input/output error"},
        {"qorl_hw_enumerate_cores=ENOMEM",
         "accelerator 0 acc uid sim-0 version 1.0.0\n  mmio bar0\n",
         "qorl_hw_enumerate_cores: Cannot allocate memory"},
        {"qorl_hw_core_get_child=EIO",
         "accelerator 0 acc uid sim-0 version 1.0.0\n  mmio bar0\n"
         "    top hwid 1 version 0.0.0 base 0x0 size 0x1000\n",
         "qorl_hw_core_get_child: Input/output error"},
        {"qorl_hw_a2c_stream_descriptor_get_size=EIO", "",
         "qorl_hw_a2c_stream_descriptor_get_size: Input/output error"},
    };
    for (const auto& c : cases) {
        auto variables = sim.variables();
        variables["QORL_SIM_API_FAULTS"] = c.fault;
        auto result = qorl::testing::run_program(qorl::testing::program_path("qorl-sim"), {"tree"},
                                                 variables);
        EXPECT_EQ(result.status, 1) << c.fault << ": " << result.err;
        EXPECT_EQ(result.err, "qorl-sim: " + c.err + "\n");
        if (!c.out.empty()) {
            EXPECT_EQ(result.out, c.out);
        }
    }
}

// A fault may begin at a later call of its function; a program's calls and
// the faults it met are noted where QORL_SIM_API_CALLS says, for a sweep to
// learn what to fail and whether a run met it.
TEST(tool_boards, a_fault_from_a_later_call_and_the_calls_noted) {
    qorl::testing::sim_environment sim(
        R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"hwid": 1, "children": [
            {"id": "a", "hwid": 2, "base": "0x1000"}, {"id": "b", "hwid": 3, "base": "0x2000"},
            {"id": "c", "hwid": 4, "base": "0x3000"}]}}]}]})");
    const std::string top =
        "accelerator 0 acc uid sim-0 version 1.0.0\n  mmio bar0\n"
        "    top hwid 1 version 0.0.0 base 0x0 size 0x1000\n";
    const std::string first = "      a hwid 2 version 0.0.0 base 0x1000 size 0x1000\n";
    const std::string second = "      b hwid 3 version 0.0.0 base 0x2000 size 0x1000\n";
    const std::string third = "      c hwid 4 version 0.0.0 base 0x3000 size 0x1000\n";
    const std::string tool = qorl::testing::program_path("qorl-sim");
    struct {
        std::string fault;
        std::string out;
        std::string err;
    } cases[] = {
        {"qorl_hw_core_get_child=EIO:1@2", top + first,
         "qorl-sim: qorl_hw_core_get_child: Input/output error\n"},
        {"qorl_hw_core_get_child=ETIMEDOUT:1@3", top + first + second,
         "qorl-sim: qorl_hw_core_get_child: Connection timed out\n"},
        {"qorl_hw_core_get_child=EIO:1@4", top + first + second + third, ""},
        {"qorl_hw_core_get_child=EIO:1@0", top + first + second + third,
         "qorl-hw: QORL_SIM_API_FAULTS: ignored \"qorl_hw_core_get_child=EIO:1@0\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        qorl::testing::temporary_folder noted;
        auto variables = sim.variables();
        variables["QORL_SIM_API_FAULTS"] = c.fault;
        variables["QORL_SIM_API_CALLS"] = noted.path();
        auto result = qorl::testing::run_program(tool, {"tree"}, variables);
        EXPECT_EQ(result.status, c.err.empty() || c.err.starts_with("qorl-hw") ? 0 : 1);
        EXPECT_EQ(result.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(result.err, c.err);
        // One process: its calls at its exit, and the fault it met at once.
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(noted.path())) {
            files.push_back(entry.path().filename().string());
        }
        std::sort(files.begin(), files.end());
        const bool met = !c.err.empty() && !c.err.starts_with("qorl-hw");
        ASSERT_EQ(files.size(), met ? 2u : 1u);
        std::ifstream calls(noted.path() + "/" + files.front());
        std::map<std::string, long> counts;
        std::string function;
        long count = 0;
        while (calls >> function >> count) {
            counts[function] = count;
        }
        const long children = met ? std::stol(c.fault.substr(c.fault.find('@') + 1)) : 3;
        EXPECT_EQ(counts["qorl_hw_core_get_child"], children);
        EXPECT_EQ(counts["qorl_hw_enumerate_cores"], 1);
        if (met) {
            std::ifstream faults(noted.path() + "/" + files.back());
            std::string line;
            std::getline(faults, line);
            const int error = c.fault.find("ETIMEDOUT") != std::string::npos ? ETIMEDOUT : EIO;
            EXPECT_EQ(line, "qorl_hw_core_get_child " + std::to_string(children) + " " +
                                std::to_string(error));
        }
    }
}

}  // namespace
}  // namespace qorl::sim::testing

// The simulated board the binding tests run on, and their fixture.
#pragma once

#include <gtest/gtest.h>
#include <qorl/hw/sim.h>
#include <qorl/testing/testing.h>

#include <string>
#include <system_error>

namespace bindings_test {

// Accelerators, by index:
//   0 "alpha": the stacks, in pre-order
//        top(106) { tcp_a(59), udp_a(524) { 502 }, group(1000) { tcp_b(507), udp_b(60) },
//                   leaf(1001) }
//      and streams of every name shape;
//   1 "beta": a tree that is its root alone, no streams;
//   2, 3 "twin": one name for two accelerators;
//   4 "nommio": no MMIO;
//   5 "08", 6 "1a": names that look like numbers;
//   7 "seven": a single UDP stack;
//   8 "eight": 120 cores of one identifier below the root.
inline std::string board_json() {
    std::string many;
    for (int i = 0; i < 120; ++i) {
        many += std::string(i == 0 ? "" : ",") + R"({"hwid": 1002, "base": )" +
                std::to_string(0x1000 * (i + 1)) + "}";
    }
    return R"({"accelerators": [
  {"name": "alpha", "uid": "uid-alpha",
   "mmios": [{"name": "bar0", "root": {"id": "top", "hwid": 106, "children": [
      {"id": "tcp_a", "hwid": 59, "base": "0x10000", "size": "0x4000"},
      {"id": "udp_a", "hwid": 524, "base": "0x20000", "size": "0x4000", "children": [
         {"hwid": 502, "base": "0x24000"}]},
      {"id": "group", "hwid": 1000, "base": "0x30000", "children": [
         {"id": "tcp_b", "hwid": 507, "base": "0x40000", "size": "0x4000"},
         {"id": "udp_b", "hwid": 60, "base": "0x50000", "size": "0x4000"}]},
      {"id": "leaf", "hwid": 1001, "base": "0x60000"}]}}],
   "streams": [
      {"name": "TCP0_CHAN0_DATA", "dir": "a2c", "core": "tcp_a"},
      {"name": "TCP0_CHAN3_DATA", "dir": "a2c", "core": "tcp_a"},
      {"name": "TCP0_CHAN12_DATA", "dir": "a2c"},
      {"name": "TCP01_CHAN0_DATA", "dir": "a2c"},
      {"name": "TCP0_CHAN_DATA", "dir": "a2c"},
      {"name": "TCP0_CHAN0_DATA_X", "dir": "a2c"},
      {"name": "xTCP0_CHAN0_DATA", "dir": "a2c"},
      {"name": "TCP10_CHAN0_DATA", "dir": "a2c"},
      {"name": "UDP0_CHAN0_DATA", "dir": "a2c", "core": "udp_a"},
      {"name": "TCP1_CHAN0_DATA", "dir": "a2c", "core": "tcp_b"},
      {"name": "TCP0_CHAN0_EMI", "dir": "a2c", "core": "tcp_a"},
      {"name": "TCP0_CHAN1_EMI", "dir": "a2c"},
      {"name": "TCP1_CHAN0_EMI", "dir": "a2c", "core": "tcp_b"},
      {"name": "TCP0_CHAN0_DATA", "dir": "c2a", "core": "tcp_a"},
      {"name": "UDP1_CHAN0_DATA", "dir": "c2a", "core": "udp_b"},
      {"name": "UDP1_CHAN4_DATA", "dir": "c2a", "core": "udp_b"},
      {"name": "TCP0_CHAN0_EMI", "dir": "c2a", "core": "tcp_a"},
      {"name": "TCP1_CHAN0_EMI", "dir": "c2a", "core": "tcp_b"},
      {"name": "TCP1_CHAN7_EMI", "dir": "c2a"}]},
  {"name": "beta", "mmios": [{"root": {"id": "top", "hwid": 106}}]},
  {"name": "twin", "mmios": [{"root": {"hwid": 106}}]},
  {"name": "twin", "mmios": [{"root": {"hwid": 106}}]},
  {"name": "nommio"},
  {"name": "08", "mmios": [{"root": {"hwid": 106}}]},
  {"name": "1a", "mmios": [{"root": {"hwid": 106}}]},
  {"name": "seven", "mmios": [{"root": {"id": "top", "hwid": 106, "children": [
      {"id": "udp_only", "hwid": 60, "base": "0x10000", "size": "0x4000"}]}}]},
  {"name": "eight", "mmios": [{"root": {"hwid": 106, "children": [)" +
           many + R"(]}}]}
]})";
}

// The name of a descriptor; a name that cannot be read throws.
template <typename Descriptor>
std::string name_of(const Descriptor& descriptor) {
    auto name = descriptor.name();
    return name.access_value_or_throw();
}

// The error code of the system_error that f throws, or none.
template <typename F>
std::error_code system_error_of(F&& f) {
    try {
        f();
    } catch (const std::system_error& e) {
        return e.code();
    }
    return {};
}

inline std::error_code generic(int error) {
    return {error, std::generic_category()};
}

// A fresh card per test; every handle must be released when a test ends.
class fixture : public ::testing::Test {
  protected:
    void TearDown() override {
        qorl_sim_api_fault_clear();
        EXPECT_EQ(qorl_sim_open_handles(nullptr), 0);
    }
    static long open(const char* kind) { return qorl_sim_open_handles(kind); }

    qorl::testing::sim_environment sim_{board_json()};
};

}  // namespace bindings_test

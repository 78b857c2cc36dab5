// Session messages through the acceptor's poll on the simulated card (scripted
// TestRequests in, Heartbeats out), against the same messages parsed and
// answered in a loop by QuickFIX.
//   fix-acceptor-bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/example-acceptor/records.h"
#include "qorl/cores_c/address.h"
#include "qorl/cores_c/net_interfaces.h"
#include "qorl/fix/acceptor.h"
#include "qorl/v6/lookup.h"
#include "quickfix_loop.h"

namespace {

using namespace qorl::fix;
using namespace qorl::fix::testing;

constexpr int batch = 64;

void run_acceptor(benchmark::State& state);

void BM_acceptor_poll(benchmark::State& state) {
    run_acceptor(state);
}

void run_acceptor(benchmark::State& state) {
    Application application;
    application.comp_id = "ACC";
    int logons = 0;
    application.on_logon = [&](const FixSourceHeader&, const Message&) { ++logons; };
    auto accelerator = qorl::v6::create_accelerator("0");
    auto mmio = qorl::v6::get_first_mmio(accelerator);
    auto tree = qorl::hw::v5::enumerate_cores(mmio);
    qorl::v6::tcp::tcp stack(qorl::v6::find_tcp_core(tree, 2));
    qorl_net_interfaces* interfaces = qorl_net_interfaces_create(stack.core().get());
    qorl_mac_address mac{};
    qorl_net_interfaces_ip_config ip{};
    qorl_parse_mac_address("02:00:00:00:00:09", &mac);
    qorl_parse_ipv4_address("10.0.0.9", &ip.address);
    qorl_parse_ipv4_address("255.255.255.0", &ip.netmask);
    qorl_net_interfaces_set_mac(interfaces, 0, &mac);
    qorl_net_interfaces_set_ip_config(interfaces, 0, &ip);
    qorl_net_interfaces_destroy(interfaces);
    Acceptor acceptor(
        application, stack,
        qorl::hw::v5::a2c_stream(named(accelerator.enumerate_a2c_streams(), "FIX0_A2C")),
        qorl::hw::v5::c2a_stream(named(accelerator.enumerate_c2a_streams(), "FIX0_C2A")));
    qorl_tcp_session_parameters parameters{};
    parameters.source_port = 9000;
    acceptor.add_peer(parameters, "PEER1");
    binary logon("A");
    logon.uint(34, 1).text(49, "PEER1").text(56, "ACC").integer(98, 0).integer(108, 0);
    push(received(0, logon));
    push(fix_event(0, 0, 1));
    acceptor.poll();
    if (logons != 1) {
        state.SkipWithError("the Logon was refused");
        return;
    }
    // Each TestRequest with the next sequence number: a repeated one would be
    // refused as too low, and the bench would time the refusals.
    uint64_t sequence = 2;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < batch; ++i) {
            push(received(0, binary("1").uint(34, sequence++).text(112, "PING")));
        }
        state.ResumeTiming();
        acceptor.poll();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_acceptor_poll)->Unit(benchmark::kMicrosecond);

void BM_quickfix_loop(benchmark::State& state) {
    const std::string request = quickfix_request();
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            benchmark::DoNotOptimize(quickfix_answer(request));
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_quickfix_loop)->Unit(benchmark::kMicrosecond);

}  // namespace

// A card of its own, in a fresh state folder removed at the end.
int main(int argc, char** argv) {
    char folder[] = "/tmp/fix-acceptor-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    setenv("QORL_SIM_STATE", folder, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}

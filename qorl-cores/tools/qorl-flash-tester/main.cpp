// qorl-flash-tester: one read or write of a flash section or a flash-chip
// register. An error ends the run with its text alone and status 1.

#include "options.h"
#include "runner.h"
#include "tool_run.h"

int main(int argc, char** argv) {
    return qorl::v6::options::run_checked([&] {
        auto const options = qorl::flash_tester::parse(argc, argv);
        qorl::flash_tester::run_params params = qorl::flash_tester::handle_options(options);
        qorl::flash_tester::runner runner(params.accelerator);
        runner.run(params);
    });
}

// A FIX acceptor built with pkg-config alone against an installed tree: on
// the first TCP stack that has a FIX engine core, one peer added.
#include <qorl/fix/acceptor.h>
#include <qorl/hw/v5/hw.h>
#include <qorl/v6/lookup.h>
#include <qorl/v6/tcp.h>

#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Returns a copy of the first descriptor whose name matches, and throws when none does. It is a
// template so that the same search serves both the a2c and the c2a descriptors.
template <typename Descriptor>
Descriptor stream_named(const std::vector<Descriptor>& descriptors, const std::string& name) {
    for (const auto& descriptor : descriptors) {
        auto read = descriptor.name();
        // A descriptor whose name could not be read is skipped: the failed test comes first, so
        // its value is never asked for.
        if (!read.failed && read.access_value_or_throw() == name) {
            return descriptor;
        }
    }
    throw std::runtime_error("no stream " + name);
}

}  // namespace

int main() {
    try {
        qorl::fix::Application application;
        application.comp_id = "ACC";
        qorl::hw::v5::accelerator accelerator = qorl::v6::create_accelerator("0");
        qorl::hw::v5::mmio mmio = qorl::v6::get_first_mmio(accelerator);
        qorl::hw::v5::core_tree tree = qorl::hw::v5::enumerate_cores(mmio);
        std::unique_ptr<qorl::fix::Acceptor> acceptor;
        // The index has no upper bound here. The loop ends when an Acceptor has been built or when
        // an exception leaves it.
        for (std::uint32_t index = 0; !acceptor; ++index) {
            qorl::v6::tcp::tcp stack(qorl::v6::find_tcp_core(tree, index));
            try {
                acceptor = std::make_unique<qorl::fix::Acceptor>(
                    application, stack,
                    qorl::hw::v5::a2c_stream(
                        stream_named(accelerator.enumerate_a2c_streams(), "FIX0_A2C")),
                    qorl::hw::v5::c2a_stream(
                        stream_named(accelerator.enumerate_c2a_streams(), "FIX0_C2A")));
            } catch (const std::runtime_error& error) {
                // The exception is told apart by its text alone, so this string must match the
                // thrown message exactly. Only that message moves on to the next index; another
                // error, such as "no stream FIX0_A2C" from stream_named, goes to the outer handler
                // and the program returns 1.
                if (std::string(error.what()) != "Found no FIX stack associated with TCP stack") {
                    throw;
                }
            }
        }
        // The braces zero the fields that are not set below.
        qorl_tcp_session_parameters parameters{};
        parameters.source_port = 9892;
        acceptor->add_peer(parameters, "PEER");
        acceptor->poll();
        std::cout << "PEER on FIX session " << *acceptor->find_connection_id("PEER") << "\n";
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}

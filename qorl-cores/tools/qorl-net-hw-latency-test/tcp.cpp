// qorl-net-hw-tcp-latency-test: session 0 listens on the server interface,
// session 1 connects to it from the client interface; each packet leaves
// on session 1 and is expected on session 0.
#include "measurement.h"
#include "qorl/stdout/stdout.h"
#include "tcp_protocol.h"

int main(int argc, char** argv) {
    return qorl::standard_output::checked(
        qorl::v6::run_latency_test<qorl::v6::latency::TcpProtocol>(argc, argv));
}

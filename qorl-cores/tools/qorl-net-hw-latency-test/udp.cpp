// qorl-net-hw-udp-latency-test: each packet leaves on transmit session 0,
// from the client interface to the server interface's address, and is
// expected on receive session 0, which listens there.
#include "measurement.h"
#include "qorl/stdout/stdout.h"
#include "udp_protocol.h"

int main(int argc, char** argv) {
    return qorl::standard_output::checked(
        qorl::v6::run_latency_test<qorl::v6::latency::UdpProtocol>(argc, argv));
}

#include "qorl/testing/network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "qorl/testing/child.h"
#include "qorl/testing/testing.h"

namespace qorl::testing {
namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

// Each test process takes its ports from a window of its own, below the
// kernel's ephemeral range: bind(0) could give two tests that ask at once the
// same port, each probe being closed before its test binds the port.
std::uint16_t free_loopback_port(int type) {
    constexpr unsigned first = 10000;
    constexpr unsigned window = 16;
    constexpr unsigned windows = 1375;  // up to port 31999
    static std::atomic<unsigned> taken{0};
    const unsigned own = static_cast<unsigned>(getpid()) % windows * window;
    for (unsigned tries = 0; tries < window * windows; ++tries) {
        const auto port = static_cast<std::uint16_t>(
            first + (own + taken.fetch_add(1, std::memory_order_relaxed)) % (window * windows));
        const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return 0;
        }
        const sockaddr_in address = loopback_address(port);
        const bool free =
            bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free) {
            return port;
        }
    }
    return 0;
}

int connect_to_loopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    const sockaddr_in address = loopback_address(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

python_peer::python_peer(const char* program) {
    int out = -1;
    pid_ = start_with_output("python3", {"-c", program}, out);
    if (pid_ < 0) {
        return;
    }
    port_ = read_port_line(out);
    close(out);
}

python_peer::~python_peer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace qorl::testing

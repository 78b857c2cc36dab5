// qorl-fix-raw-client: a FIX peer that sends what a real initiator never
// would. It connects to 127.0.0.1 (or --host, which must be on 127.0.0.0/8)
// and runs its steps in order, printing every frame it receives on one line
// of standard output ("|" for SOH), as it arrives:
//
//   send:BODY     a frame: 8 (--begin, FIX.4.4), 9 and 10 are added to BODY,
//                 the fields after 9 with "|" between them; "52=now" becomes
//                 the current time
//   raw:TEXT      the bytes as they are ("|" for SOH)
//   begin:TEXT    the BeginString of the frames sent from then on
//   expect        waits for the next frame (at most --timeout seconds)
//   expect:TEXT   waits for a frame that holds TEXT
//   quiet:S       reads for S seconds (a fraction allowed)
//   closed        waits until the peer closes the connection
//   connected     prints "connected": the connection is made
//
// It ends with 0, or 1 and a line on standard error when it cannot connect,
// a wait times out or the connection ends while a frame is awaited.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr char soh = '\x01';

std::string with_soh(std::string text) {
    for (char& c : text) {
        if (c == '|') {
            c = soh;
        }
    }
    return text;
}

std::string with_bars(std::string text) {
    for (char& c : text) {
        if (c == soh) {
            c = '|';
        }
    }
    return text;
}

std::string now_text() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d:%02d:%02d.%03ld", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  now.tv_nsec / 1000000);
    return text;
}

std::string frame_of(const std::string& begin, std::string body) {
    for (size_t at = body.find("52=now"); at != std::string::npos; at = body.find("52=now")) {
        body.replace(at, 6, "52=" + now_text());
    }
    body = with_soh(body);
    if (!body.empty() && body.back() != soh) {
        body += soh;
    }
    std::string text = "8=" + begin + soh + "9=" + std::to_string(body.size()) + soh + body;
    unsigned sum = 0;
    for (char c : text) {
        sum += static_cast<unsigned char>(c);
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "10=%03u%c", sum % 256, soh);
    return text + tail;
}

class connection {
  public:
    explicit connection(int fd) : fd_(fd) {}
    ~connection() { close(fd_); }

    bool send_all(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until a frame matches (empty: any frame), the peer closes or the
    // time is up; every frame is printed.
    enum outcome { matched, peer_closed, timed_out };
    outcome read(double seconds, const std::string* match) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
        for (;;) {
            while (auto frame = next_frame()) {
                std::cout << with_bars(*frame) << std::endl;
                if (match != nullptr &&
                    (match->empty() || with_bars(*frame).find(*match) != std::string::npos)) {
                    return matched;
                }
            }
            if (closed_) {
                return peer_closed;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return timed_out;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
            } else {
                pending_.append(buffer, static_cast<size_t>(n));
            }
        }
    }

  private:
    // A whole frame at the front of what was received: up to the SOH after
    // its 10 field.
    std::optional<std::string> next_frame() {
        const size_t sum = pending_.find(std::string(1, soh) + "10=");
        if (sum == std::string::npos) {
            return std::nullopt;
        }
        const size_t end = pending_.find(soh, sum + 1);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        std::string frame = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        return frame;
    }

    int fd_;
    std::string pending_;
    bool closed_ = false;
};

int fail(const std::string& message) {
    std::cerr << message << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    std::string begin = "FIX.4.4";
    double timeout = 5;
    std::vector<std::string> steps;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if ((word == "--host" || word == "--begin" || word == "--timeout") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (word == "--host") {
                host = value;
            } else if (word == "--begin") {
                begin = value;
            } else {
                timeout = std::stod(value);
            }
        } else if (port == 0 && !word.empty() &&
                   word.find_first_not_of("0123456789") == std::string::npos && word.size() < 6) {
            port = std::stoi(word);
        } else {
            steps.push_back(word);
        }
    }
    if (port <= 0 || port > 65535) {
        return fail(
            "usage: qorl-fix-raw-client [--host ADDRESS] [--begin TEXT] [--timeout S] "
            "PORT STEP...");
    }
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 24) != 127) {
        return fail("the host must be an address of 127.0.0.0/8: " + host);
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = address;
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        return fail("cannot connect to " + host + ":" + std::to_string(port) + ": " +
                    std::strerror(errno));
    }
    connection c(fd);
    for (const std::string& step : steps) {
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (verb == "send" || verb == "raw") {
            if (!c.send_all(verb == "send" ? frame_of(begin, value) : with_soh(value))) {
                return fail("the connection ended before " + step);
            }
        } else if (verb == "begin") {
            begin = value;
        } else if (verb == "expect") {
            switch (c.read(timeout, &value)) {
                case connection::matched:
                    break;
                case connection::peer_closed:
                    return fail("closed before " + step);
                case connection::timed_out:
                    return fail("timed out at " + step);
            }
        } else if (verb == "quiet") {
            c.read(std::stod(value), nullptr);
        } else if (verb == "connected") {
            std::cout << "connected" << std::endl;
        } else if (verb == "closed") {
            if (c.read(timeout, nullptr) != connection::peer_closed) {
                return fail("timed out at closed");
            }
            std::cout << "closed" << std::endl;
        } else {
            return fail("unknown step: " + step);
        }
    }
    return 0;
}

// The UDP stacks of the default board driven by raw register accesses and
// stream messages, as the register maps and the stream formats give them (no
// driver code).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "card.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/network.h"
#include "qorl/testing/raw_stack.h"

namespace qorl::sim::testing {

using field = qorl_hw_register_description;

uint32_t ipv4(const char* dotted);

using qorl::testing::le32;

struct datagram {
    uint32_t session = 0;
    uint32_t source = 0;
    uint16_t source_port = 0;
    std::string payload;
};

// The STD UDP stack (udp_std, streams UDP1_*) or the ULL one (udp_ull/523,
// streams UDP0_*) through their registers and first DATA streams.
class udp_stack {
  public:
    udp_stack(opened& card, bool ull) : ull_(ull) {
        core_ = card.core(ull ? "udp_ull/523" : "udp_std");
        const std::string name = ull ? "UDP0_CHAN0_DATA" : "UDP1_CHAN0_DATA";
        auto ours = [&name](const std::string& each) { return each == name; };
        for (auto& found : qorl::testing::open_a2c_streams(card.accelerator(), ours)) {
            in_ = found.stream;
        }
        for (auto& found : qorl::testing::open_c2a_streams(card.accelerator(), ours)) {
            out_ = found.stream;
        }
        EXPECT_NE(core_, nullptr);
        EXPECT_NE(in_, nullptr);
        EXPECT_NE(out_, nullptr);
        if (ull) {
            interfaces_ = card.core("udp_ull/503");
            ethernet_ = card.core("udp_ull/502");
        }
    }
    ~udp_stack() {
        qorl_hw_a2c_stream_destroy(in_);
        qorl_hw_c2a_stream_destroy(out_);
    }

    qorl_hw_core* core() const { return core_; }

    void write(qorl_hw_core* core, field f, uint64_t value) {
        EXPECT_EQ(qorl_hw_write(core, &f, value), 0);
    }
    uint64_t read(field f) {
        uint64_t value = 0;
        EXPECT_EQ(qorl_hw_read(core_, &f, &value), 0);
        return value;
    }

    void configure(uint16_t interface, uint32_t address, uint64_t mac) {
        qorl::testing::configure_interface(ull_ ? interfaces_ : core_, ethernet_, {0x10c, 0, 16},
                                           interface, address, mac);
    }

    // The STD receive-session command: the poll's result; refused tells the
    // refused bit, state the session's state after it.
    int std_rx(uint16_t session, uint64_t mode, uint16_t interface, uint16_t port, uint32_t group,
               uint64_t* refused = nullptr, uint64_t* state = nullptr) {
        EXPECT_EQ(qorl_hw_core_lock(core_), 0);
        select_std_rx(session);
        write(core_, {0x208, 0, 2}, mode);
        write(core_, {0x209, 0, 1}, 0);
        write(core_, {0x20a, 0, 16}, interface);
        write(core_, {0x210, 0, 16}, port);
        write(core_, {0x214, 0, 32}, group);
        field apply{0x205, 0, 1};
        write(core_, apply, 1);
        int result = qorl_hw_poll_until_equal_to(core_, &apply, 0, 1000);
        if (refused != nullptr) {
            *refused = read({0x20d, 0, 1});
        }
        if (state != nullptr) {
            *state = read({0x20c, 0, 2});
        }
        EXPECT_EQ(qorl_hw_core_unlock(core_), 0);
        return result;
    }

    // Interface 0 on 127.0.0.1 and a STD receive session 0 on that port:
    // std_rx's result.
    int listen_on_loopback(uint16_t port, uint64_t* refused = nullptr) {
        configure(0, ipv4("127.0.0.1"), 0x020000000a01);
        return std_rx(0, 1, 0, port, 0, refused);
    }

    // A register of an STD receive session's page.
    uint64_t std_rx_read(uint16_t session, field f) {
        return page_read(&udp_stack::select_std_rx, session, f);
    }

    // The ULL transmit-session open: the poll's result.
    int ull_tx(uint16_t session, uint16_t interface, uint32_t peer, uint16_t peer_port,
               uint16_t source_port) {
        EXPECT_EQ(qorl_hw_core_lock(core_), 0);
        select_ull_tx(session);
        write(core_, {0xac, 0, 16}, interface);
        write(core_, {0xb0, 0, 32}, peer);
        write(core_, {0xb4, 0, 16}, peer_port);
        write(core_, {0xb6, 0, 16}, source_port);
        field open{0xa8, 1, 1};
        write(core_, open, 1);
        int result = qorl_hw_poll_until_equal_to(core_, &open, 0, 1000);
        EXPECT_EQ(read({0xaa, 0, 1}), 0u);
        EXPECT_EQ(read({0xc4, 0, 1}), 1u);
        EXPECT_EQ(qorl_hw_core_unlock(core_), 0);
        return result;
    }

    // A DATA message with the 8-byte transmit header: the send's errno or 0.
    int send(uint32_t session, const std::string& payload) {
        std::vector<uint8_t> message(8 + payload.size());
        qorl::testing::put_data_header(message.data(), session, payload.size());
        std::memcpy(message.data() + 8, payload.data(), payload.size());
        return send_raw(message);
    }
    int send_raw(const std::vector<uint8_t>& message) {
        qorl_hw_io_vec vector{message.data(), static_cast<uint32_t>(message.size())};
        return qorl_hw_c2a_stream_send_io_vec(out_, &vector, 1) == 0 ? 0 : errno;
    }

    // Polls the first DATA stream until a datagram comes, for at most
    // timeout_ms.
    bool receive(datagram& into, int timeout_ms = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        struct sink {
            datagram* into;
            bool got;
        } state{&into, false};
        while (!state.got && std::chrono::steady_clock::now() < deadline) {
            qorl_hw_a2c_stream_poll_once(
                in_,
                [](const void* data, uint32_t size, void* opaque) {
                    auto* out = static_cast<sink*>(opaque);
                    const auto* bytes = static_cast<const uint8_t*>(data);
                    if (!decode(bytes, size, *out->into)) {
                        return;
                    }
                    EXPECT_EQ(size_t(bytes[0] | bytes[1] << 8), size);
                    out->got = true;
                },
                &state);
            if (!state.got) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        const bool got = state.got;
        return got;
    }

    // The ULL transmit-session close, and a register of a ULL transmit
    // session's page (its counters: packets 0xc8, errors 0xd0).
    void ull_tx_close(uint16_t session) {
        EXPECT_EQ(qorl_hw_core_lock(core_), 0);
        select_ull_tx(session);
        field close{0xa8, 0, 1};
        write(core_, close, 1);
        EXPECT_EQ(qorl_hw_poll_until_equal_to(core_, &close, 0, 1000), 0);
        EXPECT_EQ(read({0xc4, 0, 1}), 0u);
        EXPECT_EQ(qorl_hw_core_unlock(core_), 0);
    }
    uint64_t ull_tx_read(uint16_t session, field f) {
        return page_read(&udp_stack::select_ull_tx, session, f);
    }
    // A DATA message of the given payload size, made once and sent as it
    // is: the send's errno or 0.
    int send_sized(uint32_t session, const uint8_t* payload, size_t size) {
        uint8_t header[8];
        qorl::testing::put_data_header(header, session, size);
        qorl_hw_io_vec vector[2] = {{header, 8}, {payload, static_cast<uint32_t>(size)}};
        return qorl_hw_c2a_stream_send_io_vec(out_, vector, 2) == 0 ? 0 : errno;
    }
    // Polls the first DATA stream once: each datagram to the callback; the
    // datagrams polled, or -1 with errno.
    template <typename Each>
    int poll(Each each) {
        return qorl_hw_a2c_stream_poll_once(
            in_,
            [](const void* data, uint32_t size, void* opaque) {
                datagram d;
                if (decode(static_cast<const uint8_t*>(data), size, d)) {
                    (*static_cast<Each*>(opaque))(d);
                }
            },
            &each);
    }

  private:
    // The page of a STD receive session or of a ULL transmit session, the
    // core lock held.
    void select_std_rx(uint16_t session) {
        field count{0x104, 0, 16}, select{0x200, 0, 8}, flag{0x204, 0, 1};
        EXPECT_EQ(qorl_hw_change_page(core_, &count, &select, &flag, session), 0);
    }
    void select_ull_tx(uint16_t session) {
        field count{0x30, 0, 16}, select{0xa0, 0, 8}, flag{0xa4, 0, 1};
        EXPECT_EQ(qorl_hw_change_page(core_, &count, &select, &flag, session), 0);
    }
    // A register of a page, under the core lock.
    uint64_t page_read(void (udp_stack::*select)(uint16_t), uint16_t session, field f) {
        EXPECT_EQ(qorl_hw_core_lock(core_), 0);
        (this->*select)(session);
        uint64_t value = read(f);
        EXPECT_EQ(qorl_hw_core_unlock(core_), 0);
        return value;
    }

    // A received message with its 16-byte header; false (a failure) when
    // it is shorter.
    static bool decode(const uint8_t* bytes, uint32_t size, datagram& into) {
        if (size < 16) {
            ADD_FAILURE() << "a message of " << size << " bytes";
            return false;
        }
        into.session = le32(bytes + 4);
        into.source = le32(bytes + 8);
        into.source_port = static_cast<uint16_t>(bytes[14] | bytes[15] << 8);
        into.payload.assign(reinterpret_cast<const char*>(bytes) + 16, size - 16);
        return true;
    }

    bool ull_;
    qorl_hw_core* core_ = nullptr;
    qorl_hw_core* interfaces_ = nullptr;
    qorl_hw_core* ethernet_ = nullptr;
    qorl_hw_a2c_stream* in_ = nullptr;
    qorl_hw_c2a_stream* out_ = nullptr;
};

// In a forked child: a receive session of the standard stack on
// 127.0.0.1:port, a zero byte written to ready once it is open (one else).
inline udp_stack* open_child_receiver(uint16_t port, int ready) {
    qorl_sim_reload();
    auto* card = new opened;
    auto* stack = new udp_stack(*card, false);
    uint64_t refused = 1;
    char ok = stack->listen_on_loopback(port, &refused) == 0 && refused == 0 ? 0 : 1;
    ssize_t ignored = ::write(ready, &ok, 1);
    (void)ignored;
    return stack;
}

// Runs act on a stack of the card in a child process, another program:
// whether it ended there with act's true.
template <typename Act>
bool in_another_program(bool ull, Act act) {
    pid_t child = fork();
    if (child == 0) {
        qorl_sim_reload();
        auto* card = new opened;  // left to the child's end
        auto* stack = new udp_stack(*card, ull);
        _exit(act(*stack) ? 0 : 1);
    }
    int status = -1;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A fresh card, its card process watched.
struct watched_card {
    qorl::testing::sim_environment sim;
    opened card;
    qorl::testing::stall_watch watch;
};

// With a stack whose receive sessions listen on a port of the loopback
// network that no other test is given.
struct loopback_receiver : watched_card {
    const uint16_t port = qorl::testing::free_loopback_port(SOCK_DGRAM);
    udp_stack stack{card, false};
};

// With a ULL stack that sends from 10.0.9.1 (its interface 0).
struct watched_sender : watched_card {
    udp_stack sender{card, true};

    watched_sender() { sender.configure(0, ipv4("10.0.9.1"), 0x020000000901); }
};

// With a STD stack that receives on 10.0.8.1 too.
struct receiver_and_sender : watched_sender {
    udp_stack receiver{card, false};

    receiver_and_sender() { receiver.configure(0, ipv4("10.0.8.1"), 0x020000000801); }
};

}  // namespace qorl::sim::testing

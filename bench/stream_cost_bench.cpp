// What a program pays per message on the simulated card's streams, beside
// memcpy of the same bytes in the same binary: the host's send on a c2a ring
// and its poll of an a2c ring, for messages of 64, 1460 and 8992 bytes.
//
// Every case times a batch by hand (the "Time" column is per batch) and
// reports ns_per_msg, the figure to compare, and median_ns_per_msg, that of
// its median batch: on a machine that other programs keep busy, a batch
// that one of them interrupts weighs on the mean, not on the median.
//
// memcpy/N         B copies of N bytes from one source buffer into a 1 MiB
//                  buffer at advancing places, as a ring fills: the reference.
// line_move        one cache line handed back and forth between this thread
//                  and one on the other processor, each side writing it once
//                  it sees the other's value: the time of one move.
// bare_ring/N      B messages into a ring of 256 KiB, as large as a c2a ring,
//                  that a thread on the other processor reads at the same
//                  time, written by a few lines of code as the library writes
//                  its rings ([u32 length][bytes], the head published on each
//                  message, the reader moving the tail past each): what copy
//                  and cache lines cost a send beside a reader, with no
//                  library. send_card less this is the library's own work.
// send_loopback/N  B sends on a c2a loopback stream, whose messages go
//                  straight into an a2c ring (its 4-byte length and the
//                  bytes). The benchmark drains that ring between batches,
//                  outside the timing, so no send ever finds it full.
// send_card/N      B sends on a c2a stream served by a UDP stack core: the
//                  card process takes the messages as they come, at the same
//                  time, as it would for a program. A send that finds the ring
//                  full (counted in eagain) is retried after a pause of 50 us
//                  that the timing leaves out; the failed send itself is
//                  counted in. A send may wake a card process that went to
//                  sleep: that wake is in the figure.
// send_stopped/N   the sends of send_card while the card process is stopped
//                  (SIGSTOP), so that nothing reads the ring at the same
//                  time: the copy and the library's own work, the same code
//                  as send_card's. The card process goes on between batches,
//                  outside the timing, and takes them. send_card less this is
//                  what the reading beside costs: the cache lines' moves.
// poll_batch/N     one poll that delivers the B messages waiting on an a2c
//                  ring, put there with qorl_sim_stream_push outside the
//                  timing: the poll's cost per message when they queue up.
// poll_one/N       polls that each deliver one message, from 16 a2c streams
//                  holding one message each (pushed outside the timing): the
//                  whole cost of a poll call for a single message.
//
// send_card starts the card process, which then serves the cases after it
// too, as it would a program that sends on a core's stream: it looks at
// every ring's positions while it runs, so that a ring end's cache line
// moves between processors on each send and poll. Leave send_card out with
// --benchmark_filter to measure the rings without a card process.
//
// Run with two processors or more allowed (taskset -c A,B): this thread then
// runs on the first, and the other threads of line_move and bare_ring, and
// every thread of the card process, on the second, so that each row moves
// its lines between the same two processors.
//
// A poll hands the callback each message from a copy of the ring's records;
// the callback here only looks at its size, so the figures are the
// library's, not the reading of the bytes by a program. The messages were
// written by this thread, so they are in its cache, as bytes a real card
// writes are not.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_card.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"

namespace {

constexpr int poll_streams = 16;

std::string board() {
    std::string streams =
        R"({"name": "UDP0_CHAN0_DATA", "dir": "a2c", "core": "udp"},
           {"name": "UDP0_CHAN0_DATA", "dir": "c2a", "core": "udp", "mtu": 9000},
           {"name": "LOOP_OUT", "dir": "a2c", "size": 1048576},
           {"name": "LOOP_IN", "dir": "c2a", "mtu": 9000, "loopback": "LOOP_OUT"})";
    for (int k = 0; k < poll_streams; ++k) {
        streams += R"(, {"name": "POLL)" + std::to_string(k) + R"(", "dir": "a2c", "size": 65536})";
    }
    return R"({"accelerators": [{"name": "bench",
      "mmios": [{"root": {"hwid": 106, "major": 1, "children": [
        {"id": "udp", "hwid": 524, "base": "0x20000", "children": [
          {"hwid": 523, "base": "0x26000"}]}]}}],
      "streams": [)" +
           streams + "]}]}";
}

std::string name_of(const qorl_hw_properties* properties) {
    char name[64] = {};
    qorl_hw_prop_get_name(properties, name, sizeof name);
    return name;
}

struct card : qorl::bench::bench_card {
    card() : bench_card(board()) {
        const qorl_hw_a2c_stream_descriptor* a2c[2 + poll_streams] = {};
        qorl_hw_accelerator_enumerate_all_a2c_streams(accelerator, a2c, 2 + poll_streams);
        for (int i = 0; i < 2 + poll_streams; ++i) {
            auto* stream = qorl_hw_a2c_stream_create(a2c[i], nullptr);
            const std::string name = name_of(qorl_hw_a2c_stream_descriptor_get_properties(a2c[i]));
            if (name == "LOOP_OUT") {
                loop_out = stream;
            } else if (name.starts_with("POLL")) {
                polled.push_back(stream);
                polled_names.push_back(name);
            } else {
                udp_out = stream;
            }
            qorl_hw_a2c_stream_put_descriptor(a2c[i]);
        }
        const qorl_hw_c2a_stream_descriptor* c2a[2] = {};
        qorl_hw_accelerator_enumerate_all_c2a_streams(accelerator, c2a, 2);
        for (auto* descriptor : c2a) {
            auto* stream = qorl_hw_c2a_stream_create(descriptor, nullptr);
            if (name_of(qorl_hw_c2a_stream_descriptor_get_properties(descriptor)) == "LOOP_IN") {
                loop_in = stream;
            } else {
                udp_in = stream;
            }
            qorl_hw_c2a_stream_put_descriptor(descriptor);
        }
    }
    ~card() {
        qorl_hw_c2a_stream_destroy(loop_in);
        qorl_hw_c2a_stream_destroy(udp_in);
        qorl_hw_a2c_stream_destroy(loop_out);
        qorl_hw_a2c_stream_destroy(udp_out);
        for (auto* stream : polled) {
            qorl_hw_a2c_stream_destroy(stream);
        }
    }
    qorl_hw_c2a_stream* loop_in = nullptr;
    qorl_hw_c2a_stream* udp_in = nullptr;
    qorl_hw_a2c_stream* loop_out = nullptr;
    qorl_hw_a2c_stream* udp_out = nullptr;
    std::vector<qorl_hw_a2c_stream*> polled;
    std::vector<std::string> polled_names;
};

card& the_card() {
    static card instance;
    return instance;
}

// The two processors of the rows: this thread's, and the other side's. -1
// for either when fewer than two are allowed.
struct processors {
    int here = -1;
    int there = -1;
};

processors the_processors() {
    static const processors pair = [] {
        processors found;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
            return found;
        }
        for (int cpu = 0; cpu < CPU_SETSIZE && found.there < 0; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                (found.here < 0 ? found.here : found.there) = cpu;
            }
        }
        if (found.there < 0) {
            found.here = -1;
        }
        return found;
    }();
    return pair;
}

bool pin(pid_t task, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(task, sizeof set, &set) == 0;
}

// This thread to its processor, and the other side's thread to the other.
bool pin_here() {
    const processors pair = the_processors();
    return pair.here >= 0 && pin(0, pair.here);
}
bool pin_there() {
    const processors pair = the_processors();
    return pair.there >= 0 && pin(0, pair.there);
}

// Every thread of the card process to the other side's processor.
void pin_card_process() {
    const processors pair = the_processors();
    const int pid = qorl_sim_card_process();
    if (pair.there < 0 || pid <= 0) {
        return;
    }
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(folder)) {
        if (const int task = std::atoi(entry->d_name); task > 0) {
            pin(task, pair.there);
        }
    }
    closedir(folder);
}

uint64_t now_ns() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<uint64_t>(time.tv_sec) * 1000000000u + static_cast<uint64_t>(time.tv_nsec);
}

// Messages of a batch: as many as half of a 256 KiB ring holds, at most 256.
int64_t batch_of(int64_t size) {
    return std::min<int64_t>(256, 128 * 1024 / (size + 4));
}

// A batch's time, counted toward the figure per message; it may stop and go
// on within the batch, to leave a wait out.
class batch_timer {
  public:
    // per_batch: the messages of each batch.
    batch_timer(benchmark::State& state, int64_t per_batch)
        : state_(state), per_batch_(per_batch) {}
    void start() {
        batch_ns_ = 0;
        resume();
    }
    void pause() { batch_ns_ += now_ns() - start_; }
    void resume() { start_ = now_ns(); }
    void stop() {
        pause();
        total_ns_ += batch_ns_;
        batches_.push_back(batch_ns_);
        state_.SetIterationTime(static_cast<double>(batch_ns_) * 1e-9);
    }
    void report(int64_t messages, bool sized = true) {
        state_.counters["ns_per_msg"] =
            messages > 0 ? static_cast<double>(total_ns_) / static_cast<double>(messages) : 0;
        if (!batches_.empty()) {
            auto middle = batches_.begin() + static_cast<std::ptrdiff_t>(batches_.size() / 2);
            std::nth_element(batches_.begin(), middle, batches_.end());
            state_.counters["median_ns_per_msg"] =
                static_cast<double>(*middle) / static_cast<double>(per_batch_);
        }
        if (sized) {
            state_.SetBytesProcessed(messages * state_.range(0));
        }
    }

  private:
    benchmark::State& state_;
    int64_t per_batch_;
    uint64_t start_ = 0;
    uint64_t batch_ns_ = 0;
    uint64_t total_ns_ = 0;
    std::vector<uint64_t> batches_;
};

void on_message(const void* data, uint32_t size, void* opaque) {
    benchmark::DoNotOptimize(data);
    *static_cast<uint64_t*>(opaque) += size;
}

void drain(qorl_hw_a2c_stream* stream) {
    uint64_t bytes = 0;
    while (qorl_hw_a2c_stream_poll_once(stream, on_message, &bytes) > 0) {
    }
}

void memcpy_case(benchmark::State& state) {
    pin_here();
    const auto size = static_cast<size_t>(state.range(0));
    const int64_t batch = batch_of(state.range(0));
    std::vector<uint8_t> source(size, 0x5a);
    std::vector<uint8_t> ring(1 << 20);
    size_t at = 0;
    batch_timer timer(state, batch);
    for (auto _ : state) {
        timer.start();
        for (int64_t i = 0; i < batch; ++i) {
            if (at + size > ring.size()) {
                at = 0;
            }
            std::memcpy(ring.data() + at, source.data(), size);
            benchmark::ClobberMemory();
            at += size + 4;
        }
        timer.stop();
    }
    timer.report(state.iterations() * batch);
}

void line_move(benchmark::State& state) {
    if (!pin_here()) {
        state.SkipWithError("two processors are needed (taskset -c A,B)");
        return;
    }
    struct alignas(64) line {
        std::atomic<uint64_t> value{0};
    };
    line moved;
    line stop;
    std::thread other([&] {
        pin_there();
        uint64_t seen = 0;
        while (stop.value.load(std::memory_order_relaxed) == 0) {
            const uint64_t value = moved.value.load(std::memory_order_acquire);
            if (value != seen && value % 2 == 1) {
                seen = value + 1;
                moved.value.store(seen, std::memory_order_release);
            }
        }
    });
    constexpr int64_t batch = 256;
    uint64_t value = 0;
    batch_timer timer(state, batch * 2);
    for (auto _ : state) {
        timer.start();
        for (int64_t i = 0; i < batch; ++i) {
            moved.value.store(++value, std::memory_order_release);
            ++value;
            while (moved.value.load(std::memory_order_acquire) != value) {
            }
        }
        timer.stop();
    }
    stop.value.store(1, std::memory_order_relaxed);
    other.join();
    // Two moves a round.
    timer.report(state.iterations() * batch * 2, false);
}

void bare_ring(benchmark::State& state) {
    if (!pin_here()) {
        state.SkipWithError("two processors are needed (taskset -c A,B)");
        return;
    }
    constexpr uint64_t capacity = 256 * 1024;
    struct alignas(64) ring {
        std::atomic<uint64_t> head{0};
        alignas(64) std::atomic<uint64_t> tail{0};
        alignas(64) std::atomic<uint32_t> stop{0};
        alignas(64) uint8_t bytes[capacity];
    };
    auto shared = std::make_unique<ring>();
    ring& r = *shared;
    std::thread reader([&r] {
        pin_there();
        uint64_t tail = 0;
        while (r.stop.load(std::memory_order_relaxed) == 0) {
            const uint64_t head = r.head.load(std::memory_order_acquire);
            while (tail != head) {
                uint32_t length = 0;
                const uint64_t at = tail % capacity;
                const uint64_t first = std::min<uint64_t>(4, capacity - at);
                std::memcpy(&length, r.bytes + at, first);
                std::memcpy(reinterpret_cast<uint8_t*>(&length) + first, r.bytes, 4 - first);
                tail += 4 + length;
                r.tail.store(tail, std::memory_order_release);
            }
            __builtin_ia32_pause();
        }
    });
    const auto size = static_cast<uint32_t>(state.range(0));
    const int64_t batch = batch_of(state.range(0));
    std::vector<uint8_t> message(size, 0x5a);
    // Into the ring at an offset, across its end: the offset after.
    auto put = [&r](uint64_t at, const void* data, uint64_t count) {
        const uint64_t first = std::min(count, capacity - at);
        std::memcpy(r.bytes + at, data, first);
        std::memcpy(r.bytes, static_cast<const uint8_t*>(data) + first, count - first);
        return (at + count) % capacity;
    };
    uint64_t head = 0;
    uint64_t seen = 0;  // the tail as last read
    int64_t full = 0;
    batch_timer timer(state, batch);
    for (auto _ : state) {
        timer.start();
        for (int64_t i = 0; i < batch; ++i) {
            if (capacity - (head - seen) < size + 4) {
                seen = r.tail.load(std::memory_order_acquire);
                if (capacity - (head - seen) < size + 4) {
                    ++full;
                    timer.pause();
                    while (capacity - (head - seen) < size + 4) {
                        seen = r.tail.load(std::memory_order_acquire);
                    }
                    timer.resume();
                }
            }
            put(put(head % capacity, &size, 4), message.data(), size);
            head += 4 + size;
            r.head.store(head, std::memory_order_release);
        }
        timer.stop();
    }
    r.stop.store(1, std::memory_order_relaxed);
    reader.join();
    state.counters["full"] = static_cast<double>(full);
    timer.report(state.iterations() * batch);
}

void send_loopback(benchmark::State& state) {
    auto& c = the_card();
    const int64_t batch = batch_of(state.range(0));
    std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5a);
    qorl_hw_io_vec part{message.data(), static_cast<uint32_t>(message.size())};
    drain(c.loop_out);
    int64_t failed = 0;
    batch_timer timer(state, batch);
    for (auto _ : state) {
        timer.start();
        for (int64_t i = 0; i < batch; ++i) {
            failed += qorl_hw_c2a_stream_send_io_vec(c.loop_in, &part, 1) != 0;
        }
        timer.stop();
        drain(c.loop_out);
    }
    if (failed != 0) {
        state.SkipWithError("a send failed");
    }
    timer.report(state.iterations() * batch);
}

// The card process stopped (and every thread of it seen so), or going on.
void hold_card_process(bool stop) {
    const int pid = qorl_sim_card_process();
    if (pid <= 0 || kill(pid, stop ? SIGSTOP : SIGCONT) != 0 || !stop) {
        return;
    }
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (bool running = true; running;) {
        running = false;
        DIR* folder = opendir(tasks.c_str());
        if (folder == nullptr) {
            return;
        }
        while (const dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            // The state follows the command's closing parenthesis.
            const size_t close = line.rfind(')');
            running = running || (close != std::string::npos && close + 2 < line.size() &&
                                  line[close + 2] != 'T' && line[close + 2] != 't');
        }
        closedir(folder);
        if (running) {
            usleep(10);
        }
    }
}

// Batches of sends on the UDP core's stream, the card process reading them
// at the same time, or stopped while each batch is sent.
void send_to_card(benchmark::State& state, bool stopped) {
    auto& c = the_card();
    const int64_t batch = batch_of(state.range(0));
    std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5a);
    qorl_hw_io_vec part{message.data(), static_cast<uint32_t>(message.size())};
    int64_t eagain = 0;
    int64_t failed = 0;
    // The first send starts the card process when none serves.
    while (qorl_hw_c2a_stream_send_io_vec(c.udp_in, &part, 1) != 0 && errno == EAGAIN) {
        usleep(50);
    }
    pin_here();
    pin_card_process();
    batch_timer timer(state, batch);
    for (auto _ : state) {
        if (stopped) {
            hold_card_process(true);
        }
        timer.start();
        for (int64_t i = 0; i < batch; ++i) {
            while (qorl_hw_c2a_stream_send_io_vec(c.udp_in, &part, 1) != 0) {
                if (errno != EAGAIN) {
                    ++failed;
                    break;
                }
                ++eagain;
                // The card has not taken enough yet: its pace is not the send's.
                timer.pause();
                if (stopped) {
                    hold_card_process(false);
                }
                usleep(50);
                if (stopped) {
                    hold_card_process(true);
                }
                timer.resume();
            }
        }
        timer.stop();
        if (stopped) {
            hold_card_process(false);
            usleep(100);  // it takes the batch
        }
    }
    if (failed != 0) {
        state.SkipWithError("a send failed");
    }
    state.counters["eagain"] = static_cast<double>(eagain);
    timer.report(state.iterations() * batch);
}

void send_card(benchmark::State& state) {
    send_to_card(state, false);
}

void send_stopped(benchmark::State& state) {
    send_to_card(state, true);
}

void poll_batch(benchmark::State& state) {
    auto& c = the_card();
    const int64_t batch = batch_of(state.range(0));
    std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5a);
    drain(c.loop_out);
    int64_t delivered = 0;
    uint64_t bytes = 0;
    batch_timer timer(state, batch);
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i) {
            qorl_sim_stream_push("LOOP_OUT", message.data(), message.size());
        }
        timer.start();
        delivered += qorl_hw_a2c_stream_poll_once(c.loop_out, on_message, &bytes);
        timer.stop();
    }
    if (delivered != state.iterations() * batch) {
        state.SkipWithError("a poll did not deliver its batch");
    }
    timer.report(delivered);
}

void poll_one(benchmark::State& state) {
    auto& c = the_card();
    std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto* stream : c.polled) {
        drain(stream);
    }
    int64_t delivered = 0;
    uint64_t bytes = 0;
    batch_timer timer(state, poll_streams);
    for (auto _ : state) {
        for (const auto& name : c.polled_names) {
            qorl_sim_stream_push(name.c_str(), message.data(), message.size());
        }
        timer.start();
        for (auto* stream : c.polled) {
            delivered += qorl_hw_a2c_stream_poll_once(stream, on_message, &bytes);
        }
        timer.stop();
    }
    if (delivered != state.iterations() * poll_streams) {
        state.SkipWithError("a poll did not deliver its message");
    }
    timer.report(delivered);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(64)->Arg(1460)->Arg(8992)->UseManualTime();
}

BENCHMARK(memcpy_case)->Name("memcpy")->Apply(sizes);
BENCHMARK(line_move)->UseManualTime();
BENCHMARK(bare_ring)->Apply(sizes);
BENCHMARK(send_loopback)->Apply(sizes);
BENCHMARK(send_card)->Apply(sizes);
BENCHMARK(send_stopped)->Apply(sizes);
BENCHMARK(poll_batch)->Apply(sizes);
BENCHMARK(poll_one)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();

// What the public functions need from a card. The simulated card is the only
// backend today; a real one would fill the same tables and calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qorl/hw/hw.h"

namespace qorl::hw {

struct core_info {
    std::string id;
    qorl_hw_core_descriptor descriptor{};
    qorl_hw_product_version version{};
    bool has_version = true;  // false: the core reports none (ENOSYS)
    uint64_t base = 0;
    uint64_t size = 0;
    int accelerator = -1;
    int parent = -1;  // index in the backend's core list, -1 for a root
    std::vector<int> children;
};

struct mmio_info {
    std::string name;
    std::string uid;
    uint64_t size = 0;
    int root = -1;  // index in the backend's core list
};

struct stream_info {
    std::string name;
    uint32_t mtu = 0;
    uint64_t size = 0;
    int core = -1;      // serving core, -1 for none
    int loopback = -1;  // c2a only: index of the a2c stream it feeds
};

struct accelerator_info {
    std::string name;
    std::string uid;
    uint32_t index = 0;  // the index property: the position unless described
    qorl_hw_product_version version{};
    std::vector<mmio_info> mmios;
    std::vector<stream_info> a2c;
    std::vector<stream_info> c2a;
};

struct stream_counters {
    uint32_t packets = 0;
    uint32_t backpressure = 0;
    uint32_t fifo_errors = 0;
    uint32_t truncated = 0;
    uint32_t errors = 0;
};

// Calls give 0 (or a count) or -1 with errno, as the public functions do.
class backend {
  public:
    virtual ~backend() = default;

    virtual const std::vector<accelerator_info>& accelerators() const = 0;
    virtual const std::vector<core_info>& cores() const = 0;

    virtual int read(int core, const qorl_hw_register_description&, uint64_t& value) = 0;
    virtual int write(int core, const qorl_hw_register_description&, uint64_t value) = 0;
    virtual int lock_core(int core, bool wait) = 0;
    virtual int unlock_core(int core) = 0;
    virtual int reset_core(int core) = 0;

    virtual int open_accelerator(int accelerator) = 0;
    virtual void close_accelerator(int accelerator) = 0;
    virtual int count_users(int accelerator) = 0;
    virtual int reset_accelerator(int accelerator) = 0;

    // One message gathered from the entries.
    virtual int send(int accelerator, int c2a, const qorl_hw_io_vec* vector, size_t count) = 0;
    // Hands each message queued on an a2c stream to the callback, where it
    // lies; the number of messages.
    virtual int poll(int accelerator, int a2c, qorl_hw_a2c_callback callback, void* opaque) = 0;
    virtual int a2c_counters(int accelerator, int a2c, stream_counters& counters) = 0;

    // Named mutexes shared between processes: a slot number.
    virtual int mutex_open(const char* name) = 0;
    virtual int mutex_lock(int slot, bool wait) = 0;
    virtual int mutex_unlock(int slot) = 0;
    // The handle of a slot is gone: the slot is free once no process has one.
    virtual void mutex_close(int slot) = 0;
};

// The backend of this process, loaded on first use; null with errno when the
// card cannot be reached.
std::shared_ptr<backend> current_backend();
// Forgets the loaded backend (handles keep theirs alive).
void drop_backend();

}  // namespace qorl::hw

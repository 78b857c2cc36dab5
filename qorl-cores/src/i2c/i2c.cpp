// I2C buses over the I2C bridge: one command frame a transaction through the
// to-stream bridge, a read's answer back as one packet through the
// from-stream bridge, the three cores locked from the bus select to the end.
#include "qorl/cores_c/i2c.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cores/i2c_mm_bridge_0/i2c_mm_bridge_0.h"
#include "frame.h"
#include "hardware_ids.h"
#include "qorl/cores_c/mm_from_st.h"
#include "qorl/cores_c/mm_to_st.h"
#include "utils/utils.h"

using qorl::cores::fail;
namespace ids = qorl::cores::hardware_ids;

// The reader and writer are created with this object and destroyed with it; the bridge pointer is
// borrowed from the core tree and is not freed here.
struct qorl_i2c {
    qorl_mm_from_st* reader;
    qorl_mm_to_st* writer;
    qorl_hw_core* bridge;
    uint8_t bus_count;
};

struct qorl_i2c_bus {
    qorl_i2c* i2c;  // not owned
    uint8_t index;
    uint32_t prescale;
    // Limits reads only: a write returns without waiting for an answer.
    uint64_t read_timeout_ms;
};

namespace {

// ---- Command frame ----
constexpr uint8_t start_address = 0x90;  // operand: the address byte
constexpr uint8_t send = 0x10;           // operand: the data byte
// Takes a data byte as operand, like send, and marks the last byte of a write.
constexpr uint8_t send_stop = 0x50;
constexpr uint8_t receive = 0x20;
// Has no operand, like receive; it asks for the last byte of a read and closes the frame.
constexpr uint8_t receive_nack_stop = 0x68;
// Must hold the longest frame, since add() does not check bounds. A plain write of 32 bytes takes
// 3 + 2 * 32 = 67 bytes, a register write of 31 takes 5 + 2 * 31 = 67, and a register read of 31
// takes 7 + 31 = 38.
constexpr size_t frame_capacity = 128;

// ---- Answer status bits ----
constexpr uint8_t status_ack = 0x80;
constexpr uint8_t status_busy = 0x40;
constexpr uint8_t status_arbitration_lost = 0x20;
constexpr uint8_t status_irq = 0x01;

constexpr size_t max_size = 32;
// One less than max_size, as the register number takes the place of one data byte in a write.
constexpr size_t max_register_size = 31;
constexpr uint8_t default_prescale = 3;
constexpr uint64_t default_read_timeout_ms = 500;

// Stale answers drained before a transaction: more than a bridge holds is a
// bridge that never empties, and the I2C locks are held meanwhile.
constexpr unsigned stale_limit = 64;

// Only the first length bytes are set; the rest of the array stays uninitialised and must not be
// sent or read.
struct frame {
    uint8_t bytes[frame_capacity];
    size_t length = 0;
    void add(uint8_t byte) { bytes[length++] = byte; }
};

// The frame of a transaction; reg < 0 for none.
frame build_write(const qorl_i2c_bus* bus, uint8_t address, int reg, const uint8_t* data,
                  size_t size) {
    frame f;
    f.add(static_cast<uint8_t>(bus->prescale));
    f.add(start_address);
    // The 7-bit address moves up one place and bit 0 stays clear for a write: 0x50 becomes 0xA0.
    f.add(static_cast<uint8_t>(address << 1));
    if (reg >= 0) {
        f.add(send);
        f.add(static_cast<uint8_t>(reg));
    }
    for (size_t i = 0; i < size; ++i) {
        // Only the last byte carries the stop: three bytes go out as send, send, send_stop. A size
        // of zero would leave the frame without a stop, but check() ends such a call earlier.
        f.add(i + 1 == size ? send_stop : send);
        f.add(data[i]);
    }
    return f;
}

// Builds the frame of a read. With prescale 3, address 0x50, register 0x04 and size 2 it is 03 90
// A0 10 04 90 A1 20 68: the register is written first, then the address is sent again for reading.
frame build_read(const qorl_i2c_bus* bus, uint8_t address, int reg, size_t size) {
    frame f;
    f.add(static_cast<uint8_t>(bus->prescale));
    // The register number goes out with send, not send_stop, so the second start_address follows
    // with no stop between them.
    if (reg >= 0) {
        f.add(start_address);
        f.add(static_cast<uint8_t>(address << 1));
        f.add(send);
        f.add(static_cast<uint8_t>(reg));
    }
    f.add(start_address);
    f.add(static_cast<uint8_t>(address << 1 | 1));
    // Asks for size - 1 bytes, the closing command below for the last one. Size 1 therefore skips
    // the loop; size 0 would still request a byte, so it must not get here.
    for (size_t i = 0; i + 1 < size; ++i) {
        f.add(receive);
    }
    f.add(receive_nack_stop);
    return f;
}

// Argument checks of a transaction, in order; 1 when there is nothing to do.
int check(const qorl_i2c_bus* bus, uint8_t address, const void* buffer, size_t size, size_t most) {
    if (bus == nullptr) {
        return fail(EINVAL);
    }
    // The signed view refuses zero and everything from 0x80 up in one comparison, leaving 0x01 to
    // 0x7F. An address already shifted for the wire, such as 0xA0, is refused.
    if (static_cast<int8_t>(address) <= 0) {
        QORL_LOG(0, "Invalid I2C address");
        return fail(EINVAL);
    }
    if (size > most) {
        return fail(EOVERFLOW);
    }
    // Comes before the buffer check, so an empty transfer may have a null buffer; a null bus or a
    // bad address still fails.
    if (size == 0) {
        return 1;
    }
    return buffer == nullptr ? fail(EINVAL) : 0;
}

// Gives the locks back in the reverse order of acquire(), and may be called only after acquire()
// has returned 0.
void release(const qorl_i2c* i2c) {
    qorl::cores::unlock_or_abort(qorl_mm_to_st_unlock(i2c->writer),
                                 "Cannot unlock avl_mm_to_st core: %s");
    qorl::cores::unlock_or_abort(qorl_mm_from_st_unlock(i2c->reader),
                                 "Cannot unlock avl_mm_from_st core: %s");
    qorl::cores::unlock_or_abort(qorl_hw_core_unlock(i2c->bridge),
                                 "Cannot unlock i2c_mm_bridge core: %s");
}

// Takes the bridge, from-stream and to-stream locks in that order; a failure
// releases those taken and keeps the failed lock's errno.
int acquire(const qorl_i2c* i2c) {
    if (qorl_hw_core_lock(i2c->bridge) != 0) {
        return -1;
    }
    if (qorl_mm_from_st_lock(i2c->reader) != 0) {
        // Saved first, because the unlock calls may change errno.
        const int error = errno;
        qorl::cores::unlock_or_abort(qorl_hw_core_unlock(i2c->bridge),
                                     "Cannot unlock i2c_mm_bridge core: %s");
        return fail(error);
    }
    if (qorl_mm_to_st_lock(i2c->writer) != 0) {
        const int error = errno;
        qorl::cores::unlock_or_abort(qorl_mm_from_st_unlock(i2c->reader),
                                     "Cannot unlock avl_mm_from_st core: %s");
        qorl::cores::unlock_or_abort(qorl_hw_core_unlock(i2c->bridge),
                                     "Cannot unlock i2c_mm_bridge core: %s");
        return fail(error);
    }
    return 0;
}

// Answers left by earlier transactions (a read that timed out before its
// answer came) would be taken as this one's: they are read out and dropped.
int drain_stale(const qorl_i2c* i2c) {
    // Room for the longest answer a read can ask for: a status byte and a data byte for each of 32
    // bytes.
    uint8_t scratch[2 * max_size];
    for (unsigned packets = 0; packets < stale_limit; ++packets) {
        const int64_t size = qorl_mm_from_st_read_nolock(i2c->reader, scratch, sizeof scratch);
        if (size < 0) {
            return -1;
        }
        // Zero means no packet is waiting, which is the only successful way out of the loop.
        if (size == 0) {
            return 0;
        }
        QORL_LOG(2, "Stale I2C answer of %lld bytes discarded", static_cast<long long>(size));
    }
    return fail(EIO);
}

// Under the locks: bus select, stale answers out, the frame sent.
int send_frame(const qorl_i2c_bus* bus, const frame& f) {
    const qorl_i2c* i2c = bus->i2c;
    // Draining has to come before the write: done afterwards, it could discard the answer to this
    // very frame. A failure in either step means that nothing is sent.
    if (i2c_mm_bridge_0_select_bus(i2c->bridge, bus->index) != 0 || drain_stale(i2c) != 0) {
        return -1;
    }
    return qorl_mm_to_st_write_nolock(i2c->writer, f.bytes, f.length);
}

// Milliseconds from a clock that setting the system time does not move, so differences are usable
// as timeouts. The fraction is cut: 2 s and 345678901 ns give 2345.
int now_ms(uint64_t* ms) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &now) != 0) {
        return -1;
    }
    *ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    return 0;
}

// Waits for the answer of a read of size bytes into answer (2 x size bytes,
// zeroed): its full length, or -1.
int64_t wait_answer(const qorl_i2c_bus* bus, uint8_t* answer, size_t size) {
    uint64_t start = 0;
    if (now_ms(&start) != 0) {
        return -1;
    }
    // Polls without sleeping while the caller holds all three locks, so the read timeout also
    // bounds how long other users of these cores wait.
    for (;;) {
        uint64_t now = 0;
        if (now_ms(&now) != 0) {
            return -1;
        }
        // Strictly greater, so a timeout of 0 still allows polling until the millisecond count
        // changes.
        if (now - start > bus->read_timeout_ms) {
            return fail(ETIMEDOUT);
        }
        const int64_t length = qorl_mm_from_st_read_nolock(bus->i2c->reader, answer, 2 * size);
        // Zero means no answer yet; a negative length is a read error and ends the wait as well.
        if (length != 0) {
            return length;
        }
    }
}

// The data bytes of an answer, its status bits checked: the count stored, at
// most size (the bridge gives a cut packet's full length), or -1 with EIO.
int64_t take_answer(const uint8_t* answer, int64_t length, uint8_t* buffer, size_t size) {
    if (length % 2 != 0) {
        QORL_LOG(1, "Incomplete I2C data received: last byte discarded");
    }
    // Runs over the requested size, not the received length. Pairs that never arrived read as zero
    // because the caller zeroed answer, so they log messages and store 0 in buffer, but are left
    // out of the returned count.
    for (size_t i = 0; i < size; ++i) {
        // Each pair is a status byte, then its data byte. A status that logs no complaint is 0x41
        // before the last byte and 0xC1 on it.
        const uint8_t status = answer[2 * i];
        QORL_LOG(3, "I2C read status: %x", status);
        // The only status that fails the read; the others are just logged. Bytes before this one
        // are already in buffer.
        if ((status & status_arbitration_lost) != 0) {
            QORL_LOG(1, "I2C bus arbitration lost detected");
            return fail(EIO);
        }
        if ((status & status_ack) != 0 && i + 1 != size) {
            QORL_LOG(1, "Spurious I2C ACK received");
        }
        if ((status & status_busy) == 0) {
            QORL_LOG(2, "Unusual I2C frame header: I2C busy flag not set");
        }
        if ((status & status_irq) == 0) {
            QORL_LOG(2, "Unusual I2C frame header: IRQ flag not set");
        }
        buffer[i] = answer[2 * i + 1];
    }
    // The index needs size to be at least 1, which check() ensures.
    if ((answer[2 * (size - 1)] & status_ack) == 0) {
        QORL_LOG(1, "No I2C ACK received at the end of frame");
    }
    // Whole pairs only, then capped: a length of 5 for size 4 gives 2, and a length of 70 for size
    // 32 gives 35, cut to 32.
    const uint64_t received = static_cast<uint64_t>(length) / 2;
    return static_cast<int64_t>(received < size ? received : size);
}

// Success means that the frame was handed to the to-stream bridge; no answer is read, so the
// result says nothing about the device's acknowledgement.
int write_transaction(const qorl_i2c_bus* bus, uint8_t address, int reg, const uint8_t* data,
                      size_t size) {
    const int checked = check(bus, address, data, size, reg < 0 ? max_size : max_register_size);
    if (checked != 0) {
        return checked < 0 ? -1 : 0;
    }
    // Kept so that a successful call leaves errno as the caller had it, whatever the steps between
    // did to it.
    const int entry_errno = errno;
    const frame f = build_write(bus, address, reg, data, size);
    if (acquire(bus->i2c) != 0) {
        return -1;
    }
    const int result = send_frame(bus, f);
    const int error = errno;
    // Must come before errno is set, as unlocking may change it.
    release(bus->i2c);
    errno = result == 0 ? entry_errno : error;
    return result;
}

// Sends the frame and collects its answer under one hold of the locks, so no other transaction
// that takes them can pick up the answer. The result may be less than size.
int64_t read_transaction(const qorl_i2c_bus* bus, uint8_t address, int reg, uint8_t* buffer,
                         size_t size) {
    const int checked = check(bus, address, buffer, size, reg < 0 ? max_size : max_register_size);
    if (checked != 0) {
        return checked < 0 ? -1 : 0;
    }
    const int entry_errno = errno;
    const frame f = build_read(bus, address, reg, size);
    if (acquire(bus->i2c) != 0) {
        return -1;
    }
    int64_t result = send_frame(bus, f);
    if (result == 0) {
        // Zeroed because take_answer() looks at all size pairs even when fewer came. If this
        // allocation fails, the answer stays in the bridge and the next transaction's
        // drain_stale() drops it.
        auto* answer = static_cast<uint8_t*>(std::calloc(2 * size, 1));
        if (answer == nullptr) {
            result = fail(ENOMEM);
        } else {
            const int64_t length = wait_answer(bus, answer, size);
            result = length < 0 ? -1 : take_answer(answer, length, buffer, size);
            const int error = errno;
            std::free(answer);
            errno = error;
        }
    }
    const int error = errno;
    release(bus->i2c);
    errno = result < 0 ? error : entry_errno;
    return result;
}

// The pins of one kind into values: how many there are, or -1.
int read_pins(const qorl_i2c* i2c, int (*count_of)(qorl_hw_core*, uint8_t*),
              int (*pins_of)(qorl_hw_core*, uint32_t*), uint32_t* values) {
    if (qorl::cores::given(i2c, values) != 0) {
        return -1;
    }
    uint8_t count = 0;
    if (count_of(i2c->bridge, &count) != 0 || pins_of(i2c->bridge, values) != 0) {
        return -1;
    }
    return count;
}

}  // namespace

extern "C" {

// Finds the bridge, then the controller and both stream bridges starting from it, and builds the
// object on them. On success errno is left as it was on entry.
qorl_i2c* qorl_i2c_create(qorl_hw_core* core) {
    if (core == nullptr || qorl_hw_core_get_descriptor(core) == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const int entry_errno = errno;
    qorl_hw_core* bridge = get_first_core_type(core, ids::i2c_mm_bridge, "i2c_mm_bridge");
    // The controller is only required to be present; its core is not kept, since commands reach it
    // through the bridges.
    if (bridge == nullptr ||
        get_first_core_type(bridge, ids::i2c_mm_controller, "i2c_controller") == nullptr) {
        return nullptr;
    }
    qorl_hw_core* to_stream = get_first_core_type(bridge, ids::mm_to_st, "avl_mm_to_st");
    if (to_stream == nullptr) {
        return nullptr;
    }
    qorl_hw_core* from_stream = get_first_core_type(bridge, ids::mm_from_st, "avl_mm_from_st");
    if (from_stream == nullptr) {
        return nullptr;
    }
    auto* i2c = static_cast<qorl_i2c*>(std::calloc(1, sizeof(qorl_i2c)));
    if (i2c == nullptr) {
        return nullptr;
    }
    // Only major 0 is accepted, as the i2c_mm_bridge_0 functions are used on this core later.
    // errno is set after the free so that it is the value the caller sees.
    if (qorl_hw_core_get_descriptor(bridge)->major != 0) {
        std::free(i2c);
        errno = EINVAL;
        return nullptr;
    }
    i2c->bridge = bridge;
    i2c->reader = qorl_mm_from_st_create(from_stream);
    if (i2c->reader == nullptr) {
        return qorl::cores::release_failed(i2c);
    }
    i2c->writer = qorl_mm_to_st_create(to_stream);
    if (i2c->writer == nullptr || i2c_mm_bridge_0_get_bus_count(bridge, &i2c->bus_count) != 0) {
        // The destroy call below may change errno, so the cause of the failure is held across it.
        const int error = errno;
        qorl_i2c_destroy(i2c);
        errno = error;
        return nullptr;
    }
    errno = entry_errno;
    return i2c;
}

// Buses from qorl_i2c_get_bus() keep a plain pointer to this object, so they must not be used for
// transfers afterwards; they still have to be freed separately.
void qorl_i2c_destroy(qorl_i2c* i2c) {
    if (i2c != nullptr) {
        qorl_mm_to_st_destroy(i2c->writer);
        qorl_mm_from_st_destroy(i2c->reader);
        std::free(i2c);
    }
}

int qorl_i2c_get_bus_count(const qorl_i2c* i2c) {
    return i2c == nullptr ? fail(EINVAL) : i2c->bus_count;
}

// Each call allocates a new handle, which the caller frees with qorl_i2c_bus_destroy(). Two
// handles for the same index have separate prescale and timeout settings.
qorl_i2c_bus* qorl_i2c_get_bus(qorl_i2c* i2c, uint8_t index) {
    if (i2c == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Indexes start at zero: with 2 buses, 0 and 1 pass and 2 gives ERANGE.
    if (index >= i2c->bus_count) {
        errno = ERANGE;
        return nullptr;
    }
    auto* bus = static_cast<qorl_i2c_bus*>(std::malloc(sizeof(qorl_i2c_bus)));
    if (bus != nullptr) {
        *bus = {i2c, index, default_prescale, default_read_timeout_ms};
    }
    return bus;
}

void qorl_i2c_bus_destroy(qorl_i2c_bus* bus) {
    std::free(bus);
}

int qorl_i2c_bus_set_clock_prescale(qorl_i2c_bus* bus, uint32_t prescale) {
    if (bus == nullptr) {
        return fail(EINVAL);
    }
    // Touches no hardware: the value goes out as the first byte of the next frame built for this
    // handle.
    bus->prescale = prescale;
    return 0;
}

int qorl_i2c_bus_set_read_timeout(qorl_i2c_bus* bus, uint64_t milliseconds) {
    if (bus == nullptr) {
        return fail(EINVAL);
    }
    bus->read_timeout_ms = milliseconds;
    return 0;
}

int64_t qorl_i2c_bus_read(const qorl_i2c_bus* bus, uint8_t address, uint8_t* buffer, size_t size) {
    // The -1 stands for no register, which also raises the size limit from 31 to 32.
    return read_transaction(bus, address, -1, buffer, size);
}

int qorl_i2c_bus_write(const qorl_i2c_bus* bus, uint8_t address, const uint8_t* data, size_t size) {
    return write_transaction(bus, address, -1, data, size);
}

int64_t qorl_i2c_bus_read_register(const qorl_i2c_bus* bus, uint8_t address, uint8_t reg,
                                   uint8_t* buffer, size_t size) {
    // An 8-bit register widens to 0 to 255, so it can never be mistaken for the negative "none".
    return read_transaction(bus, address, reg, buffer, size);
}

int qorl_i2c_bus_write_register(const qorl_i2c_bus* bus, uint8_t address, uint8_t reg,
                                const uint8_t* data, size_t size) {
    return write_transaction(bus, address, reg, data, size);
}

// Returns the number of status pins, with their states in the single word at values.
int qorl_i2c_read_status_pins(const qorl_i2c* i2c, uint32_t* values) {
    return read_pins(i2c, i2c_mm_bridge_0_get_status_pin_count, i2c_mm_bridge_0_get_status_pins,
                     values);
}

int qorl_i2c_read_control_pins(const qorl_i2c* i2c, uint32_t* values) {
    return read_pins(i2c, i2c_mm_bridge_0_get_control_pin_count, i2c_mm_bridge_0_get_control_pins,
                     values);
}

int qorl_i2c_write_control_pins(const qorl_i2c* i2c, uint32_t values) {
    if (i2c == nullptr) {
        return fail(EINVAL);
    }
    return i2c_mm_bridge_0_set_control_pins(i2c->bridge, values);
}

}  // extern "C"

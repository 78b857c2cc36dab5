/* Test and control hooks of the simulated card. Not part of the hardware-access
 * interface: only tests and the qorl-sim tool use them. */
#ifndef QORL_HW_SIM_H
#define QORL_HW_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "qorl/hw/hw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Drops this process's view of the card, so that the next call reads
 * QORL_SIM_BOARD and QORL_SIM_STATE again. Every handle must be released. */
int qorl_sim_reload(void);
/* Recreates the card's state from its description (as deleting the folder).
 * -1 with EBUSY while other processes use the card. */
int qorl_sim_reset(void);
/* The same whoever uses the card, even one made from another description:
 * its users keep a copy that is nobody's card (their next accelerator open
 * fails with ESTALE). */
int qorl_sim_reset_force(void);

/* A core of the card: by its description id (or generated path, see the
 * README of platform/hw), or from a tree's core. NULL with ESRCH. */
typedef struct qorl_sim_core qorl_sim_core;
qorl_sim_core* qorl_sim_find_core(const char* id);
qorl_sim_core* qorl_sim_core_of(const qorl_hw_core* core);
const char* qorl_sim_core_id(const qorl_sim_core* core);
/* The group of a core: the pre-order index of the first core of the cores
 * its models' reaches join. Accesses to cores of one group wait for each
 * other; those of different groups run side by side. */
int qorl_sim_core_group(const qorl_sim_core* core);

/* Register access that bypasses faults and the trace and runs no model hook. */
int qorl_sim_peek(qorl_sim_core* core, const qorl_hw_register_description* field, uint64_t* value);
int qorl_sim_poke(qorl_sim_core* core, const qorl_hw_register_description* field, uint64_t value);
/* A page of a paged block (block: its index in the model's list). */
int qorl_sim_peek_page(qorl_sim_core* core, size_t block, uint32_t page,
                       const qorl_hw_register_description* field, uint64_t* value);
int qorl_sim_poke_page(qorl_sim_core* core, size_t block, uint32_t page,
                       const qorl_hw_register_description* field, uint64_t value);

/* A text request to the core's models; the reply goes to the buffer
 * (terminated). "help" lists their requests, one a line with its help. -1
 * with ENOSYS for a request they do not know; the reply then holds the words
 * they know, on one line. */
int qorl_sim_model_control(qorl_sim_core* core, const char* request, char* reply,
                           size_t reply_size);

/* Fault injection, kept in the card's state so that it reaches other
 * processes (a program under test). count: how many times it applies, -1 for
 * ever. */
enum qorl_sim_fault_kind {
    QORL_SIM_FAULT_READ = 1,   /* a read overlapping field fails with error */
    QORL_SIM_FAULT_WRITE,      /* a write overlapping field fails with error */
    QORL_SIM_FAULT_LOCK,       /* qorl_hw_core_lock fails with error */
    QORL_SIM_FAULT_TRY_LOCK,   /* qorl_hw_core_try_lock fails with error */
    QORL_SIM_FAULT_UNLOCK,     /* qorl_hw_core_unlock fails with error */
    QORL_SIM_FAULT_RESET,      /* qorl_hw_core_reset fails with error */
    QORL_SIM_FAULT_HOLD_FIELD, /* after each write to the core, field is set to
                                  value: a start bit that never clears, a forced
                                  error bit; count counts writes */
};
typedef struct qorl_sim_fault {
    int kind;
    qorl_hw_register_description field;
    uint64_t value;
    int error;
    int count;
} qorl_sim_fault;
int qorl_sim_fault_add(qorl_sim_core* core, const qorl_sim_fault* fault);
int qorl_sim_fault_clear(qorl_sim_core* core);

/* Makes the named qorl_hw_ function fail with error (count times, -1 for ever)
 * in this process: NULL, -1 or a negative count as the function reports
 * failures. QORL_SIM_UNTERMINATED as error makes the text getters fill the
 * whole buffer without a terminator instead. */
#define QORL_SIM_UNTERMINATED (-2)
int qorl_sim_api_fault(const char* function, int error, int count);
void qorl_sim_api_fault_clear(void);

/* Streams by name: answers of a c2a stream (send fails with error), a message
 * queued on an a2c stream, the number of messages queued on an a2c stream. */
int qorl_sim_stream_fault(const char* name, int error, int count);
int qorl_sim_stream_push(const char* name, const void* data, size_t size);
int qorl_sim_stream_depth(const char* name);
/* The process id of the card process that serves the card (it runs the
 * engines and holds the kernel sockets of every program), 0 when none does.
 * Opening the card starts one when none lives. */
int qorl_sim_card_process(void);
/* A watch of the card process by a thread of this process, until
 * qorl_sim_watch_end: a serving thread of the card process that does no
 * round for longer than limit_ms while one of its groups' c2a rings holds a
 * message, or its thread 0 while the card's socket holds a socket, is a
 * stall (a wake lost, or a thread that did not get a processor). One watch a
 * process; EBUSY while one runs. */
int qorl_sim_watch_start(unsigned limit_ms);
/* Ends the watch: the number of stalls it saw, described a line each in
 * report (cut to fit report_size, which may be 0); -1 with EINVAL when no
 * watch runs. */
int qorl_sim_watch_end(char* report, size_t report_size);
/* Sets the five traffic counters that an a2c stream's descriptor reports
 * (packets, back-pressure, FIFO errors, truncated packets, errors). ESRCH for
 * no such stream. */
int qorl_sim_stream_set_counters(const char* name, uint32_t packets, uint32_t backpressure,
                                 uint32_t fifo_errors, uint32_t truncated, uint32_t errors);
/* Alters the next message queued on an a2c stream (by a core's model, a
 * loopback or a push) that is long enough, its bytes counted from the first
 * (a stack's receive header included): QORL_SIM_ALTER_BYTE sets the byte at
 * position to value, QORL_SIM_ALTER_CUT cuts the message to position bytes;
 * QORL_SIM_ALTER_NONE disarms it. ESRCH for no such stream, EINVAL for a bad
 * kind or a position above INT32_MAX. */
enum qorl_sim_alter_kind {
    QORL_SIM_ALTER_NONE = 0,
    QORL_SIM_ALTER_BYTE = 1,
    QORL_SIM_ALTER_CUT = 2,
};
int qorl_sim_stream_alter(const char* name, int kind, uint32_t position, uint8_t value);

/* Trace of register accesses. Each access is one line:
 *   "R <core-id> 0x<address> <low> <width> 0x<value>"   a read
 *   "W <core-id> 0x<address> <low> <width> 0x<value>"   a write
 *   "r ...", "w ..." (same fields)   an access that strict mode refused
 *   "L <core-id>", "T <core-id>", "U <core-id>", "X <core-id>"
 *                                    lock, try_lock, unlock, reset
 * QORL_SIM_TRACE names a file to which every process appends its lines. In a
 * process, qorl_sim_trace_start starts a capture and qorl_sim_trace_take
 * returns the lines since (malloc'd, freed by the caller) and clears them. */
void qorl_sim_trace_start(void);
char* qorl_sim_trace_take(void);
void qorl_sim_trace_stop(void);

/* Live handles of this process (descriptors, accelerators, filters, MMIOs,
 * trees, streams, mutexes, descriptions), in all or of one kind ("accelerator",
 * "accelerator_descriptor", "filter", "mmio", "mmio_descriptor", "tree",
 * "a2c_stream", "a2c_stream_descriptor", "c2a_stream", "c2a_stream_descriptor",
 * "shared_mutex", "core_descriptions", "core_description"). */
long qorl_sim_open_handles(const char* kind);

#ifdef __cplusplus
}
#endif

#endif

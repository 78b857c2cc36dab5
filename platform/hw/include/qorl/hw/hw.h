/* libqorl-hw-c: access to accelerators, their memory-mapped regions, core trees,
 * registers and streams.
 *
 * Conventions: opaque handles; functions that return int give 0 (or a count or
 * length, where said) on success and a negative value with errno on failure;
 * functions that return a pointer give NULL with errno on failure. */
#ifndef QORL_HW_HW_H
#define QORL_HW_HW_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Plain records ---------------------------------------------------- */

typedef struct qorl_hw_core_descriptor {
    uint8_t major;
    uint8_t minor;
    uint16_t revision;
    uint16_t hardware_id;
} qorl_hw_core_descriptor;

/* One register field: byte address within the core, lowest bit, width in bits.
 * Fields may span several bytes; bytes are little-endian. */
typedef struct qorl_hw_register_description {
    uint64_t address;
    uint8_t low;
    uint8_t width;
} qorl_hw_register_description;

/* Product version of an accelerator or of a core (6 bytes). */
typedef struct qorl_hw_product_version {
    uint16_t major;
    uint16_t minor;
    uint16_t patch;
} qorl_hw_product_version;

/* One entry of a stream gather list. */
typedef struct qorl_hw_io_vec {
    const void* data;
    uint32_t size;
} qorl_hw_io_vec;

/* A register of an XML core description. */
#define QORL_HW_REGISTER_NAME_SIZE 128
typedef struct qorl_hw_named_register {
    char name[QORL_HW_REGISTER_NAME_SIZE];
    qorl_hw_register_description description;
} qorl_hw_named_register;

/* ---- Opaque handles --------------------------------------------------- */

typedef struct qorl_hw_accelerator_descriptor qorl_hw_accelerator_descriptor;
typedef struct qorl_hw_accelerator qorl_hw_accelerator;
typedef struct qorl_hw_filter qorl_hw_filter;
typedef struct qorl_hw_properties qorl_hw_properties;
typedef struct qorl_hw_mmio_descriptor qorl_hw_mmio_descriptor;
typedef struct qorl_hw_mmio qorl_hw_mmio;
typedef struct qorl_hw_core_tree qorl_hw_core_tree;
typedef struct qorl_hw_core qorl_hw_core;
typedef struct qorl_hw_a2c_stream_descriptor qorl_hw_a2c_stream_descriptor;
typedef struct qorl_hw_c2a_stream_descriptor qorl_hw_c2a_stream_descriptor;
typedef struct qorl_hw_a2c_stream qorl_hw_a2c_stream;
typedef struct qorl_hw_c2a_stream qorl_hw_c2a_stream;
typedef struct qorl_hw_shared_mutex qorl_hw_shared_mutex;
typedef struct qorl_hw_core_descriptions qorl_hw_core_descriptions;
typedef struct qorl_hw_core_description qorl_hw_core_description;

/* ---- Accelerators ----------------------------------------------------- */

uint64_t qorl_hw_count_accelerators(void);
/* Fills up to capacity descriptors (each released with
 * qorl_hw_accelerator_put_descriptor); returns the number filled. */
ssize_t qorl_hw_enumerate_all_accelerators(const qorl_hw_accelerator_descriptor** buffer,
                                           size_t capacity);
/* The accepted descriptors first, in the library's order. */
ssize_t qorl_hw_enumerate_accelerators(const qorl_hw_filter* filter,
                                       const qorl_hw_accelerator_descriptor** buffer,
                                       size_t capacity);
void qorl_hw_accelerator_put_descriptor(const qorl_hw_accelerator_descriptor* descriptor);

qorl_hw_filter* qorl_hw_filter_create(void);
int qorl_hw_filter_set_index(qorl_hw_filter* filter, uint32_t index);
int qorl_hw_filter_set_name(qorl_hw_filter* filter, const char* name);
void qorl_hw_filter_destroy(qorl_hw_filter* filter);

/* Property sets belong to the object they are read from. */
const qorl_hw_properties* qorl_hw_accelerator_get_properties(
    const qorl_hw_accelerator_descriptor* descriptor);
int qorl_hw_prop_get_name(const qorl_hw_properties* properties, char* buffer, size_t size);
int qorl_hw_prop_get_index(const qorl_hw_properties* properties, uint32_t* index);
int qorl_hw_prop_get_uid(const qorl_hw_properties* properties, char* buffer, size_t size);

int qorl_hw_accelerator_get_version(const qorl_hw_accelerator_descriptor* descriptor,
                                    qorl_hw_product_version* version);
/* Number of processes other than the caller that have the accelerator open. */
int qorl_hw_accelerator_count_users(const qorl_hw_accelerator_descriptor* descriptor);
/* Restarts the FPGA; returns once it can be opened again. */
int qorl_hw_accelerator_reset(const qorl_hw_accelerator_descriptor* descriptor);

qorl_hw_accelerator* qorl_hw_accelerator_get(const qorl_hw_accelerator_descriptor* descriptor);
void qorl_hw_accelerator_put(qorl_hw_accelerator* accelerator);

/* ---- MMIO ------------------------------------------------------------- */

ssize_t qorl_hw_accelerator_count_mmios(qorl_hw_accelerator* accelerator);
ssize_t qorl_hw_accelerator_enumerate_all_mmios(qorl_hw_accelerator* accelerator,
                                                const qorl_hw_mmio_descriptor** buffer,
                                                size_t capacity);
/* The filter's index or name selects among the accelerator's MMIOs. */
ssize_t qorl_hw_accelerator_enumerate_mmios(qorl_hw_accelerator* accelerator,
                                            const qorl_hw_filter* filter,
                                            const qorl_hw_mmio_descriptor** buffer,
                                            size_t capacity);
void qorl_hw_mmio_put_descriptor(const qorl_hw_mmio_descriptor* descriptor);
const qorl_hw_properties* qorl_hw_mmio_descriptor_get_properties(
    const qorl_hw_mmio_descriptor* descriptor);
qorl_hw_mmio* qorl_hw_mmio_create(const qorl_hw_mmio_descriptor* descriptor);
void qorl_hw_mmio_destroy(qorl_hw_mmio* mmio);
/* A new reference, released with qorl_hw_mmio_put_descriptor. */
const qorl_hw_mmio_descriptor* qorl_hw_mmio_get_descriptor(qorl_hw_mmio* mmio);

/* ---- Core tree -------------------------------------------------------- */

qorl_hw_core_tree* qorl_hw_enumerate_cores(qorl_hw_mmio* mmio);
void qorl_hw_destroy_tree(qorl_hw_core_tree* tree);
/* Cores belong to their tree. */
qorl_hw_core* qorl_hw_core_tree_get_root(qorl_hw_core_tree* tree);

const qorl_hw_core_descriptor* qorl_hw_core_get_descriptor(const qorl_hw_core* core);
/* NULL for the root. */
qorl_hw_core* qorl_hw_core_get_parent(const qorl_hw_core* core);
int qorl_hw_core_count_children(const qorl_hw_core* core);
qorl_hw_core* qorl_hw_core_get_child(const qorl_hw_core* core, size_t index);
/* Fills up to capacity children; returns the number of children. */
int qorl_hw_core_get_children(const qorl_hw_core* core, qorl_hw_core** children, size_t capacity);
int qorl_hw_core_get_base_address(const qorl_hw_core* core, uint64_t* address);
uint64_t qorl_hw_core_get_address_space_size(const qorl_hw_core* core);
int qorl_hw_core_get_product_version(const qorl_hw_core* core, qorl_hw_product_version* version);
/* snprintf-like: the length of the full text. */
int qorl_hw_product_version_print(const qorl_hw_product_version* version, char* buffer,
                                  size_t size);
/* Cores with the identifier below core (pre-order); fills up to capacity and
 * returns the total count. */
int qorl_hw_core_enumerate(qorl_hw_core* core, uint16_t hardware_id, qorl_hw_core** buffer,
                           size_t capacity);

/* Exclusive hold of a core, shared between processes and released when the
 * holder dies. try_lock fails with EBUSY while another holds it. */
int qorl_hw_core_lock(qorl_hw_core* core);
int qorl_hw_core_try_lock(qorl_hw_core* core);
int qorl_hw_core_unlock(qorl_hw_core* core);
int qorl_hw_core_reset(qorl_hw_core* core);

/* ---- Registers -------------------------------------------------------- */

/* value is right-aligned; a write refuses a value wider than the field (ERANGE);
 * a field outside the core's address space is refused (EINVAL). */
int qorl_hw_read(qorl_hw_core* core, const qorl_hw_register_description* description,
                 uint64_t* value);
int qorl_hw_write(qorl_hw_core* core, const qorl_hw_register_description* description,
                  uint64_t value);
/* 0 once the field equals value, else -1 with ETIMEDOUT (or the read's errno). */
int qorl_hw_poll_until_equal_to(qorl_hw_core* core, const qorl_hw_register_description* description,
                                uint64_t value, uint32_t timeout_ms);
/* Selects a page of a paged block: page_count is read, page_select written, and
 * page_flag (when given) set to 1. A page not below the count gives ERANGE. */
int qorl_hw_change_page(qorl_hw_core* core, const qorl_hw_register_description* page_count,
                        const qorl_hw_register_description* page_select,
                        const qorl_hw_register_description* page_flag, uint16_t page);
/* A text behind a register pair: chunk i is selected by writing i to the first
 * register and read from the second (width/8 characters, first in the lowest
 * byte) until a NUL. The buffer is always terminated. 0 on success. */
int qorl_hw_read_str(qorl_hw_core* core, const qorl_hw_register_description* index,
                     const qorl_hw_register_description* data, char* buffer, size_t size);

/* ---- Streams ---------------------------------------------------------- */

ssize_t qorl_hw_accelerator_count_a2c_streams(qorl_hw_accelerator* accelerator);
ssize_t qorl_hw_accelerator_enumerate_all_a2c_streams(qorl_hw_accelerator* accelerator,
                                                      const qorl_hw_a2c_stream_descriptor** buffer,
                                                      size_t capacity);
ssize_t qorl_hw_accelerator_count_c2a_streams(qorl_hw_accelerator* accelerator);
ssize_t qorl_hw_accelerator_enumerate_all_c2a_streams(qorl_hw_accelerator* accelerator,
                                                      const qorl_hw_c2a_stream_descriptor** buffer,
                                                      size_t capacity);
void qorl_hw_a2c_stream_put_descriptor(const qorl_hw_a2c_stream_descriptor* descriptor);
void qorl_hw_c2a_stream_put_descriptor(const qorl_hw_c2a_stream_descriptor* descriptor);

const qorl_hw_properties* qorl_hw_a2c_stream_descriptor_get_properties(
    const qorl_hw_a2c_stream_descriptor* descriptor);
int qorl_hw_a2c_stream_descriptor_get_mtu(const qorl_hw_a2c_stream_descriptor* descriptor,
                                          uint32_t* mtu);
int qorl_hw_a2c_stream_descriptor_get_size(const qorl_hw_a2c_stream_descriptor* descriptor,
                                           uint64_t* size);
int qorl_hw_a2c_stream_descriptor_get_packet_count(const qorl_hw_a2c_stream_descriptor* descriptor,
                                                   uint32_t* count);
int qorl_hw_a2c_stream_descriptor_get_backpressure(const qorl_hw_a2c_stream_descriptor* descriptor,
                                                   uint32_t* count);
int qorl_hw_a2c_stream_descriptor_get_fifo_errors(const qorl_hw_a2c_stream_descriptor* descriptor,
                                                  uint32_t* count);
int qorl_hw_a2c_stream_descriptor_get_truncated_count(
    const qorl_hw_a2c_stream_descriptor* descriptor, uint32_t* count);
int qorl_hw_a2c_stream_descriptor_get_errors(const qorl_hw_a2c_stream_descriptor* descriptor,
                                             uint32_t* count);
const qorl_hw_properties* qorl_hw_c2a_stream_descriptor_get_properties(
    const qorl_hw_c2a_stream_descriptor* descriptor);
int qorl_hw_c2a_stream_descriptor_get_mtu(const qorl_hw_c2a_stream_descriptor* descriptor,
                                          uint32_t* mtu);
int qorl_hw_c2a_stream_descriptor_get_size(const qorl_hw_c2a_stream_descriptor* descriptor,
                                           uint64_t* size);

/* options: reserved, pass NULL. */
qorl_hw_a2c_stream* qorl_hw_a2c_stream_create(const qorl_hw_a2c_stream_descriptor* descriptor,
                                              const void* options);
void qorl_hw_a2c_stream_destroy(qorl_hw_a2c_stream* stream);
qorl_hw_c2a_stream* qorl_hw_c2a_stream_create(const qorl_hw_c2a_stream_descriptor* descriptor,
                                              const void* options);
void qorl_hw_c2a_stream_destroy(qorl_hw_c2a_stream* stream);

/* Any number of threads, of one process or several, may send on one c2a
 * stream and poll one a2c stream, through one handle or several: each message
 * is sent or delivered whole, once, and a thread's messages keep their order.
 * Once the card's state the program uses is replaced or removed, sends, polls
 * and register accesses fail with ESTALE. */

/* Called once per delivered message; data is valid only during the call. */
typedef void (*qorl_hw_a2c_callback)(const void* data, uint32_t size, void* opaque);
/* Delivers the queued messages in order; returns how many were delivered. */
int qorl_hw_a2c_stream_poll_once(qorl_hw_a2c_stream* stream, qorl_hw_a2c_callback callback,
                                 void* opaque);
/* Sends the gathered entries as one message; EAGAIN when the stream cannot
 * take it now, EMSGSIZE above the MTU. */
int qorl_hw_c2a_stream_send_io_vec(qorl_hw_c2a_stream* stream, const qorl_hw_io_vec* vector,
                                   size_t count);
int qorl_hw_c2a_stream_get_mtu(qorl_hw_c2a_stream* stream, uint32_t* mtu);

/* ---- Named shared mutexes --------------------------------------------- */

/* One mutex per name across processes; released when its holder dies. */
qorl_hw_shared_mutex* qorl_hw_shared_mutex_create(const char* name);
int qorl_hw_shared_mutex_lock(qorl_hw_shared_mutex* mutex);
/* 0 when taken; -1 with EBUSY while another holds it. */
int qorl_hw_shared_mutex_trylock(qorl_hw_shared_mutex* mutex);
int qorl_hw_shared_mutex_unlock(qorl_hw_shared_mutex* mutex);
void qorl_hw_shared_mutex_destroy(qorl_hw_shared_mutex* mutex);

/* ---- XML core descriptions -------------------------------------------- */

qorl_hw_core_descriptions* qorl_hw_core_descriptions_from_scratch(void);
/* path: one description file or a folder of them. */
qorl_hw_core_descriptions* qorl_hw_core_descriptions_from_xml(const char* path);
/* A new set holding both. */
qorl_hw_core_descriptions* qorl_hw_core_descriptions_merge(const qorl_hw_core_descriptions* set,
                                                           const qorl_hw_core_descriptions* other);
/* ESRCH when no description bears the name. */
int qorl_hw_core_descriptions_get_hardware_id(const qorl_hw_core_descriptions* set,
                                              const char* name, uint16_t* hardware_id);
qorl_hw_core_description* qorl_hw_core_descriptions_find_by_desc(
    const qorl_hw_core_descriptions* set, const qorl_hw_core_descriptor* descriptor);
void qorl_hw_core_descriptions_destroy(qorl_hw_core_descriptions* set);

qorl_hw_core_description* qorl_hw_core_descr_new(const char* name,
                                                 const qorl_hw_core_descriptor* descriptor);
int qorl_hw_core_descr_get_name(const qorl_hw_core_description* description, char* buffer,
                                size_t size);
int qorl_hw_core_descr_count_registers(const qorl_hw_core_description* description);
/* Fills up to capacity registers; returns the number of registers. */
int qorl_hw_core_descr_get_all_registers(const qorl_hw_core_description* description,
                                         qorl_hw_named_register* registers, size_t capacity);
int qorl_hw_core_descr_find_register(const qorl_hw_core_description* description, const char* name,
                                     qorl_hw_register_description* register_description);
void qorl_hw_core_descr_destroy(qorl_hw_core_description* description);

#ifdef __cplusplus
}
#endif

#endif

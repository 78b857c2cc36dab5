#ifndef QORL_CORES_C_FLASH_H
#define QORL_CORES_C_FLASH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* The configuration flash of a board, through its flash manager core (three
 * generations, told apart by the core's major version). Functions returning
 * int give 0, or -1 with errno; a NULL handle gives EINVAL. A successful call
 * leaves errno as it was. */
typedef struct qorl_flash qorl_flash;

/* Section kinds. Writable: every comparison and copy reads the variable at
 * the time of the call. */
QORL_CORES_API extern const char* QORL_FLASH_SECTION_PROGRAM; /* "PROGRAM" */
QORL_CORES_API extern const char* QORL_FLASH_SECTION_USER;    /* "USER" */
QORL_CORES_API extern const char* QORL_FLASH_SECTION_PARAMS;  /* "PARAMS" */

#define QORL_FLASH_SECTION_NAME_SIZE 64
#define QORL_FLASH_SECTIONS_MAX 16

/* One flash section, held by its flash object: valid until qorl_flash_destroy,
 * never released on its own. */
typedef struct qorl_flash_section {
    qorl_flash* owner;
    uint64_t start;                          /* first byte, counted from the start of the flash */
    uint64_t size;                           /* bytes */
    char name[QORL_FLASH_SECTION_NAME_SIZE]; /* section kind, always terminated */
} qorl_flash_section;

/* core: a core below which the flash manager lies (the first one found is
 * taken). NULL with ESRCH when there is none, EINVAL for a NULL core, an
 * unknown generation or a layout the generation refuses. */
QORL_CORES_API qorl_flash* qorl_flash_create(qorl_hw_core* core);
/* NULL accepted. */
QORL_CORES_API void qorl_flash_destroy(qorl_flash* flash);

/* The sections whose name equals name (all for NULL), in layout order: the
 * first capacity go to sections; the result counts them all. -1 with EINVAL
 * for a NULL flash. */
QORL_CORES_API int64_t qorl_flash_get_sections(const qorl_flash* flash, const char* name,
                                               qorl_flash_section** sections, size_t capacity);
/* First PROGRAM, first USER, first and second PARAMS section; NULL with
 * EINVAL when there is none. */
QORL_CORES_API qorl_flash_section* qorl_flash_get_section_pgm(const qorl_flash* flash);
QORL_CORES_API qorl_flash_section* qorl_flash_get_section_usr(const qorl_flash* flash);
QORL_CORES_API qorl_flash_section* qorl_flash_get_section_prm(const qorl_flash* flash);
QORL_CORES_API qorl_flash_section* qorl_flash_get_section_otp(const qorl_flash* flash);

/* Bytes; EINVAL for a NULL section or output. */
QORL_CORES_API int qorl_flash_get_section_start_address(const qorl_flash_section* section,
                                                        uint64_t* start);
QORL_CORES_API int qorl_flash_get_section_size(const qorl_flash_section* section, uint64_t* size);
/* The section's name field; NULL with EINVAL for NULL. */
QORL_CORES_API const char* qorl_flash_get_section_name(const qorl_flash_section* section);
QORL_CORES_API int qorl_flash_get_memory_size(const qorl_flash* flash, uint64_t* size);
QORL_CORES_API int qorl_flash_get_sector_size(const qorl_flash* flash, uint64_t* size);

/* size bytes at offset within the section, under the flash core's lock.
 * ERANGE (nothing touched) when the range passes the section's end. */
QORL_CORES_API int qorl_flash_read_section(const qorl_flash_section* section, void* buffer,
                                           uint64_t offset, uint64_t size);
/* Each sector touched is read and merged (when partly written), erased,
 * written and read back: EIO at the first byte that reads back different.
 * ERANGE (nothing touched) when the range passes the section's end. */
QORL_CORES_API int qorl_flash_write_section(const qorl_flash_section* section, const void* data,
                                            uint64_t offset, uint64_t size);

/* A register (or command) of the flash device itself; size at most the
 * manager's transfer size (EOVERFLOW above). A size of 0 sends the bare
 * command. */
QORL_CORES_API int qorl_flash_read_register(qorl_flash* flash, uint32_t reg, void* buffer,
                                            size_t size);
QORL_CORES_API int qorl_flash_write_register(qorl_flash* flash, uint32_t reg, const void* data,
                                             size_t size);

/* The FPGA loads its firmware from flash at the next reboot. */
QORL_CORES_API int qorl_flash_set_fpga_reload_at_reboot(qorl_flash* flash);
/* Resets the flash device. */
QORL_CORES_API int qorl_flash_reset_memory(qorl_flash* flash);
/* Whether the firmware can be reloaded without a reboot (false on cores too
 * old to say). */
QORL_CORES_API int qorl_flash_is_warm_update_supported(const qorl_flash* flash, bool* supported);

/* Kept for callers of older versions: changes nothing and returns 0. */
QORL_CORES_API int qorl_flash_set_erase_backup(qorl_flash* flash, bool erase);

QORL_CORES_EXTERN_C_END

#endif

#ifndef QORL_CORES_C_ADDRESS_H
#define QORL_CORES_C_ADDRESS_H

#include <stddef.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"

QORL_CORES_EXTERN_C_BEGIN

/* First byte first on the wire. */
typedef struct qorl_mac_address {
    uint8_t bytes[6];
} qorl_mac_address;

/* Network order: bytes[0] is the most significant. */
typedef struct qorl_ipv4_address {
    uint8_t bytes[4];
} qorl_ipv4_address;

typedef struct qorl_ipv4_endpoint {
    qorl_ipv4_address address;
    uint16_t port; /* host order */
} qorl_ipv4_endpoint;

/* Parsers: 0, or -1 with EINVAL leaving the out-parameter untouched. MAC: six colon-separated
 * fields of one or two hexadecimal digits; IPv4: four dot-separated decimal fields of one to three
 * digits, each at most 255; endpoint: an IPv4 address, a colon and a decimal port up to 65535.
 * Nothing else may precede, follow or sit inside a field. */
QORL_CORES_API int qorl_parse_mac_address(const char* text, qorl_mac_address* address);
QORL_CORES_API int qorl_parse_ipv4_address(const char* text, qorl_ipv4_address* address);
QORL_CORES_API int qorl_parse_ipv4_endpoint(const char* text, qorl_ipv4_endpoint* endpoint);

/* Printers write into buffer, truncated to size (snprintf-like), and return the
 * length of the full text (17 for a MAC), or -1 with EINVAL for a NULL
 * address. */
QORL_CORES_API int qorl_print_mac_address(const qorl_mac_address* address, char* buffer,
                                          size_t size);
QORL_CORES_API int qorl_print_ipv4_address(const qorl_ipv4_address* address, char* buffer,
                                           size_t size);
QORL_CORES_API int qorl_print_ipv4_endpoint(const qorl_ipv4_endpoint* endpoint, char* buffer,
                                            size_t size);

/* Register maps hold addresses as integers whose most significant byte is the
 * address's first byte. from_int: 0, or -1 with EINVAL for a NULL out (a MAC
 * takes the low 48 bits). to_int: 0 with EINVAL for NULL. */
QORL_CORES_API int qorl_mac_address_from_int(uint64_t value, qorl_mac_address* address);
QORL_CORES_API uint64_t qorl_mac_address_to_int(const qorl_mac_address* address);
QORL_CORES_API int qorl_ipv4_address_from_int(uint32_t value, qorl_ipv4_address* address);
QORL_CORES_API uint32_t qorl_ipv4_address_to_int(const qorl_ipv4_address* address);

QORL_CORES_EXTERN_C_END

#endif

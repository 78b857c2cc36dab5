// Table and page sizes read by the drivers: the query accessors answer 0 when
// the read fails, the read accessors fail with the read's errno, so that a
// call acting on a table never takes a failed read for an empty table.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "cores/qrarp_10g_ull/qrarp_10g_ull.h"
#include "cores/qreth_10g_ull/qreth_10g_ull.h"
#include "cores/qripv4_10g_ull/qripv4_10g_ull.h"
#include "cores/tcp_multi_stack/tcp_multi_stack.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/testing.h"

namespace {

// The size as a query and as a read, through a driver made for the call.
template <auto create, auto destroy, auto query>
uint16_t ask(qorl_hw_core* core) {
    // A driver made for this one call cannot answer from a size that an earlier driver had kept.
    // The null check is an EXPECT because ASSERT macros don't work in functions that return a
    // value.
    auto* driver = create(core);
    EXPECT_NE(driver, nullptr) << std::strerror(errno);
    const uint16_t size = query(driver);
    destroy(driver);
    return size;
}

template <auto create, auto destroy, auto read>
int read_size(qorl_hw_core* core, uint16_t* size) {
    auto* driver = create(core);
    EXPECT_NE(driver, nullptr) << std::strerror(errno);
    const int result = read(driver, size);
    // Destroying the driver may change errno, so the read's error is saved first and put back for
    // the caller to check.
    const int error = errno;
    destroy(driver);
    errno = error;
    return result;
}

TEST(size_reads, a_failed_read_is_zero_for_a_query_and_an_error_for_a_read) {
    qorl::testing::sim_environment sim;
    qorl::testing::card card;
    // The searches for cores 505, 502 and 503 below take this core as an argument, so it is
    // checked before the table is built.
    qorl_hw_core* tcp_ull = card.find(507);
    ASSERT_NE(tcp_ull, nullptr);
    // Each row names the register field behind a size and the two accessors that read it. The
    // instantiated templates have plain function types, so drivers of different types fit in one
    // table.
    const struct {
        const char* name;
        qorl_hw_core* core;
        qorl_hw_register_description field;
        uint16_t (*query)(qorl_hw_core*);
        int (*read)(qorl_hw_core*, uint16_t*);
    } rows[] = {
        {"arp table",
         card.find(505, tcp_ull),
         {0x6c, 0, 16},
         ask<qrarp_10g_ull_create, qrarp_10g_ull_destroy, qrarp_10g_ull_get_max_arp_entry_count>,
         read_size<qrarp_10g_ull_create, qrarp_10g_ull_destroy,
                   qrarp_10g_ull_read_max_arp_entry_count>},
        {"mac table",
         card.find(502, tcp_ull),
         {0x14, 0, 16},
         ask<qreth_10g_ull_create, qreth_10g_ull_destroy, qreth_10g_ull_get_mac_count>,
         read_size<qreth_10g_ull_create, qreth_10g_ull_destroy, qreth_10g_ull_read_mac_count>},
        {"vlan table",
         card.find(502, tcp_ull),
         {0x18, 0, 16},
         ask<qreth_10g_ull_create, qreth_10g_ull_destroy, qreth_10g_ull_get_vlan_count>,
         read_size<qreth_10g_ull_create, qreth_10g_ull_destroy, qreth_10g_ull_read_vlan_count>},
        {"interfaces",
         card.find(503, tcp_ull),
         {0x14, 0, 16},
         ask<qripv4_10g_ull_create, qripv4_10g_ull_destroy, qripv4_10g_ull_count_interfaces>,
         read_size<qripv4_10g_ull_create, qripv4_10g_ull_destroy,
                   qripv4_10g_ull_read_interface_count>},
        {"tcp std arp table",
         card.find(59),
         {0x9c, 0, 16},
         ask<tcp_multi_stack_create, tcp_multi_stack_destroy,
             tcp_multi_stack_get_max_arp_entry_count>,
         read_size<tcp_multi_stack_create, tcp_multi_stack_destroy,
                   tcp_multi_stack_read_max_arp_entry_count>},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.core, nullptr);
        const uint16_t size = row.query(row.core);
        // The healthy size must be above 0, or the 0 expected after the fault would prove nothing.
        EXPECT_GT(size, 0);
        uint16_t read = 0;
        ASSERT_EQ(row.read(row.core, &read), 0);
        EXPECT_EQ(read, size);

        // From here until the clear, reads of this row's field fail with EIO, which covers both
        // the query and the read.
        qorl_sim_fault fault{QORL_SIM_FAULT_READ, row.field, 0, EIO, -1};
        ASSERT_EQ(qorl_sim_fault_add(qorl_sim_core_of(row.core), &fault), 0);
        EXPECT_EQ(row.query(row.core), 0);
        // A marker other than 0, so a failed read that stored 0 would be noticed.
        read = 77;
        errno = 0;
        EXPECT_EQ(row.read(row.core, &read), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(read, 77) << "a failed read leaves the out-parameter";
        // The mac and vlan rows ask for the same core, so a fault left behind could still be in
        // place during the next row.
        ASSERT_EQ(qorl_sim_fault_clear(qorl_sim_core_of(row.core)), 0);
    }
}

}  // namespace

// The table operations over an in-memory backend: sizes and failures the
// simulated card makes slow or cannot make.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "arp/arp_object.h"
#include "qorl/cores_c/address.h"
#include "qorl/log/log.h"
#include "qorl/testing/log_capture.h"

namespace {

// Runs the public table operations over vectors in memory instead of a card, which makes a full
// table cheap and lets a chosen delete or the unlock fail. The object's function pointers are
// filled with small lambdas that find the vectors through its driver pointer. Each test prepares
// the vectors, builds the object and then checks the result, the delete commands received or the
// log. The table must outlive the object, which holds only its address.
struct fake_table {
    std::vector<uint32_t> ips;  // 0: empty position
    std::vector<uint64_t> macs;
    // Filled in call order and including the command that fails, so it shows how far a loop got.
    std::vector<uint64_t> deleted;
    size_t failing_delete = SIZE_MAX;  // this delete command fails with EIO
    int unlock_error = 0;
};

fake_table* table_of(const qorl_arp* arp) {
    return static_cast<fake_table*>(arp->driver);
}

qorl_arp make_arp(fake_table& table) {
    // Zeroed first, so hooks not set below stay null. The lambdas capture nothing, as they must
    // convert to plain function pointers.
    qorl_arp arp{};
    arp.driver = &table;
    arp.lock = [](const qorl_arp*) { return 0; };
    arp.unlock = [](const qorl_arp* self) {
        if (table_of(self)->unlock_error != 0) {
            errno = table_of(self)->unlock_error;
            return -1;
        }
        return 0;
    };
    arp.max_entries = [](const qorl_arp* self, uint16_t* count) {
        *count = static_cast<uint16_t>(table_of(self)->ips.size());
        return 0;
    };
    arp.read_entry = [](const qorl_arp* self, uint16_t index, uint32_t* ip, uint64_t* mac) {
        fake_table* t = table_of(self);
        if (index >= t->ips.size() || t->ips[index] == 0) {
            return 1;  // the core refuses an empty position
        }
        *ip = t->ips[index];
        *mac = t->macs[index];
        return 0;
    };
    // The entry stays in the table: the command is only recorded, and the positions do not change
    // under the caller's loop.
    arp.delete_entry = [](const qorl_arp* self, uint32_t, uint64_t mac) {
        fake_table* t = table_of(self);
        t->deleted.push_back(mac);
        // The size after the push minus one is the index of this command: with failing_delete = 1,
        // the second command fails.
        if (t->deleted.size() - 1 == t->failing_delete) {
            errno = EIO;
            return -1;
        }
        return 0;
    };
    return arp;
}

struct delete_job {
    qorl_arp* arp;
    qorl_ipv4_address ip;
    int result;
};

// A full table (65535 positions, every one holding the address) deleted from a
// thread whose stack is smaller than the table's MACs.
TEST(arp_table_internal, delete_of_a_full_table_fits_a_small_thread_stack) {
    fake_table table;
    table.ips.assign(65535, 0x0a000001);
    table.macs.resize(65535);
    // Every position gets a different MAC, so the comparison at the end can tell a skipped,
    // repeated or reordered delete.
    for (size_t i = 0; i < table.macs.size(); ++i) {
        table.macs[i] = 0x020000000000 + i;
    }
    qorl_arp arp = make_arp(table);
    // The result starts at -2, which is neither success nor failure, so a call that never stored
    // its result would show.
    delete_job job{&arp, {{10, 0, 0, 1}}, -2};

    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // The MACs alone take 512 KiB.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* j = static_cast<delete_job*>(argument);
                      j->result = qorl_arp_table_delete_entry(j->arp, &j->ip);
                      return nullptr;
                  },
                  &job),
              0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);

    EXPECT_EQ(job.result, 0);
    ASSERT_EQ(table.deleted.size(), 65535u);
    EXPECT_EQ(table.deleted, table.macs);
}

// Global because the log handler is a plain function and receives no pointer to a test's data.
std::vector<std::string> records;

void keep_record(qorl_log_level level, const char*, unsigned, const char*, const char* format,
                 va_list arguments) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    records.push_back(std::to_string(level) + " " + text);
}

TEST(arp_table_internal, failed_delete_stops_the_loop_and_is_logged) {
    fake_table table;
    // The address is at positions 0, 2 and 4, with an empty position and another address between
    // them. The delete of MAC 2 fails, so MAC 4 must never be tried.
    table.ips = {0x0a000001, 0, 0x0a000001, 0x0a000002, 0x0a000001};
    table.macs = {1, 0, 2, 3, 4};
    table.failing_delete = 1;
    qorl_arp arp = make_arp(table);
    const qorl_ipv4_address ip{{10, 0, 0, 1}};
    records.clear();
    qorl_log_handler previous = qorl_log_set_handler(keep_record);
    errno = 0;
    EXPECT_EQ(qorl_arp_table_delete_entry(&arp, &ip), -1);
    EXPECT_EQ(errno, EIO);
    qorl_log_set_handler(previous);
    EXPECT_EQ(table.deleted, (std::vector<uint64_t>{1, 2}));
    // The leading 1 is the level, which keep_record puts before the text.
    EXPECT_EQ(records, (std::vector<std::string>{"1 Failed to delete arp entry"}));
}

TEST(arp_table_internal, failed_unlock_is_logged_and_aborts) {
    fake_table table;
    table.ips = {0x0a000001};
    table.macs = {0x020000000001};
    table.unlock_error = EPERM;
    qorl_arp arp = make_arp(table);
    const qorl_ipv4_address ip{{10, 0, 0, 1}};
    qorl_mac_address mac{};
    EXPECT_DEATH(
        {
            qorl_log_set_handler(qorl::testing::log_to_stderr);
            qorl_arp_table_find_mac(&arp, &ip, &mac);
        },
        "\\[level 0\\] Failed to unlock ARP core: Operation not permitted");
}

}  // namespace

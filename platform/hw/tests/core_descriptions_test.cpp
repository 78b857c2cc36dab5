// XML core descriptions: the files and folders read, what is refused (and
// logged with file and line), and how sets merge and match cores.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "card.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/testing.h"

namespace qorl::sim::testing {
namespace {

using set_ptr = std::unique_ptr<qorl_hw_core_descriptions, void (*)(qorl_hw_core_descriptions*)>;
using description_ptr =
    std::unique_ptr<qorl_hw_core_description, void (*)(qorl_hw_core_description*)>;

set_ptr load(const std::string& path) {
    return set_ptr(qorl_hw_core_descriptions_from_xml(path.c_str()),
                   &qorl_hw_core_descriptions_destroy);
}

set_ptr merge(const set_ptr& a, const set_ptr& b) {
    return set_ptr(qorl_hw_core_descriptions_merge(a.get(), b.get()),
                   &qorl_hw_core_descriptions_destroy);
}

std::string document(const std::string& cores) {
    return "<?xml version=\"1.0\"?>\n<core-descriptions>\n" + cores + "</core-descriptions>\n";
}

// An ASCII text in UTF-16 with its byte order mark.
std::string utf16(const std::string& text, bool big_endian) {
    std::string encoded = big_endian ? "\xfe\xff" : "\xff\xfe";
    for (const char c : text) {
        encoded += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return encoded;
}

// Entities of ten times the one before, nine deep, named in an attribute.
std::string laughs() {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!DOCTYPE core-descriptions [\n"
        "<!ENTITY e0 \"ha\">\n";
    for (int i = 1; i < 10; ++i) {
        text += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) {
            text += "&e" + std::to_string(i - 1) + ";";
        }
        text += "\">\n";
    }
    return text + "]>\n" + document("<core name=\"&e9;\" hardware-id=\"1\"/>\n").substr(22);
}

// The name of the description that matches the kind of core, or "" when none.
std::string match(const set_ptr& set, uint16_t hardware_id, uint8_t major, uint8_t minor) {
    const qorl_hw_core_descriptor descriptor{major, minor, 0, hardware_id};
    description_ptr found(qorl_hw_core_descriptions_find_by_desc(set.get(), &descriptor),
                          &qorl_hw_core_descr_destroy);
    if (found == nullptr) {
        EXPECT_EQ(errno, ESRCH);
        return "";
    }
    char name[128];
    EXPECT_EQ(qorl_hw_core_descr_get_name(found.get(), name, sizeof name), 0);
    return name;
}

TEST(core_descriptions, a_file_gives_names_and_registers) {
    qorl::testing::temporary_folder folder;
    const std::string path = folder.write("top.xml", document(R"(  <!-- the top-level core -->
  <core name="hw_top" hardware-id="106" major="1" minor="0">
    <register name="MEMORY_COUNT" address="0x55" low="0" width="8"/>
    <register name="SEED" address="0x10" width="64"/>
  </core>
  <core name="plain" hardware-id="0xFFFF"/>
)"));
    const set_ptr set = load(path);
    ASSERT_NE(set, nullptr) << std::strerror(errno);

    uint16_t hardware_id = 0;
    ASSERT_EQ(qorl_hw_core_descriptions_get_hardware_id(set.get(), "hw_top", &hardware_id), 0);
    EXPECT_EQ(hardware_id, 106);
    ASSERT_EQ(qorl_hw_core_descriptions_get_hardware_id(set.get(), "plain", &hardware_id), 0);
    EXPECT_EQ(hardware_id, 0xffff);
    EXPECT_EQ(qorl_hw_core_descriptions_get_hardware_id(set.get(), "HW_TOP", &hardware_id), -1);
    EXPECT_EQ(errno, ESRCH);

    const qorl_hw_core_descriptor top{1, 0, 7, 106};
    description_ptr description(qorl_hw_core_descriptions_find_by_desc(set.get(), &top),
                                &qorl_hw_core_descr_destroy);
    ASSERT_NE(description, nullptr);
    ASSERT_EQ(qorl_hw_core_descr_count_registers(description.get()), 2);
    qorl_hw_named_register registers[2] = {};
    ASSERT_EQ(qorl_hw_core_descr_get_all_registers(description.get(), registers, 2), 2);
    EXPECT_STREQ(registers[0].name, "MEMORY_COUNT");
    EXPECT_EQ(registers[0].description.address, 0x55u);
    EXPECT_EQ(registers[0].description.low, 0);
    EXPECT_EQ(registers[0].description.width, 8);
    EXPECT_STREQ(registers[1].name, "SEED");
    EXPECT_EQ(registers[1].description.low, 0);  // low may be left out
    EXPECT_EQ(registers[1].description.width, 64);
    qorl_hw_register_description found{};
    ASSERT_EQ(qorl_hw_core_descr_find_register(description.get(), "SEED", &found), 0);
    EXPECT_EQ(found.address, 0x10u);
    EXPECT_EQ(qorl_hw_core_descr_find_register(description.get(), "NONE", &found), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(core_descriptions, faults_fail_whole_and_are_logged_with_file_and_line) {
    const std::string longest(127, 'n');
    const std::string too_long(128, 'n');
    struct {
        std::string content;
        std::string reason;  // part of the logged record; empty: accepted
        int line;
    } const cases[] = {
        {document("<core name=\"a\" hardware-id=\"1\">\n"), "malformed", 0},
        {"", "malformed", 0},
        {"<descriptions/>", "root element", 1},
        {document("<core name=\"a\" hardware-id=\"1\"/>\n<module/>\n"), "unknown element <module>",
         4},
        {document("<core name=\"a\" hardware-id=\"1\" vendor=\"x\"/>\n"),
         "unknown attribute \"vendor\"", 3},
        {document("<core name=\"a\" hardware-id=\"1\"><register name=\"r\" address=\"0\" "
                  "width=\"1\" access=\"rw\"/></core>\n"),
         "unknown attribute \"access\"", 3},
        {document("<core name=\"a\" hardware-id=\"1\">text</core>\n"), "text in <core>", 3},
        {document("<core hardware-id=\"1\"/>\n"), "has no name", 3},
        {document("<core name=\"a\"/>\n"), "has no hardware-id", 3},
        {document("<core name=\"" + longest + "\" hardware-id=\"1\"/>\n"), "", 0},
        {document("<core name=\"" + too_long + "\" hardware-id=\"1\"/>\n"), "128 bytes", 3},
        {document("<core name=\"a\" hardware-id=\"1\"><register name=\"" + too_long +
                  "\" address=\"0\" width=\"8\"/></core>\n"),
         "128 bytes", 3},
        {document("<core name=\"a\" hardware-id=\"65536\"/>\n"), "does not fit", 3},
        {document("<core name=\"a\" hardware-id=\"1\" major=\"256\"/>\n"), "does not fit", 3},
        {document("<core name=\"a\" hardware-id=\"1\" minor=\"0x100\"/>\n"), "does not fit", 3},
        {document("<core name=\"a\" hardware-id=\"-1\"/>\n"), "not a decimal", 3},
        {document("<core name=\"a\" hardware-id=\" 1\"/>\n"), "not a decimal", 3},
        {document("<core name=\"a\" hardware-id=\"1\"><register name=\"r\" "
                  "address=\"0x10000000000000000\" width=\"8\"/></core>\n"),
         "not a decimal", 3},
        {document("<core name=\"a\" hardware-id=\"1\"><register name=\"r\" address=\"0\" "
                  "width=\"0\"/></core>\n"),
         "do not fit 64 bits", 3},
        {document("<core name=\"a\" hardware-id=\"1\"><register name=\"r\" address=\"0\" "
                  "width=\"65\"/></core>\n"),
         "does not fit", 3},
        {document("<core name=\"a\" hardware-id=\"1\"><register name=\"r\" address=\"0\" "
                  "low=\"60\" width=\"5\"/></core>\n"),
         "do not fit 64 bits", 3},
        {document("<core name=\"a\" hardware-id=\"1\"><register name=\"r\" address=\"0\" "
                  "low=\"32\" width=\"32\"/></core>\n"),
         "", 0},
        {document("<core name=\"a\" hardware-id=\"1\"/>\n<core name=\"a\" hardware-id=\"2\"/>\n"),
         "core \"a\" given twice", 4},
        {document("<core name=\"a\" hardware-id=\"1\"/>\n<core name=\"b\" hardware-id=\"1\"/>\n"),
         "describes the kind of core \"a\" again", 4},
        {document("<core name=\"a\" hardware-id=\"1\">\n<register name=\"r\" address=\"0\" "
                  "width=\"8\"/>\n<register name=\"r\" address=\"4\" width=\"8\"/>\n</core>\n"),
         "register \"r\" of core \"a\" given twice", 5},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE core-descriptions [<!ENTITY x \"y\">]>\n"
         "<core-descriptions/>\n",
         "document type", 2},
        // No document type in any encoding: a byte search would not see these.
        {utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!DOCTYPE core-descriptions [\n"
               "<!ENTITY n \"named\">]>\n<core-descriptions>\n"
               "<core name=\"&n;\" hardware-id=\"1\"/>\n</core-descriptions>\n",
               false),
         "document type", 2},
        {utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n\n"
               "<!DOCTYPE core-descriptions SYSTEM \"cores.dtd\">\n<core-descriptions/>\n",
               true),
         "document type", 3},
        {"<!DOCTYPE core-descriptions PUBLIC \"-//x//y\" \"http://example.com/x.dtd\">\n"
         "<core-descriptions/>\n",
         "document type", 1},
        {utf16(laughs(), false), "document type", 2},
        {utf16(document("<core name=\"a\" hardware-id=\"1\"/>\n"), false), "", 0},
        // Without a document type no entity is declared.
        {document("<core name=\"&n;\" hardware-id=\"1\"/>\n"), "malformed", 3},
        {document("<core name=\"a\" hardware-id=\"1\">&n;</core>\n"), "malformed", 3},
        {document("<core name=\"a&amp;b&#x41;\" hardware-id=\"1\"/>\n"), "", 0},
        // A register holds nothing.
        {document("<core name=\"a\" hardware-id=\"1\"><register name=\"r\" address=\"0\" "
                  "width=\"8\">\n<bits/></register></core>\n"),
         "unknown element <bits> in <register>", 4},
        {document("<core name=\"a\" hardware-id=\"1\"><register name=\"r\" address=\"0\" "
                  "width=\"8\">0x10</register></core>\n"),
         "text in <register>", 3},
        {document("<core name=\"a\" hardware-id=\"1\"><register name=\"r\" address=\"0\" "
                  "width=\"8\"> <!-- a note --> </register></core>\n"),
         "", 0},
    };
    for (const auto& c : cases) {
        qorl::testing::temporary_folder folder;
        const std::string path = folder.write("cores.xml", c.content);
        qorl::testing::log_capture capture;
        const set_ptr set = load(path);
        if (c.reason.empty()) {
            EXPECT_NE(set, nullptr) << c.content;
            continue;
        }
        EXPECT_EQ(set, nullptr) << c.content;
        EXPECT_EQ(errno, EINVAL) << c.content;
        const auto& records = qorl::testing::log_capture::records();
        ASSERT_EQ(records.size(), 1u) << c.content;
        EXPECT_EQ(records[0].level, 1);
        EXPECT_NE(records[0].message.find(c.reason), std::string::npos) << records[0].message;
        const std::string place = path + ":" + (c.line != 0 ? std::to_string(c.line) + ":" : "");
        EXPECT_EQ(records[0].message.rfind(place, 0), 0u) << records[0].message;
    }
}

TEST(core_descriptions, only_regular_files_within_16_mib_are_read) {
    constexpr off_t limit = 16 * 1024 * 1024;
    qorl::testing::temporary_folder folder;
    const std::string fifo = folder.path() + "/waiting.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // At the limit: read (comments may follow the root).
    std::string largest = document("<core name=\"a\" hardware-id=\"1\"/>\n");
    const std::string comment = "<!-- " + std::string(64 * 1024, '.') + " -->\n";
    while (largest.size() + comment.size() <= limit) {
        largest += comment;
    }
    largest += "<!--" + std::string(limit - largest.size() - 8, '.') + "-->\n";
    EXPECT_NE(load(folder.write("largest.xml.in", largest)), nullptr);
    // Above it, sparse files that a whole read would fill with zeros.
    const std::string above = folder.write("above.xml.in", document(""));
    ASSERT_EQ(truncate(above.c_str(), limit + 1), 0);
    const std::string huge = folder.write("huge.xml.in", document(""));
    ASSERT_EQ(truncate(huge.c_str(), off_t{64} << 30), 0) << std::strerror(errno);

    struct {
        std::string path;
        std::string logged_path;
        std::string reason;
    } const cases[] = {
        {fifo, fifo, "not a regular file"},
        {folder.path(), fifo, "not a regular file"},  // a FIFO among a folder's files
        {"/dev/zero", "/dev/zero", "not a regular file"},
        {above, above, "larger than 16777216 bytes"},
        {huge, huge, "larger than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        qorl::testing::log_capture capture;
        errno = 0;
        EXPECT_EQ(load(c.path), nullptr) << c.path;
        EXPECT_EQ(errno, EINVAL) << c.path;
        const auto& records = qorl::testing::log_capture::records();
        ASSERT_EQ(records.size(), 1u) << c.path;
        EXPECT_EQ(records[0].message.rfind(c.logged_path + ":", 0), 0u) << records[0].message;
        EXPECT_NE(records[0].message.find(c.reason), std::string::npos) << records[0].message;
    }
}

TEST(core_descriptions, a_folder_reads_its_xml_files_in_name_order) {
    qorl::testing::temporary_folder folder;
    folder.write("b.xml", document(R"(<core name="later" hardware-id="5"/>
<core name="shared" hardware-id="7" minor="2"/>)"));
    folder.write("a.xml", document(R"(<core name="first" hardware-id="5"/>
<core name="other" hardware-id="8"/>)"));
    folder.write("notes.txt", "not a description");
    ASSERT_EQ(mkdir((folder.path() + "/sub.xml").c_str(), 0755), 0);
    folder.write("sub.xml/c.xml", "not read: below a sub-folder");
    const set_ptr set = load(folder.path());
    ASSERT_NE(set, nullptr) << std::strerror(errno);
    // b.xml is read after a.xml: its kind 5 replaces the first one.
    EXPECT_EQ(match(set, 5, 0, 0), "later");
    EXPECT_EQ(match(set, 8, 0, 0), "other");
    uint16_t hardware_id = 0;
    EXPECT_EQ(qorl_hw_core_descriptions_get_hardware_id(set.get(), "first", &hardware_id), -1);

    qorl::testing::temporary_folder empty;
    const set_ptr none = load(empty.path());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(match(none, 5, 0, 0), "");

    qorl::testing::expect_null([&] { return load(folder.path() + "/missing"); }, ENOENT);
    // One bad file fails the folder.
    folder.write("c.xml", "<core-descriptions>");
    EXPECT_EQ(load(folder.path()), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(core_descriptions, the_greatest_minor_not_above_the_cores_matches) {
    qorl::testing::temporary_folder folder;
    const set_ptr set = load(folder.write("cores.xml", document(R"(
<core name="v1.2" hardware-id="9" major="1" minor="2"/>
<core name="v1.0" hardware-id="9" major="1" minor="0"/>
<core name="v1.5" hardware-id="9" major="1" minor="5"/>
<core name="v2.3" hardware-id="9" major="2" minor="3"/>)")));
    ASSERT_NE(set, nullptr);
    struct {
        uint8_t major, minor;
        std::string name;
    } const cases[] = {
        {1, 0, "v1.0"},   {1, 1, "v1.0"}, {1, 2, "v1.2"}, {1, 4, "v1.2"}, {1, 5, "v1.5"},
        {1, 200, "v1.5"}, {2, 2, ""},     {2, 3, "v2.3"}, {3, 9, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match(set, 9, c.major, c.minor), c.name) << int(c.major) << "." << int(c.minor);
    }
}

TEST(core_descriptions, the_set_merged_later_wins) {
    qorl::testing::temporary_folder folder;
    const set_ptr a = load(folder.write("a.xml", document(R"(
<core name="top" hardware-id="106" major="1"><register name="A" address="0" width="8"/></core>
<core name="kept" hardware-id="3"/>
<core name="renamed" hardware-id="4"/>
<core name="old-minor" hardware-id="6" minor="1"/>)")));
    const set_ptr b = load(folder.write("b.xml", document(R"(
<core name="top" hardware-id="106" major="1"><register name="B" address="4" width="8"/></core>
<core name="renamed" hardware-id="5"/>
<core name="new-minor" hardware-id="6" minor="2"/>)")));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const set_ptr ab = merge(a, b);
    const set_ptr ba = merge(b, a);
    ASSERT_NE(ab, nullptr);
    ASSERT_NE(ba, nullptr);

    auto register_of = [](const set_ptr& set) {
        const qorl_hw_core_descriptor top{1, 0, 0, 106};
        description_ptr found(qorl_hw_core_descriptions_find_by_desc(set.get(), &top),
                              &qorl_hw_core_descr_destroy);
        qorl_hw_named_register entry{};
        EXPECT_EQ(qorl_hw_core_descr_get_all_registers(found.get(), &entry, 1), 1);
        return std::string(entry.name);
    };
    EXPECT_EQ(register_of(ab), "B");
    EXPECT_EQ(register_of(ba), "A");
    EXPECT_EQ(match(ab, 3, 0, 0), "kept");
    // The same name: the later set's kind only.
    uint16_t hardware_id = 0;
    ASSERT_EQ(qorl_hw_core_descriptions_get_hardware_id(ab.get(), "renamed", &hardware_id), 0);
    EXPECT_EQ(hardware_id, 5);
    EXPECT_EQ(match(ab, 4, 0, 0), "");
    ASSERT_EQ(qorl_hw_core_descriptions_get_hardware_id(ba.get(), "renamed", &hardware_id), 0);
    EXPECT_EQ(hardware_id, 4);
    // Other minors of a kind stay, each covering its own minors.
    EXPECT_EQ(match(ab, 6, 0, 1), "old-minor");
    EXPECT_EQ(match(ab, 6, 0, 3), "new-minor");
    // Merging leaves both sets as they were.
    EXPECT_EQ(register_of(a), "A");
    EXPECT_EQ(register_of(b), "B");
}

// Many cores in two files, the later one describing half the kinds again and
// taking over the names of the other half: the folder, and the two sets
// merged, hold what the later file says.
TEST(core_descriptions, large_sets_merge) {
    constexpr int count = 20000;
    std::string first;
    std::string second;
    for (int i = 0; i < count; ++i) {
        first += "<core name=\"a" + std::to_string(i) + "\" hardware-id=\"" + std::to_string(i) +
                 "\"/>\n";
        if (i % 2 == 0) {
            second += "<core name=\"b" + std::to_string(i) + "\" hardware-id=\"" +
                      std::to_string(i) + "\"/>\n";
        } else {
            second += "<core name=\"a" + std::to_string(i) + "\" hardware-id=\"" +
                      std::to_string(count + i) + "\"/>\n";
        }
    }
    qorl::testing::temporary_folder folder;
    const set_ptr a = load(folder.write("a.xml", document(first)));
    const set_ptr b = load(folder.write("b.xml", document(second)));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const set_ptr both = merge(a, b);
    const set_ptr whole = load(folder.path());
    ASSERT_NE(both, nullptr);
    ASSERT_NE(whole, nullptr) << std::strerror(errno);
    for (const set_ptr* set : {&both, &whole}) {
        for (int i : {0, 1, 2, 3, 9998, 9999, count - 2, count - 1}) {
            const auto id = static_cast<uint16_t>(i);
            if (i % 2 == 0) {
                EXPECT_EQ(match(*set, id, 0, 0), "b" + std::to_string(i));
                continue;
            }
            EXPECT_EQ(match(*set, id, 0, 0), "") << i;
            uint16_t hardware_id = 0;
            const std::string name = "a" + std::to_string(i);
            ASSERT_EQ(
                qorl_hw_core_descriptions_get_hardware_id(set->get(), name.c_str(), &hardware_id),
                0);
            EXPECT_EQ(hardware_id, count + i);
        }
    }
    EXPECT_EQ(match(a, count - 1, 0, 0), "a" + std::to_string(count - 1));
}

TEST(core_descriptions, the_shipped_descriptions_load) {
    const set_ptr set = load(qorl::testing::source_path("qorl-bsp/descriptions"));
    ASSERT_NE(set, nullptr) << std::strerror(errno);
    for (const char* name : {"hw_top", "memory_tester", "memory_shell", "eth_if", "test_point"}) {
        uint16_t hardware_id = 0;
        EXPECT_EQ(qorl_hw_core_descriptions_get_hardware_id(set.get(), name, &hardware_id), 0)
            << name;
    }
}

// Every register of every shipped description is a field the core's model
// serves: read on the default card (and a top-level core of major 2, which
// only hw_top_v2 describes) in strict mode, each read must succeed.
TEST(core_descriptions, every_shipped_register_reads_in_strict_mode) {
    const set_ptr set = load(qorl::testing::source_path("qorl-bsp/descriptions"));
    ASSERT_NE(set, nullptr) << std::strerror(errno);
    const std::optional<std::string> boards[] = {
        std::nullopt,
        R"({"accelerators": [{"name": "acc", "mmios": [{"size": "0x10000",
            "root": {"hwid": 106, "major": 2, "size": "0x1000"}}]}]})",
    };
    std::set<std::string> read;
    for (const auto& board : boards) {
        qorl::testing::sim_environment sim(board);
        opened card;
        for (qorl_hw_core* core : card.pre_order()) {
            const qorl_hw_core_descriptor* descriptor = qorl_hw_core_get_descriptor(core);
            ASSERT_NE(descriptor, nullptr);
            description_ptr description(
                qorl_hw_core_descriptions_find_by_desc(set.get(), descriptor),
                &qorl_hw_core_descr_destroy);
            if (description == nullptr) {
                continue;
            }
            char name[128];
            ASSERT_EQ(qorl_hw_core_descr_get_name(description.get(), name, sizeof name), 0);
            std::vector<qorl_hw_named_register> registers(
                static_cast<size_t>(qorl_hw_core_descr_count_registers(description.get())));
            ASSERT_EQ(qorl_hw_core_descr_get_all_registers(description.get(), registers.data(),
                                                           registers.size()),
                      static_cast<int>(registers.size()));
            for (const auto& entry : registers) {
                uint64_t value = 0;
                EXPECT_EQ(qorl_hw_read(core, &entry.description, &value), 0)
                    << qorl_sim_core_id(qorl_sim_core_of(core)) << " (" << name << ") "
                    << entry.name << ": " << std::strerror(errno);
            }
            read.insert(name);
        }
    }
    EXPECT_EQ(read, (std::set<std::string>{"eth_if", "hw_top", "hw_top_v2", "memory_shell",
                                           "memory_tester", "test_point"}));
}

}  // namespace
}  // namespace qorl::sim::testing

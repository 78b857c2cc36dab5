// show and its topics, in text and JSON: the accelerator, the streams, the
// core tree and the Ethernet interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accelerator_helpers.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/sim_access.h"

namespace accelerator_test {
namespace {

using qorl::testing::core_description;

// The position of each text in order, or a failure naming the first missing.
void expect_in_order(std::string const& text, std::vector<std::string> const& parts) {
    // Each search starts where the previous match ended, so a part that appears too early, or
    // overlaps the one before it, counts as missing.
    std::size_t at = 0;
    for (auto const& part : parts) {
        std::size_t const found = text.find(part, at);
        // A fatal assertion in a helper returns from the helper alone; the calling test goes on
        // with its next line.
        ASSERT_NE(found, std::string::npos) << part << " in\n" << text;
        at = found + part.size();
    }
}

TEST(show, the_four_parts_in_order) {
    qorl::testing::sim_environment sim;
    // The empty string stands for no topic at all: it adds no word below, so the first run is
    // plain "show". All three must give the full report.
    for (std::string const topic : {"", "all", "a"}) {
        std::vector<std::string> words = {"show"};
        if (!topic.empty()) {
            words.push_back(topic);
        }
        program_result const result = run_tool(words, sim.variables());
        EXPECT_EQ(result.status, 0) << result.err;
        expect_in_order(result.out, {"Accelerator\n\tName: sim0\n\tID  : 0\n", "\nA2C streams\n",
                                     "C2A streams\n", "\nCores\n", "\nEthernet interfaces\n"});
        // The core tree without registers on show all.
        EXPECT_EQ(result.out.find("Register number"), std::string::npos);
    }
    // A single topic keeps the accelerator's heading but drops the other parts. The rfind at
    // position 0 below also requires that nothing is printed before that heading.
    program_result const result = run_tool({"show", "streams"}, sim.variables());
    EXPECT_EQ(result.out.find("Cores"), std::string::npos);
    EXPECT_EQ(result.out.find("Ethernet interfaces"), std::string::npos);
    EXPECT_EQ(result.out.rfind("Accelerator\n\tName: sim0\n\tID  : 0\n\nA2C streams\n", 0), 0u)
        << result.out;
}

TEST(show, streams_with_their_counters) {
    auto accelerator = storage_accelerator();
    accelerator.streams = {{.name = "OUT", .direction = "a2c", .mtu = 128, .size = 65536},
                           {.name = "IN", .direction = "c2a", .mtu = 256}};
    qorl::testing::sim_environment sim(qorl::testing::board_json(accelerator));
    // Set from the test process and read by the tool in its own. The values 1 to 4 differ so that
    // swapped counters show, and 4294967295, the largest 32-bit number, would turn negative if
    // printed as signed.
    ASSERT_EQ(qorl_sim_stream_set_counters("OUT", 1, 2, 3, 4, 4294967295u), 0);
    program_result const result = run_tool({"show", "s", "-j"}, sim.variables());
    EXPECT_EQ(result.status, 0) << result.err;
    // The expected text stops right after the "Size" key of IN, because no size is described for
    // it here; the table below checks the sizes.
    EXPECT_NE(result.out.find(R"("A2C streams":[{"Name":"OUT","ID":"0","MTU":"128","Size":"65536",)"
                              R"("Packet count":"1","Backpressure count":"2","Fifo errors":"3",)"
                              R"("Truncated packets":"4","Errors":"4294967295"}],)"
                              R"("C2A streams":[{"Name":"IN","ID":"0","MTU":"256","Size":)"),
              std::string::npos)
        << result.out;

    // A c2a stream shows the size of its ring: the one described, else 256 KiB,
    // or four messages of its MTU (each with 4 bytes of its own) when more.
    struct {
        // Four messages take 4 * (MTU + 4) bytes. For 9000 that is 36016, below 262144, so 256 KiB
        // stands; for 100000 it is 400016, which wins. A described size is shown as given, even
        // 68, which holds a single message of 64 + 4 bytes.
        std::uint32_t mtu;
        std::uint64_t size;  // described; 0: none
        std::string shown;
    } const rings[] = {
        {256, 0, "262144"},         {9000, 0, "262144"}, {100000, 0, "400016"},
        {9000, 2097152, "2097152"}, {64, 68, "68"},
    };
    for (auto const& ring : rings) {
        accelerator.streams = {
            {.name = "IN", .direction = "c2a", .mtu = ring.mtu, .size = ring.size}};
        // Every ring gets a board of its own, since the streams are part of the board's
        // description.
        qorl::testing::sim_environment board(qorl::testing::board_json(accelerator));
        program_result const shown = run_tool({"show", "s", "-j"}, board.variables());
        EXPECT_EQ(shown.status, 0) << shown.err;
        // The bracket that closes the list directly after the size shows that a c2a stream has no
        // counters, unlike the a2c stream above.
        EXPECT_NE(shown.out.find(R"("C2A streams":[{"Name":"IN","ID":"0","MTU":")" +
                                 std::to_string(ring.mtu) + R"(","Size":")" + ring.shown + "\"}]"),
                  std::string::npos)
            << ring.shown << "\n"
            << shown.out;
    }
    // Looks back at the first run, which had a stream in each direction.
    EXPECT_EQ(result.out.find("No stream found"), std::string::npos);

    struct {
        std::vector<qorl::testing::stream_description> streams;
        // True when the report must say that no stream was found. One stream in either direction
        // is enough to suppress the line, so it is not printed per direction.
        bool none;
    } const cases[] = {
        {{}, true},
        {{{.name = "IN", .direction = "c2a"}}, false},
        {{{.name = "OUT", .direction = "a2c"}}, false},
    };
    for (auto const& c : cases) {
        accelerator.streams = c.streams;
        qorl::testing::sim_environment board(qorl::testing::board_json(accelerator));
        program_result const text = run_tool({"show", "streams"}, board.variables());
        EXPECT_EQ(text.status, 0) << text.err;
        // Both headings are printed in all cases, even above an empty list.
        EXPECT_NE(text.out.find("A2C streams\n"), std::string::npos);
        EXPECT_NE(text.out.find("C2A streams\n"), std::string::npos);
        EXPECT_EQ(text.out.find("No stream found\n") != std::string::npos, c.none) << text.out;
    }
}

TEST(show, the_core_tree_with_names_versions_ranges_and_registers) {
    // The comparison of standard error below expects the line about the missing default folder and
    // nothing more, which cannot hold when that folder exists.
    if (default_folder_installed()) {
        GTEST_SKIP() << "the default descriptions folder is installed on this machine";
    }
    qorl::testing::sim_environment sim(qorl::testing::board_json(storage_accelerator()));
    qorl::testing::temporary_folder folder;
    std::string const descriptions = folder.write("store.xml", storage_descriptions());

    program_result result = run_tool({"show", "core-tree", "-d", descriptions}, sim.variables());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, missing_default_line);
    // Labels are padded to the longest one present in the same core: 15 characters with "Product
    // version", 14 when "MM API version" is the longest. That is why the second store has one
    // space less before its colons. A range ends at its last byte, so 0x100 bytes from 0x3000 end
    // at 0x30FF. A core whose identifier has no description is shown as (Unknown).
    expect_in_order(result.out, {
                                    "Cores\n\t(Unknown)\n\t\tHardware ID    : 1\n",
                                    "\t\thw_top\n\t\t\tHardware ID    : 106\n"
                                    "\t\t\tMM API version : 1.0\n"
                                    "\t\t\tProduct version: 1.0.0\n"
                                    "\t\t\tAddress range  : 0x00001000-0x00001FFF\n",
                                    "\t\tstore\n\t\t\tHardware ID    : 700\n"
                                    "\t\t\tMM API version : 1.2\n"
                                    "\t\t\tProduct version: 1.2.0\n"
                                    "\t\t\tAddress range  : 0x00002000-0x00002FFF\n",
                                    // No product version on the second.
                                    "\t\tstore\n\t\t\tHardware ID   : 700\n"
                                    "\t\t\tMM API version: 1.2\n"
                                    "\t\t\tAddress range : 0x00003000-0x000030FF\n",
                                    "\t\t(Unknown)\n\t\t\tHardware ID    : 701\n",
                                });
    // Registers are left out unless -r asks for them, even though the descriptions given here
    // contain some.
    EXPECT_EQ(result.out.find("Register number"), std::string::npos);

    result = run_tool({"show", "c", "-r", "-d", descriptions, "-j"}, sim.variables());
    EXPECT_EQ(result.status, 0) << result.err;
    // The first raw string needs the delimiter j because its text contains a closing parenthesis
    // followed by a quote, after (Unknown), which would end a plain raw string. A core without
    // children still has an empty "children" list.
    expect_in_order(
        result.out,
        {R"j("Cores":{"cores":[{"Core":"(Unknown)","Hardware ID":"1",)j",
         R"({"Core":"store","Hardware ID":"700","MM API version":"1.2",)"
         R"("Product version":"1.2.0","Address range":"0x00002000-0x00002FFF",)"
         R"("registers":[{"Register name":"REG","Register number":"4",)"
         R"("Register byte offset":"16","Register bit offset":"8","Register size":"8"},)"
         R"({"Register name":"WIDE",)",
         R"("children":[]})"});
}

TEST(show, the_ethernet_interface_report) {
    // Makes an interface core of hardware identifier 178. params is a piece of JSON holding
    // members without the surrounding braces, so each interface below can leave out the ones whose
    // defaults are to be tested.
    auto eth_if = [](std::string const& id, std::string const& params,
                     std::vector<core_description> children) {
        return core_description{.id = id,
                                .hardware_id = 178,
                                .minor = 1,
                                .params = params,
                                .children = std::move(children)};
    };
    // A child core of an interface. The report finds byte counts only where both an rx and a tx
    // child exist; the interfaces below have two, one and none.
    auto point = [](std::string const& id) {
        return core_description{.id = id, .hardware_id = 12, .minor = 5};
    };
    auto accelerator = storage_accelerator();
    auto& cores = accelerator.root.children;
    // Every parameter but the name is given, so the PHY name falls back to the core's id, if0. 127
    // has its seven lowest bits set, and each stands for one rate from 10M up to 100G. The clock
    // is given in kHz: 100000 is shown as 100MHz.
    cores.push_back(eth_if("if0", R"("clock_frequency": 100000, "rates": 127, "physical_id": 7,
                            "usage_name": "net", "netif": 3)",
                           {point("if0_rx"), point("if0_tx")}));
    // An empty physical_name is shown as empty and not replaced by the id. netif_enabled 0 gives
    // "disabled" and no Netif ID line, and with a single child the status is not available. 156250
    // kHz shows that the MHz value keeps its fraction.
    cores.push_back(eth_if("if1", R"("clock_frequency": 156250, "rates": 0, "netif_enabled": 0,
                            "physical_name": "")",
                           {point("if1_only")}));
    // 72 is 64 + 8, bits 6 and 3, which gives 10G and 100G. Netif 0 must still be printed as an
    // identifier, since zero does not mean disabled.
    cores.push_back(eth_if("if2", R"("clock_frequency": 0, "rates": 72, "netif": 0)", {}));
    // Gives the added cores addresses after those already on the board, in steps of 0x1000: if0 at
    // 0x5000, its children at 0x6000 and 0x7000, if1 at 0x8000, its child at 0x9000 and if2 at
    // 0xA000. The other cores keep the bases they came with.
    std::uint64_t base = 0x5000;
    for (auto& core : cores) {
        if (core.hardware_id == 178) {
            core.base = base;
            base += 0x1000;
            for (auto& child : core.children) {
                child.base = base;
                base += 0x1000;
            }
        }
    }
    qorl::testing::sim_environment sim(qorl::testing::board_json(accelerator));

    program_result result = run_tool({"show", "ethernet-interfaces"}, sim.variables());
    EXPECT_EQ(result.status, 0) << result.err;
    // Lines inside one string must follow each other directly, while other lines may stand between
    // two strings. The text for interface 1 is a single string, so an extra Usage name or Netif ID
    // line there would fail the test.
    expect_in_order(result.out, {"Ethernet interfaces\n\tInterface 0\n",
                                 "\t\tPHY ID              : 7\n"
                                 "\t\tPHY name            : if0\n"
                                 "\t\tUsage name          : net\n"
                                 "\t\tSupported data rates: 10M, 100M, 1G, 10G, 25G, 40G, 100G\n"
                                 "\t\tClock frequency     : 100MHz\n"
                                 "\t\tData width          : 64\n"
                                 "\t\tNetif               : enabled\n"
                                 "\t\tNetif ID            : 3\n"
                                 "\t\tStatus\n"
                                 "\t\t\tLink       : up\n"
                                 "\t\t\tLink losses: 0\n"
                                 "\t\t\tRX\n"
                                 "\t\t\t\tBytes        : 0\n",
                                 "\tInterface 1\n"
                                 "\t\tPHY ID              : 0\n"
                                 "\t\tPHY name            : \n"
                                 "\t\tSupported data rates: \n"
                                 "\t\tClock frequency     : 156.25MHz\n"
                                 "\t\tData width          : 64\n"
                                 "\t\tNetif               : disabled\n"
                                 "\t\tStatus              : not available\n",
                                 "\tInterface 2\n",
                                 "\t\tSupported data rates: 10G, 100G\n"
                                 "\t\tClock frequency     : 0MHz\n",
                                 "\t\tNetif ID            : 0\n"
                                 "\t\tStatus              : not available\n"});

    // Byte counts and their scaled forms.
    struct {
        // A unit is used once the count exceeds 1024 of the one below: 1024 stays plain, and 1025
        // / 1024 = 1.0009766 is shown with six significant digits as 1.00098. 1048576 is still
        // 1024 kiB, and one byte more gives 1 MiB. 4294967295 is just under 4 GiB and rounds to
        // it.
        std::uint64_t bytes;
        std::string text;
    } const counts[] = {
        {1024, "1024"},
        {1025, "1025 (1.00098 kiB)"},
        {1048576, "1048576 (1024 kiB)"},
        {1048577, "1048577 (1 MiB)"},
        {1073741824, "1073741824 (1024 MiB)"},
        {1073741825, "1073741825 (1 GiB)"},
        {4294967295, "4294967295 (4 GiB)"},
    };
    for (auto const& c : counts) {
        // Changes the counter on the running simulation, so the same board serves every row and
        // each new run of the tool must read the current count.
        qorl::testing::control_ok("if0_tx", "set bytes " + std::to_string(c.bytes));
        result = run_tool({"show", "e", "-j"}, sim.variables());
        EXPECT_NE(result.out.find(R"("TX":{"Bytes":")" + c.text + "\""), std::string::npos)
            << c.text << "\n"
            << result.out;
    }
    // Uses the output of the last row; in JSON a status that is not available is a plain string in
    // place of the object with the counters.
    EXPECT_NE(result.out.find(R"({"interface":"Interface 1",)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(R"("Status":"not available")"), std::string::npos);
}

TEST(show, the_default_card) {
    qorl::testing::sim_environment sim;
    program_result const result = run_tool({"show", "ethernet-interfaces"}, sim.variables());
    EXPECT_EQ(result.status, 0) << result.err;
    // Because the search moves forward, the last three texts must come after "Interface 1", which
    // ties the missing status to the second interface and the working link to the first.
    expect_in_order(result.out,
                    {"\tInterface 0\n", "\t\tPHY name            : QSFP28_0\n",
                     "\t\tStatus\n\t\t\tLink       : up\n", "\tInterface 1\n",
                     "\t\tPHY name            : QSFP28_1\n", "\t\tNetif ID            : 1\n",
                     "\t\tStatus              : not available\n"});
}

// A product version that cannot be read, whatever the error, leaves its line
// out; the rest of the tree is shown and the command succeeds.
TEST(show, a_failed_product_version_leaves_only_its_line_out) {
    // Standard error is compared exactly below, so an installed default folder would spoil the
    // result.
    if (default_folder_installed()) {
        GTEST_SKIP() << "the default descriptions folder is installed on this machine";
    }
    qorl::testing::sim_environment sim(qorl::testing::board_json(storage_accelerator()));
    qorl::testing::temporary_folder folder;
    std::string const descriptions = folder.write("store.xml", storage_descriptions());
    // hw_top, the first leaf, is read first: the children come before their parent.
    std::string const hw_top =
        "\t\thw_top\n\t\t\tHardware ID   : 106\n"
        "\t\t\tMM API version: 1.0\n"
        "\t\t\tAddress range : 0x00001000-0x00001FFF\n";
    // Still padded to 15 characters: the failure on hw_top must not carry over to the cores read
    // after it.
    std::string const store =
        "\t\tstore\n\t\t\tHardware ID    : 700\n"
        "\t\t\tMM API version : 1.2\n"
        "\t\t\tProduct version: 1.2.0\n";
    for (char const* error : {"EIO", "ETIMEDOUT", "EACCES"}) {
        // Adds the error's name to each failure message, since the checks in the loop are the same
        // for all three.
        SCOPED_TRACE(error);
        auto variables = sim.variables();
        // With the suffix the fault hits the first read alone, the one for hw_top. The second half
        // of the loop sets it without a suffix, and then every read fails.
        variables["QORL_SIM_API_FAULTS"] =
            std::string("qorl_hw_core_get_product_version=") + error + ":1@1";
        program_result result = run_tool({"show", "core-tree", "-d", descriptions}, variables);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, missing_default_line);
        expect_in_order(result.out, {"Cores\n\t(Unknown)\n", hw_top, store});

        // Every one failed: the tree without a product version, in every report.
        variables["QORL_SIM_API_FAULTS"] = std::string("qorl_hw_core_get_product_version=") + error;
        // The first element spells out its type because the list's element type is deduced from
        // it; the other two are then converted to it.
        for (std::vector<std::string> const& words :
             {std::vector<std::string>{"show"}, {"show", "all"}, {"show", "core-tree", "-j"}}) {
            result = run_tool(words, variables);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_NE(result.out.find("Cores"), std::string::npos) << result.out;
            // Shows that the cores were printed with their remaining lines, so the absence of
            // "Product version" below does not come from an empty report.
            EXPECT_NE(result.out.find("Address range"), std::string::npos) << result.out;
            EXPECT_EQ(result.out.find("Product version"), std::string::npos) << result.out;
        }
    }
}

}  // namespace
}  // namespace accelerator_test

namespace accelerator_test {
namespace {

TEST(list, the_accelerators_of_the_machine) {
    qorl::testing::sim_environment sim;
    // The words after list have no meaning to it and are passed over; the command still succeeds.
    program_result result = run_tool({"list", "-a", "nothing"}, sim.variables());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("sim0"), std::string::npos) << result.out;

    // A machine without accelerators is not an error: the list is empty and the status reports
    // success.
    qorl::testing::sim_environment none(R"({"accelerators": []})");
    result = run_tool({"l", "-j"}, none.variables());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(R"("status":{"success":true})"), std::string::npos) << result.out;

    // An accelerator without MMIO is logged in the tool's own words.
    qorl::testing::sim_environment bare(R"({"accelerators": [{"name": "bare", "mmios": []}]})");
    result = run_tool({"-j", "list"}, bare.variables());
    EXPECT_EQ(result.status, 0) << result.err;
    // The two queries fail separately and each leaves a record of its own, once in the JSON log
    // and once on standard error. The command still succeeds, so one unusable accelerator does not
    // spoil the list.
    for (char const* what : {"info", "board info"}) {
        std::string const record =
            std::string("list_add_board: Error retrieving ") + what +
            " for accelerator 0: Could not find an MMIO for this accelerator";
        EXPECT_NE(result.out.find(R"({"type":"error","message":")" + record + "\"}"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.err.find(record + "\n"), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace accelerator_test

namespace accelerator_test {
namespace {

// A failed read of the tree ends the report before anything of it is
// printed, instead of showing what a buffer held.
TEST(show, a_failed_read_of_the_core_tree) {
    qorl::testing::sim_environment sim(qorl::testing::board_json(storage_accelerator()));
    struct {
        // Makes one library call fail with the named error, passed through the environment.
        // Counting and fetching share one message, for children as well as for registers, so both
        // steps need a row.
        std::string fault;
        std::string message;
    } const cases[] = {
        {"qorl_hw_core_count_children=EIO", "Failed to get core children: Input/output error"},
        {"qorl_hw_core_get_children=EIO", "Failed to get core children: Input/output error"},
        {"qorl_hw_core_descr_get_name=ERANGE",
         "Failed to get core name: Numerical result out of range"},
        {"qorl_hw_core_descr_count_registers=EIO",
         "Failed to get core registers: Input/output error"},
        {"qorl_hw_core_descr_get_all_registers=EIO",
         "Failed to get core registers: Input/output error"},
        {"qorl_hw_core_get_base_address=EIO",
         "Failed to get core base address: Input/output error"},
    };
    for (auto const& c : cases) {
        auto variables = sim.variables();
        variables["QORL_SIM_API_FAULTS"] = c.fault;
        // Runs without -r, so the rows about registers show that these are read even when they are
        // not to be printed. No skip is needed here, because the message is searched for within
        // standard error and not compared with all of it.
        program_result const result = run_tool({"show", "core-tree"}, variables);
        EXPECT_EQ(result.status, 1) << c.fault;
        EXPECT_NE(result.err.find(c.message + "\n"), std::string::npos) << result.err;
        // Not even the heading may appear, so the whole tree has to be read before printing
        // starts. This is stricter than for a failed product version, which costs just its own
        // line.
        EXPECT_EQ(result.out.find("Cores"), std::string::npos) << result.out;
    }
}

}  // namespace
}  // namespace accelerator_test

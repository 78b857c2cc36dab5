// The FIX engine core model through its raw registers: the tag table's
// refusals, tables kept in add order and their resets, texts stored chunk by
// chunk, the paged slots and the fix-dump request.
#include <cerrno>
#include <string>
#include <vector>

#include "card.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace qorl::sim::testing {
namespace {

using field = qorl_hw_register_description;

// Checks a simulated FIX engine core through register reads and writes, with its text dump as a
// second view of the same state. The fixture builds a one-core card from a JSON board whose
// parameters keep the tables tiny, so that full tables and out-of-range pages take just a few
// writes. Its tests program the core through set, get and add_tag and compare the result with
// dump. A field is given as address, first bit and width. The two tests outside the fixture bring
// their own boards, one to record messages sent on a stream, the other to read the default table
// sizes.
std::string fix_engine_board(const std::string& params) {
    return R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"id": "top", "hwid": 1,
      "size": "0x1000", "children": [{"id": "fix", "hwid": 562, "major": 2, "base": "0x1000",
      "params": {)" +
           params + "}}]}}]}]}";
}

class fix_engine_model : public ::testing::Test {
  protected:
    // ASSERT_EQ returns from this helper alone, so after a refused write the test is marked failed
    // but its body goes on.
    void set(const field& f, uint64_t value) { ASSERT_EQ(qorl_hw_write(core_, &f, value), 0); }
    // ASSERT macros need a void function, so a failed read is recorded with EXPECT and the test
    // continues with whatever value holds, 0 at the start.
    uint64_t get(const field& f) {
        uint64_t value = 0;
        EXPECT_EQ(qorl_hw_read(core_, &f, &value), 0);
        return value;
    }
    // One tag add; the error bit it leaves.
    uint64_t add_tag(uint64_t tag, uint64_t type, uint64_t kind, uint64_t value) {
        set({0x81, 0, 16}, tag);
        set({0x83, 0, 4}, type);
        set({0x84, 0, 4}, kind);
        set({0x88, 0, 32}, value);
        set({0x80, 0, 1}, 1);
        // The start bit must read 0 again after refused adds as well as accepted ones; the outcome
        // is in bit 2 of the same register.
        EXPECT_EQ(get({0x80, 0, 1}), 0u);
        return get({0x80, 2, 1});
    }
    std::string dump() { return qorl::testing::control("fix", "fix-dump"); }

    // Members are initialised in this order and destroyed in reverse: the board must exist before
    // card_ is constructed, and core_ takes its value from card_.
    qorl::testing::sim_environment sim_{fix_engine_board(
        R"("name": "engine", "tags": 3, "currencies": 2, "months": 2, "sessions": 2)")};
    opened card_;
    qorl_hw_core* core_ = card_.core("fix");
};

TEST_F(fix_engine_model, tag_table_refusals) {
    const struct {
        uint64_t tag, type, kind, value;
        uint64_t error;
    } rows[] = {
        {54, 4, 1, 0x6162, 0}, {54, 6, 0, 0, 1},  // held already
        {55, 10, 0, 0, 1},                        // value type above 9
        {55, 9, 5, 0, 1},                         // validation type above 4
        {55, 9, 4, 0, 0},      {56, 15, 15, 0, 1},
        {56, 0, 0, 0, 0},      {57, 0, 0, 0, 1},  // full: 3 tags
    };
    // Each row acts on the table the rows before it left, so their order matters. The four
    // refusals before tag 57 must take no slot, or 55 and 56 would not both fit in the 3 slots.
    // Accepted rows that follow refused ones also show that the error bit tells of the latest add,
    // not of an earlier one.
    for (const auto& r : rows) {
        EXPECT_EQ(add_tag(r.tag, r.type, r.kind, r.value), r.error) << r.tag;
    }
    const std::string table = dump();
    // Tag 54 must still show type 4 and 0x6162, not the 6 and 0 of its refused second add. Ending
    // the match in "currency" proves that no tag line follows 56.
    EXPECT_NE(table.find("tag 54 4 1 0x6162\ntag 55 9 4 0x0\ntag 56 0 0 0x0\ncurrency"),
              std::string::npos)
        << table;
    EXPECT_EQ(table.find("tag 57"), std::string::npos) << table;

    // A reset empties the table and clears the error bit.
    set({0x80, 1, 1}, 1);
    EXPECT_EQ(get({0x80, 1, 1}), 0u);
    // The refused add of tag 57 left this bit at 1, so the 0 is the work of the reset.
    EXPECT_EQ(get({0x80, 2, 1}), 0u);
    EXPECT_EQ(dump().find("tag "), std::string::npos);
    EXPECT_EQ(add_tag(57, 0, 0, 0), 0u);
}

TEST_F(fix_engine_model, lists_keep_add_order_and_reset_alone) {
    // Bit n of flag_bits goes to bit n of the command register. The flags start at bit 2 and end
    // at bit 3 for 0x91, bit 4 for 0x90 and bit 5 for 0x92. Zeros are written too, so that an
    // entry does not depend on the flags of the one before; the start bit comes last.
    auto add = [&](uint64_t command, uint64_t tag_address, uint64_t tag, uint64_t flag_bits) {
        for (unsigned bit = 2; bit <= 5; ++bit) {
            if (command == 0x91 && bit > 3) {
                break;
            }
            if (command == 0x90 && bit > 4) {
                break;
            }
            set({command, static_cast<uint8_t>(bit), 1}, (flag_bits >> bit) & 1);
        }
        set({tag_address, 0, 16}, tag);
        set({command, 0, 1}, 1);
        EXPECT_EQ(get({command, 0, 1}), 0u);
    };
    set({0x94, 0, 16}, 'D');
    // The add takes the message type from 0x94, first character in the low byte: 'U' | 'Q' << 8 is
    // 0x5155 and is dumped as 'UQ'.
    add(0x90, 0x96, 11, 1 << 2 | 1 << 4);  // mandatory, admin
    set({0x94, 0, 16}, 'U' | 'Q' << 8);
    add(0x90, 0x96, 5, 1 << 3);  // forward
    add(0x91, 0x98, 49, 1 << 2 | 1 << 3);
    add(0x91, 0x98, 43, 0);
    add(0x92, 0x9a, 453, 1 << 2 | 1 << 4 | 1 << 5);  // start, mandatory, forward
    add(0x92, 0x9a, 448, 1 << 3 | 1 << 4);           // separator, mandatory
    // Every list was given its larger tag first, so a dump sorted by tag would fail here. The same
    // letter can come from different bits: m is bit 2 for templates and common fields but bit 4
    // for groups.
    const std::string lists =
        "group 453 smf\ngroup 448 pm\ntemplate 'D' 11 am\ntemplate 'UQ' 5 f\n"
        "common 49 mf\ncommon 43 -\n";
    EXPECT_NE(dump().find(lists), std::string::npos) << dump();

    const struct {
        field reset;
        std::string gone, kept;
    } rows[] = {
        {{0x92, 1, 1}, "group ", "template 'D' 11 am\n"},
        {{0x90, 1, 1}, "template ", "common 49 mf\n"},
        {{0x91, 1, 1}, "common ", "name 'engine'\n"},
    };
    // The resets add up from row to row, so each row looks for a line of a list that has not been
    // reset yet, and the last row for the name.
    for (const auto& r : rows) {
        set(r.reset, 1);
        EXPECT_EQ(get(r.reset), 0u);
        const std::string now = dump();
        // The newline ties the match to the start of a line; the name line comes first, so a list
        // line has one before it.
        EXPECT_EQ(now.find("\n" + r.gone), std::string::npos) << now;
        EXPECT_NE(now.find(r.kept), std::string::npos) << now;
    }
}

TEST_F(fix_engine_model, texts_slots_and_sessions) {
    // The name through its pair; the local CompID stored chunk by chunk and
    // read back through the same pair.
    char name[64] = {};
    const field name_index{0x10, 0, 8};
    const field name_data{0x12, 0, 16};
    ASSERT_EQ(qorl_hw_read_str(core_, &name_index, &name_data, name, sizeof name), 0);
    EXPECT_STREQ(name, "engine");
    // The index selects the 2-byte chunk that the data register writes, low byte first. Chunk 1
    // goes in before chunk 0 to show that position follows the index, not the order of writes;
    // chunk 2 holds the NUL.
    const field comp_index{0x40, 0, 8};
    const field comp_data{0x42, 0, 16};
    set(comp_index, 1);
    set(comp_data, 'C' | 'D' << 8);
    set(comp_index, 0);
    set(comp_data, 'A' | 'B' << 8);
    set(comp_index, 2);
    set(comp_data, 0);
    char comp_id[64] = {};
    ASSERT_EQ(qorl_hw_read_str(core_, &comp_index, &comp_data, comp_id, sizeof comp_id), 0);
    EXPECT_STREQ(comp_id, "ABCD");

    // Session 1's peer CompID, with its length.
    const field session_count{0x24, 0, 16};
    const field session_select{0xa0, 0, 16};
    const field session_flag{0xa4, 0, 1};
    // The session registers below act on the page selected here, so this must come first. The
    // length of 5 cuts the 8-byte chunk "GGABCDEF" to "GGABC" in the dump.
    ASSERT_EQ(qorl_hw_change_page(core_, &session_count, &session_select, &session_flag, 1), 0);
    set({0xac, 0, 8}, 0);
    set({0xb0, 0, 64}, 0x4645444342414747);  // "GGABCDEF"
    set({0xad, 0, 8}, 5);
    set({0xa8, 0, 8}, 3);
    set({0xaa, 0, 8}, 1);
    set({0xc0, 0, 64}, 10);
    set({0xc8, 0, 64}, 20);
    // With 2 sessions the valid pages are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(qorl_hw_change_page(core_, &session_count, &session_select, &session_flag, 2), -1);
    EXPECT_EQ(errno, ERANGE);

    // Slots.
    const field currency_count{0x30, 0, 8};
    const field currency_select{0x60, 0, 8};
    ASSERT_EQ(qorl_hw_change_page(core_, &currency_count, &currency_select, nullptr, 1), 0);
    set({0x64, 0, 24}, 'U' | 'S' << 8 | 'D' << 16);
    set({0x68, 0, 16}, 840);
    const field month_count{0x31, 0, 8};
    const field month_select{0x6c, 0, 8};
    // The year and month written below belong to slot 0, January 2024, so slot 1 is February:
    // 1704067200 + 31 * 86400 = 1706745600 seconds, stored in microseconds.
    ASSERT_EQ(qorl_hw_change_page(core_, &month_count, &month_select, nullptr, 1), 0);
    set({0x70, 0, 64}, 1706745600000000);
    set({0x78, 0, 16}, 2024);
    set({0x7a, 0, 8}, 1);

    // Comparing the whole dump also shows that slot 0 of each table stayed untouched and that
    // empty lists print no line.
    EXPECT_EQ(dump(),
              "name 'engine'\n"
              "comp_id 'ABCD'\n"
              "currency 0 - 0\n"
              "currency 1 USD 840\n"
              "months 2024 1\n"
              "month 0 0\n"
              "month 1 1706745600000000\n"
              "session 0 open 0 connection 0 peer '' rx 0 tx 0\n"
              "session 1 open 1 connection 3 peer 'GGABC' rx 10 tx 20\n");

    // A core reset clears it all.
    ASSERT_EQ(qorl_hw_core_reset(core_), 0);
    // The name survives because it comes from the board's parameters; the CompID was written
    // through registers and goes.
    EXPECT_EQ(dump(),
              "name 'engine'\ncomp_id ''\ncurrency 0 - 0\ncurrency 1 - 0\nmonths 0 0\n"
              "month 0 0\nmonth 1 0\n"
              "session 0 open 0 connection 0 peer '' rx 0 tx 0\n"
              "session 1 open 0 connection 0 peer '' rx 0 tx 0\n");
}

TEST_F(fix_engine_model, only_the_map_is_served) {
    // The command byte is three fields, never one.
    const field whole{0x80, 0, 8};
    EXPECT_EQ(qorl_hw_write(core_, &whole, 1), -1);
    EXPECT_EQ(errno, EFAULT);
    // A trailing word makes the command unknown, although "fix-dump" alone is served.
    EXPECT_EQ(qorl_sim_model_control(qorl_sim_find_core("fix"), "fix-dump extra", nullptr, 0), -1);
    EXPECT_EQ(errno, ENOSYS);
}

// The c2a messages recorded as fix-sent lists them: one a line, every wire
// type in text, and what does not decode in hexadecimal.
TEST(fix_engine_model_sent, records_every_c2a_message_in_order) {
    qorl::testing::sim_environment sim(
        R"({"accelerators": [{"name": "acc", "mmios": [{"root": {"id": "top", "hwid": 1,
          "size": "0x1000", "children": [{"id": "fix", "hwid": 562, "major": 2,
          "base": "0x1000"}]}}], "streams": [{"name": "FIX0_C2A", "dir": "c2a", "core": "fix"},
          {"name": "FIX0_A2C", "dir": "a2c", "core": "fix"}]}]})");
    opened card;
    const qorl_hw_c2a_stream_descriptor* descriptor = nullptr;
    ASSERT_EQ(qorl_hw_accelerator_enumerate_all_c2a_streams(card.accelerator(), &descriptor, 1), 1);
    qorl_hw_c2a_stream* stream = qorl_hw_c2a_stream_create(descriptor, nullptr);
    // Released before the null check, so the descriptor is given back even when no stream was
    // created.
    qorl_hw_c2a_stream_put_descriptor(descriptor);
    ASSERT_NE(stream, nullptr);
    auto send = [&](const std::vector<uint8_t>& bytes) {
        const qorl_hw_io_vec entry{bytes.data(), static_cast<uint32_t>(bytes.size())};
        EXPECT_EQ(qorl_hw_c2a_stream_send_io_vec(stream, &entry, 1), 0);
    };
    // Header {1, 0, session 7}, MsgType "A", then one field of each wire type.
    send({1,   0, 7, 0,    0,    0,    'A',  0,                       // MsgType
          34,  0, 1, 5,    0,    0,    0,    0,    0,    0,    0,     // UInt
          108, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // Int -2
          44,  0, 2, 0x72, 0xfc, 0xfc, 0xff, 0xff, 0xff, 0xff, 0xff,  // -123.45
          38,  0, 3, 0x53, 0,    0,    0,    0,    0,    0,    0,     // 0.005
          54,  0, 4, '1',                                             // Char
          141, 0, 5, 'Y',                                             // Boolean
          58,  0, 6, 'h',  'i',  0,                                   // String
          15,  0, 7, 0x3a, 0x03,                                      // Currency
          75,  0, 8, 5,    1,    0xe8, 0x07,                          // date
          52,  0, 9, 0x40, 0x42, 0x0f, 0,    0,    0,    0,    0});   // 1 s
    // The session number is little-endian: 2 + 1 * 256 = 258.
    send({1, 0, 2, 1, 0, 0, '0', 0});                                 // a Heartbeat on session 258
    send({1, 0, 3, 0, 0, 0, '1', 0, 58, 0, 6, 'n', 'o'});             // a text without its NUL
    send({1, 0});                                                     // no session
    qorl_hw_c2a_stream_destroy(stream);

    // A decimal keeps its count of places in the low four bits: 0x53 is 5 with 3 places, 0.005.
    // One bad field turns the whole message into hexadecimal, and "-" stands in when the bytes end
    // before the session number.
    EXPECT_EQ(qorl::testing::control("fix", "fix-sent"),
              "7 35=A|34=5|108=-2|44=-123.45|38=0.005|54=1|141=Y|58=hi|15=826|75=20240105|"
              "52=1000000\n"
              "258 35=0\n"
              "3 undecodable 01000300000031003a00066e6f\n"
              "- undecodable 0100\n");
}

TEST(fix_engine_model_defaults, counts_come_from_the_parameters) {
    qorl::testing::sim_environment sim(fix_engine_board(R"("name": "x")"));
    opened card;
    qorl_hw_core* core = card.core("fix");
    // This board's parameters hold just a name, so the counts of sessions, currencies and months
    // must be the model's defaults.
    for (const auto& [f, expected] :
         {std::pair<field, uint64_t>{{0x24, 0, 16}, 8}, {{0x30, 0, 8}, 16}, {{0x31, 0, 8}, 24}}) {
        uint64_t value = 0;
        ASSERT_EQ(qorl_hw_read(core, &f, &value), 0);
        EXPECT_EQ(value, expected);
    }
}

}  // namespace
}  // namespace qorl::sim::testing

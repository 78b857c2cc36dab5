// Encode plus decode of one message, against a memcpy of its binary form, with
// the level-3 record of each encoding dropped or kept by the log handler.
//   fix-codec-bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qorl/fix/transport.h"
#include "qorl/log/log.h"

namespace {

using namespace qorl::fix;
using namespace qorl::fix::FieldTypes;

// Fixed values, the time included, so that each run encodes the same bytes.
Message header(const char* msgtype) {
    Message message(String{msgtype});
    message.fields[field_tags::MsgSeqNum] = UInt{1234567};
    message.fields[field_tags::SenderCompID] = String{"ACCEPTOR"};
    message.fields[field_tags::TargetCompID] = String{"CLIENT42"};
    message.fields[field_tags::SendingTime] = UTCTimestamp{1765790000, 123456000};
    return message;
}

// Nothing beyond the common fields, which makes it the smallest of the three messages.
Message heartbeat() {
    return header("0");
}

Message logon() {
    Message message = header("A");
    message.fields[field_tags::EncryptMethod] = Int{0};
    message.fields[field_tags::HeartBtInt] = Int{30};
    message.fields[field_tags::ResetSeqNumFlag] = Boolean{'Y'};
    return message;
}

// 20 fields: the MsgType, the header and 15 order fields.
Message order() {
    // Five of the 20 fields come from here, the MsgType among them. Adding or removing a set call
    // below makes the count in the benchmark names wrong.
    Message message = header("D");
    auto set = [&message](uint16_t tag, FieldVariant value) {
        message.fields[static_cast<field_tags::Tag>(tag)] = std::move(value);
    };
    set(1, String{"ACCOUNT-7"});
    set(11, String{"ORDER-000123"});
    set(15, Currency{978});
    set(21, Char{'1'});
    set(38, AnyDecimal<FixedPointUDecimal>{{100, 0}});
    set(40, Char{'2'});
    set(44, AnyDecimal<FixedPointDecimal>{{1234500, 4}});
    set(54, Char{'1'});
    set(55, String{"QORL"});
    set(59, Char{'0'});
    set(60, UTCTimestamp{1765790000, 120000000});
    set(64, UTCDateOnly{17, 12, 2026});
    set(99, AnyDecimal<FixedPointDecimal>{{1200000, 4}});
    set(110, AnyDecimal<FixedPointUDecimal>{{10, 0}});
    set(207, String{"XPAR"});
    return message;
}

void drop(qorl_log_level, const char*, unsigned, const char*, const char*, va_list) {}

// Installs a handler for one benchmark: with drop, level-3 records are
// declared unwanted, as an application that does not debug would set it;
// with any other, they are kept, whatever QORL_LOG_LEVEL says.
class handler_scope {
  public:
    // Setting the new handler returns the old one, which is held for the destructor. The threshold
    // follows from the handler: 2 for drop, 3 for any other.
    explicit handler_scope(qorl_log_handler handler) : previous_(qorl_log_set_handler(handler)) {
        qorl_log_set_threshold(handler == drop ? 2 : 3);
    }
    ~handler_scope() {
        // Only the handler goes back to a saved value; the threshold is set to this fixed one,
        // whatever it was before the scope.
        qorl_log_set_threshold(-2);
        qorl_log_set_handler(previous_);
    }
    // A copy would put the previous handler back a second time, possibly while another scope is
    // active.
    handler_scope(const handler_scope&) = delete;
    handler_scope& operator=(const handler_scope&) = delete;

  private:
    qorl_log_handler previous_;
};

// What a handler that keeps a record does at least: format it.
void keep(qorl_log_level, const char*, unsigned, const char*, const char* format,
          va_list arguments) {
    static char text[4096];
    // Longer records are cut to the buffer's size. DoNotOptimize below keeps the compiler from
    // dropping the formatting, which is the cost being measured.
    std::vsnprintf(text, sizeof text, format, arguments);
    benchmark::DoNotOptimize(text);
}

// The encoder returns a message in several pieces; they are joined here in order, because the
// decoder and memcpy take one contiguous block.
std::vector<uint8_t> binary(const Message& message) {
    std::vector<uint8_t> whole;
    for (const auto& vector : FixSink::MessageToVectors(message)) {
        whole.insert(whole.end(), vector.begin(), vector.end());
    }
    return whole;
}

void encode_decode(benchmark::State& state, Message (*make)(), qorl_log_handler handler) {
    const Message message = make();
    // Installed before the first encoding below, so that its log records also go to the chosen
    // handler, and kept until the loop has ended.
    const handler_scope scope(handler);
    const std::vector<uint8_t> bytes = binary(message);
    for (auto _ : state) {
        auto vectors = FixSink::MessageToVectors(message);
        benchmark::DoNotOptimize(vectors);
        // Decodes the bytes joined before the loop, not the vectors just encoded, so that joining
        // the pieces stays out of the measured time.
        Message decoded = FixSource::BinToMessage(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

// Encoding alone, so that runs with drop and with keep differ by what the level-3 records cost,
// without the decoder's time diluting the difference.
void encode(benchmark::State& state, Message (*make)(), qorl_log_handler handler) {
    const Message message = make();
    const handler_scope scope(handler);
    for (auto _ : state) {
        auto vectors = FixSink::MessageToVectors(message);
        benchmark::DoNotOptimize(vectors);
    }
}

void copy(benchmark::State& state, Message (*make)()) {
    // Needed only while the message is encoded once; the handler is put back before the loop,
    // which logs nothing.
    const qorl_log_handler previous = qorl_log_set_handler(drop);
    const std::vector<uint8_t> bytes = binary(make());
    qorl_log_set_handler(previous);
    // Allocated ahead of the loop, so that only the memcpy is timed.
    std::vector<uint8_t> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the copied bytes as read, so that it cannot skip the writes.
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

// The second argument names the case and the rest are passed after state: here the function logon,
// shown as copy/logon. Each copy is the baseline for the encode_decode that follows it.
BENCHMARK_CAPTURE(copy, logon, logon);
BENCHMARK_CAPTURE(encode_decode, logon, logon, drop);
BENCHMARK_CAPTURE(copy, heartbeat, heartbeat);
BENCHMARK_CAPTURE(encode_decode, heartbeat, heartbeat, drop);
BENCHMARK_CAPTURE(copy, order_20_fields, order);
BENCHMARK_CAPTURE(encode_decode, order_20_fields, order, drop);
BENCHMARK_CAPTURE(encode, order_20_fields_records_dropped, order, drop);
BENCHMARK_CAPTURE(encode, order_20_fields_level_3_kept, order, keep);

}  // namespace

BENCHMARK_MAIN();

/*
 * Opens an accelerator's streams by name and sets up a network interface by writing registers
 * directly. Both stream directions run through one template, which gets the library calls of its
 * direction from a table of function pointers. The interface setup selects a page before it
 * touches that page's fields, so the order of its steps matters.
 */
#include "qorl/testing/raw_stack.h"

#include <gtest/gtest.h>

namespace qorl::testing {

std::string stream_name(const qorl_hw_properties* properties) {
    // The buffer starts zeroed, so a call that writes nothing gives an empty name.
    char name[128] = {};
    qorl_hw_prop_get_name(properties, name, sizeof name);
    return name;
}

namespace {

// The calls of one direction of streams.
template <class Descriptor, class Stream>
struct direction {
    // The two directions have separate C functions and types but the same shapes, which lets
    // open_streams be written once. The members are filled by position in the tables below, so
    // their order here must match.
    ssize_t (*count)(qorl_hw_accelerator*);
    ssize_t (*enumerate)(qorl_hw_accelerator*, const Descriptor**, size_t);
    const qorl_hw_properties* (*properties)(const Descriptor*);
    Stream* (*create)(const Descriptor*, const void*);
    void (*put)(const Descriptor*);
};

constexpr direction<qorl_hw_a2c_stream_descriptor, qorl_hw_a2c_stream> a2c{
    qorl_hw_accelerator_count_a2c_streams, qorl_hw_accelerator_enumerate_all_a2c_streams,
    qorl_hw_a2c_stream_descriptor_get_properties, qorl_hw_a2c_stream_create,
    qorl_hw_a2c_stream_put_descriptor};
constexpr direction<qorl_hw_c2a_stream_descriptor, qorl_hw_c2a_stream> c2a{
    qorl_hw_accelerator_count_c2a_streams, qorl_hw_accelerator_enumerate_all_c2a_streams,
    qorl_hw_c2a_stream_descriptor_get_properties, qorl_hw_c2a_stream_create,
    qorl_hw_c2a_stream_put_descriptor};

// Results keep the order of the enumeration. What create returns is stored unchecked, so a caller
// has to look for null streams itself.
template <class Descriptor, class Stream>
std::vector<named_stream<Stream>> open_streams(
    const direction<Descriptor, Stream>& calls, qorl_hw_accelerator* accelerator,
    const std::function<bool(const std::string&)>& wanted) {
    std::vector<const Descriptor*> all(static_cast<size_t>(calls.count(accelerator)));
    calls.enumerate(accelerator, all.data(), all.size());
    std::vector<named_stream<Stream>> found;
    for (const Descriptor* d : all) {
        std::string name = stream_name(calls.properties(d));
        if (wanted(name)) {
            found.push_back({name, calls.create(d, nullptr)});
        }
        // Each descriptor is given back whether its stream was wanted or not, and only after
        // create has used it.
        calls.put(d);
    }
    return found;
}

}  // namespace

std::vector<named_stream<qorl_hw_a2c_stream>> open_a2c_streams(
    qorl_hw_accelerator* accelerator, const std::function<bool(const std::string&)>& wanted) {
    return open_streams(a2c, accelerator, wanted);
}

std::vector<named_stream<qorl_hw_c2a_stream>> open_c2a_streams(
    qorl_hw_accelerator* accelerator, const std::function<bool(const std::string&)>& wanted) {
    return open_streams(c2a, accelerator, wanted);
}

// A non-null ethernet core selects the layout in which the MAC address lives in that core;
// otherwise address and MAC both go to the interfaces core. std_count is used only in the second
// case.
void configure_interface(qorl_hw_core* interfaces, qorl_hw_core* ethernet,
                         const qorl_hw_register_description& std_count, uint16_t interface,
                         uint32_t address, uint64_t mac) {
    // The assertion returns from the lambda alone, so a failed write is recorded and the later
    // steps still run, whereas a failed page change or read ends the whole function. Taking the
    // description by value gives a braced temporary an address to pass on.
    auto write = [](qorl_hw_core* core, qorl_hw_register_description f, uint64_t value) {
        ASSERT_EQ(qorl_hw_write(core, &f, value), 0);
    };
    if (ethernet != nullptr) {
        qorl_hw_register_description count{0x14, 0, 16}, select{0x30, 0, 16}, flag{0x32, 0, 1};
        ASSERT_EQ(qorl_hw_change_page(interfaces, &count, &select, &flag, interface), 0);
        // The index is read after the page change because it belongs to the chosen interface. It
        // then picks the page of the ethernet core that receives the MAC address, which need not
        // have the same number as the interface.
        uint64_t mac_index = 0;
        qorl_hw_register_description mac_field{0x34, 0, 16};
        ASSERT_EQ(qorl_hw_read(interfaces, &mac_field, &mac_index), 0);
        write(interfaces, {0x38, 0, 32}, address);
        write(interfaces, {0x3c, 0, 32}, 0xffffff00);
        write(interfaces, {0x44, 0, 1}, 1);
        qorl_hw_register_description mcount{0x14, 0, 16}, mselect{0x1c, 0, 16}, mflag{0x1e, 0, 1};
        ASSERT_EQ(qorl_hw_change_page(ethernet, &mcount, &mselect, &mflag,
                                      static_cast<uint16_t>(mac_index)),
                  0);
        write(ethernet, {0x20, 0, 48}, mac);
        write(ethernet, {0x28, 0, 1}, 1);
    } else {
        qorl_hw_register_description select{0x018, 0, 16}, flag{0x01c, 0, 1};
        ASSERT_EQ(qorl_hw_change_page(interfaces, &std_count, &select, &flag, interface), 0);
        write(interfaces, {0x010, 0, 48}, mac);
        write(interfaces, {0x030, 0, 32}, address);
        write(interfaces, {0x034, 0, 32}, 0xffffff00);
    }
}

}  // namespace qorl::testing

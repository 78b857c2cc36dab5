// Owners of the hardware handles: what each keeps open, and that every path,
// failures included, releases what it took.
#include <qorl/hw/sim.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "board.h"
#include "qorl/hw/v5/hw.h"

namespace {

namespace hw = qorl::hw::v5;
using bindings_test::fixture;
using bindings_test::generic;
using bindings_test::system_error_of;

// An opened accelerator by index, without the lookup helpers.
hw::accelerator open_accelerator(std::uint32_t index) {
    // The filter and the descriptor list are locals, so the accelerator returned must hold on to
    // what it needs from them. EXPECT is used because ASSERT cannot leave a function that returns
    // a value; if the list is empty, at(0) throws.
    hw::filter selection;
    selection.set_index(index);
    auto descriptors = hw::enumerate_accelerators(selection);
    EXPECT_EQ(descriptors.size(), 1u);
    return hw::accelerator(descriptors.at(0));
}

// Same pattern as open_accelerator: the list goes when this returns, and at(0) throws if the
// accelerator has no MMIO.
hw::mmio open_first_mmio(const hw::accelerator& accelerator) {
    auto descriptors = accelerator.enumerate_mmios();
    EXPECT_FALSE(descriptors.empty());
    return hw::mmio(descriptors.at(0));
}

std::string name_of(const hw::accelerator& accelerator) {
    return bindings_test::name_of(accelerator.descriptor());
}

// These fix the ownership model at compile time. A filter or a c2a_stream has one owner and can
// only be moved, since two owners would release one handle twice. A core or an a2c_stream may be
// copied, and the copies share what they hold.
static_assert(!std::is_copy_constructible_v<hw::filter>);
static_assert(std::is_nothrow_move_constructible_v<hw::filter>);
static_assert(!std::is_copy_constructible_v<hw::c2a_stream>);
static_assert(!std::is_copy_assignable_v<hw::c2a_stream>);
static_assert(std::is_nothrow_move_constructible_v<hw::c2a_stream>);
static_assert(std::is_copy_constructible_v<hw::core> && std::is_move_assignable_v<hw::core>);
static_assert(std::is_copy_constructible_v<hw::a2c_stream>);

using owners = fixture;

TEST_F(owners, enumerations_list_every_accelerator_or_the_selected_ones) {
    const auto all = hw::enumerate_accelerators();
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(open("accelerator_descriptor"), 9);

    hw::filter twins;
    twins.set_name("twin");
    EXPECT_EQ(hw::enumerate_accelerators(twins).size(), 2u);
    hw::filter none;
    none.set_name("nosuch");
    EXPECT_TRUE(hw::enumerate_accelerators(none).empty());
    // The filtered lists were temporaries, so only the nine descriptors in "all" are left. A
    // selection without a match is an empty list, not an error.
    EXPECT_EQ(open("accelerator_descriptor"), 9);
}

TEST_F(owners, accelerator_keeps_its_descriptor_after_the_list_goes) {
    {
        std::vector<hw::accelerator_descriptor> list = hw::enumerate_accelerators();
        // Built from an element of the list, which is cleared next. Of the nine descriptors, eight
        // go and one stays because the accelerator holds it.
        hw::accelerator second(list.at(1));
        list.clear();
        EXPECT_EQ(open("accelerator_descriptor"), 1);
        EXPECT_EQ(open("accelerator"), 1);
        EXPECT_EQ(name_of(second), "beta");
        hw::accelerator copy = second;
        // A copy shares the handle instead of opening the device again, so the count stays at 1.
        EXPECT_EQ(copy.get(), second.get());
        EXPECT_EQ(open("accelerator"), 1);
    }
    EXPECT_EQ(open("accelerator_descriptor"), 0);
}

TEST_F(owners, core_keeps_tree_mmio_and_accelerator_open) {
    // Outlives the accelerator, region and tree of the inner block, so the checks after it show
    // what the core alone keeps open.
    std::optional<hw::core> kept;
    {
        hw::accelerator accelerator = open_accelerator(0);
        hw::mmio region = open_first_mmio(accelerator);
        hw::core_tree tree = hw::enumerate_cores(region);
        kept = tree.root();
    }
    EXPECT_EQ(open("tree"), 1);
    EXPECT_EQ(open("mmio"), 1);
    EXPECT_EQ(open("accelerator"), 1);
    EXPECT_EQ(open("mmio_descriptor"), 0);  // an opened MMIO needs no descriptor
    EXPECT_EQ(kept->hardware_id(), 106);
    EXPECT_EQ(kept->child(0).hardware_id(), 59);

    // Moving a core over another releases what the target held.
    hw::core other = hw::enumerate_cores(open_first_mmio(open_accelerator(1))).root();
    EXPECT_EQ(open("tree"), 2);
    // The target gives up the tree and accelerator of device 1 and takes over those of device 0,
    // so one of each remains.
    other = std::move(*kept);
    // Destroying the moved-from core must not release the tree again; the child lookup below still
    // needs it.
    kept.reset();
    EXPECT_EQ(open("tree"), 1);
    EXPECT_EQ(open("accelerator"), 1);
    EXPECT_EQ(other.hardware_id(), 106);
    EXPECT_EQ(other.child(1).hardware_id(), 524);
}

TEST_F(owners, mmio_descriptor_of_an_opened_mmio) {
    hw::accelerator accelerator = open_accelerator(0);
    hw::mmio region = open_first_mmio(accelerator);
    {
        // Asks the open region for a descriptor, since the one it was opened from is already gone.
        // That descriptor can in turn open a second, separate MMIO handle.
        hw::mmio_descriptor descriptor(region);
        EXPECT_EQ(open("mmio_descriptor"), 1);
        EXPECT_EQ(bindings_test::name_of(descriptor), "bar0");
        hw::mmio again(descriptor);
        EXPECT_EQ(open("mmio"), 2);
    }
    EXPECT_EQ(open("mmio_descriptor"), 0);
    EXPECT_EQ(open("mmio"), 1);
}

TEST_F(owners, null_descriptor_is_refused_with_einval) {
    hw::accelerator accelerator = open_accelerator(0);
    // The pointer is checked in the constructor, so a null never gets as far as an open or a name
    // read. The other three types also take the accelerator they belong to, hence the open one
    // above.
    EXPECT_EQ(system_error_of([] { hw::accelerator_descriptor d(nullptr); }), generic(EINVAL));
    EXPECT_EQ(system_error_of([&] { hw::mmio_descriptor d(accelerator, nullptr); }),
              generic(EINVAL));
    EXPECT_EQ(system_error_of([&] { hw::a2c_stream_descriptor d(accelerator, nullptr); }),
              generic(EINVAL));
    EXPECT_EQ(system_error_of([&] { hw::c2a_stream_descriptor d(accelerator, nullptr); }),
              generic(EINVAL));
}

// A library call that answers null becomes its errno, and whatever the
// failing constructor had already taken is released.
TEST_F(owners, failed_opens_throw_errno_and_leak_nothing) {
    struct row {
        const char* function;
        int error;
    };
    const row rows[] = {
        {"qorl_hw_filter_create", ENOMEM},    {"qorl_hw_accelerator_get", EBUSY},
        {"qorl_hw_mmio_create", EACCES},      {"qorl_hw_enumerate_cores", EIO},
        {"qorl_hw_a2c_stream_create", EBUSY}, {"qorl_hw_c2a_stream_create", ENODEV},
        {"qorl_hw_mmio_get_descriptor", EIO},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.function);
        const std::error_code code = system_error_of([&] {
            // Everything is opened before the fault is armed. open_accelerator creates a filter
            // and opens a device itself, so an earlier fault on either function would be spent in
            // the setup and not on the call under test.
            hw::accelerator accelerator = open_accelerator(0);
            hw::mmio region = open_first_mmio(accelerator);
            auto a2c = accelerator.enumerate_a2c_streams();
            auto c2a = accelerator.enumerate_c2a_streams();
            // Inside a lambda ASSERT returns only from the lambda. The code would then stay empty
            // and the comparison after the call would fail as well.
            ASSERT_EQ(qorl_sim_api_fault(c.function, c.error, 1), 0);
            if (std::string(c.function) == "qorl_hw_filter_create") {
                hw::filter f;
            } else if (std::string(c.function) == "qorl_hw_accelerator_get") {
                hw::accelerator again(accelerator.descriptor());
            } else if (std::string(c.function) == "qorl_hw_mmio_create") {
                open_first_mmio(accelerator);
            } else if (std::string(c.function) == "qorl_hw_enumerate_cores") {
                hw::enumerate_cores(region);
            } else if (std::string(c.function) == "qorl_hw_a2c_stream_create") {
                hw::a2c_stream s(a2c.at(0));
            } else if (std::string(c.function) == "qorl_hw_c2a_stream_create") {
                hw::c2a_stream s(c2a.at(0));
            } else {
                // The remaining row, qorl_hw_mmio_get_descriptor.
                hw::mmio_descriptor d(region);
            }
        });
        qorl_sim_api_fault_clear();
        EXPECT_EQ(code, generic(c.error));
        // Checked outside the lambda, after the exception has destroyed the accelerator, the
        // region and both lists. Anything still open was leaked by the failing constructor.
        EXPECT_EQ(qorl_sim_open_handles(nullptr), 0);
    }
}

// A failed count or enumeration throws its errno, with the step: an empty
// list would pass for a card without the items. Nothing is left open.
TEST_F(owners, failed_counts_and_enumerations_throw_their_errno) {
    hw::accelerator accelerator = open_accelerator(0);
    // Passing a filter takes a different library function than listing everything, so both ways
    // are needed to reach every function in the table.
    hw::filter first;
    first.set_index(0);
    const std::function<std::size_t()> accelerators = [] {
        return hw::enumerate_accelerators().size();
    };
    const std::function<std::size_t()> selected = [&] {
        return hw::enumerate_accelerators(first).size();
    };
    const std::function<std::size_t()> mmios = [&] { return accelerator.enumerate_mmios().size(); };
    const std::function<std::size_t()> selected_mmios = [&] {
        return accelerator.enumerate_mmios(first).size();
    };
    const std::function<std::size_t()> a2c = [&] {
        return accelerator.enumerate_a2c_streams().size();
    };
    const std::function<std::size_t()> c2a = [&] {
        return accelerator.enumerate_c2a_streams().size();
    };
    struct row {
        const char* function;
        // Pointers to the functions above, which outlive the table. A count function is shared by
        // the full and the filtered listing, so its row names both.
        std::vector<const std::function<std::size_t()>*> lists;
    };
    const row rows[] = {
        {"qorl_hw_count_accelerators", {&accelerators, &selected}},
        {"qorl_hw_enumerate_all_accelerators", {&accelerators}},
        {"qorl_hw_enumerate_accelerators", {&selected}},
        {"qorl_hw_accelerator_count_mmios", {&mmios, &selected_mmios}},
        {"qorl_hw_accelerator_enumerate_all_mmios", {&mmios}},
        {"qorl_hw_accelerator_enumerate_mmios", {&selected_mmios}},
        {"qorl_hw_accelerator_count_a2c_streams", {&a2c}},
        {"qorl_hw_accelerator_enumerate_all_a2c_streams", {&a2c}},
        {"qorl_hw_accelerator_count_c2a_streams", {&c2a}},
        {"qorl_hw_accelerator_enumerate_all_c2a_streams", {&c2a}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.function);
        for (const auto* list : c.lists) {
            // Shows that the list has items when nothing is faulted; an empty result could
            // otherwise not be told from a swallowed error.
            EXPECT_GT((*list)(), 0u);
            for (const int error : {EIO, ENOMEM}) {
                // Armed with -1, so the fault stays until it is cleared, however many times the
                // library function is called.
                ASSERT_EQ(qorl_sim_api_fault(c.function, error, -1), 0);
                try {
                    (*list)();
                    ADD_FAILURE() << "no exception";
                } catch (const std::system_error& e) {
                    EXPECT_EQ(e.code(), generic(error));
                    // The message must carry the system's text for the errno, not only the code.
                    EXPECT_NE(std::string(e.what()).find(std::strerror(error)), std::string::npos)
                        << e.what();
                }
                qorl_sim_api_fault_clear();
            }
            // After the fault is cleared the same call works again, so a failure leaves nothing
            // behind in the accelerator or the filter.
            EXPECT_GT((*list)(), 0u);
        }
        // The one descriptor is the accelerator's own; the lists and the failed attempts must
        // leave none.
        EXPECT_EQ(open("accelerator_descriptor"), 1);
        EXPECT_EQ(
            open("mmio_descriptor") + open("a2c_stream_descriptor") + open("c2a_stream_descriptor"),
            0);
    }
}

TEST_F(owners, streams_open_from_descriptors_and_outlive_them) {
    hw::accelerator accelerator = open_accelerator(0);
    std::optional<hw::a2c_stream> source;
    std::optional<hw::c2a_stream> sink;
    {
        auto a2c = accelerator.enumerate_a2c_streams();
        auto c2a = accelerator.enumerate_c2a_streams();
        EXPECT_EQ(a2c.size(), 13u);
        EXPECT_EQ(c2a.size(), 6u);
        EXPECT_EQ(bindings_test::name_of(a2c.at(1)), "TCP0_CHAN3_DATA");
        EXPECT_EQ(bindings_test::name_of(c2a.at(5)), "TCP1_CHAN7_EMI");
        // Opened from elements of lists that end with this block, to show that a stream does not
        // need its descriptor afterwards.
        source.emplace(a2c.at(0));
        sink.emplace(c2a.at(0));
    }
    EXPECT_EQ(open("a2c_stream_descriptor") + open("c2a_stream_descriptor"), 0);
    EXPECT_EQ(open("a2c_stream"), 1);
    EXPECT_EQ(open("c2a_stream"), 1);

    // The copy shares the handle, so resetting the original leaves the stream open and the count
    // at 1.
    hw::a2c_stream copy = *source;
    source.reset();
    EXPECT_EQ(open("a2c_stream"), 1);
    EXPECT_NE(copy.get(), nullptr);

    // A moved-from sink holds nothing and releases nothing.
    hw::c2a_stream taken = std::move(*sink);
    EXPECT_EQ(sink->get(), nullptr);
    // Destroys the moved-from owner; the count below stays at 1 because the handle now belongs to
    // "taken".
    sink.reset();
    EXPECT_EQ(open("c2a_stream"), 1);
    EXPECT_NE(taken.get(), nullptr);
}

// The walks over a filled buffer, with the null entries the library may leave.
TEST_F(owners, null_entries_stop_or_fail_the_walk_and_release_the_rest) {
    hw::accelerator accelerator = open_accelerator(0);
    const ssize_t count = qorl_hw_accelerator_count_a2c_streams(accelerator.get());
    // The larger hole is at index 2, so at least four entries guarantee that one still follows it
    // and has to be released.
    ASSERT_GE(count, 4);
    auto make = [&](const qorl_hw_a2c_stream_descriptor* d) {
        return hw::a2c_stream_descriptor(accelerator, d);
    };
    // Fills the buffer from the library and then makes a null entry. take() hands over the pointer
    // and empties the slot, so the descriptor must be put back here or it would leak.
    auto fill = [&](hw::detail::handle_buffer<qorl_hw_a2c_stream_descriptor>& buffer,
                    std::size_t hole) {
        ASSERT_EQ(qorl_hw_accelerator_enumerate_all_a2c_streams(accelerator.get(), buffer.data(),
                                                                buffer.size()),
                  count);
        qorl_hw_a2c_stream_put_descriptor(buffer.take(hole));
    };
    // Hole 0 means that nothing is taken before the null. With 13 streams, hole 2 means two are
    // taken, one was put back by fill, and ten are left for the buffer to release.
    for (std::size_t hole : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE(hole);
        {
            hw::detail::handle_buffer<qorl_hw_a2c_stream_descriptor> buffer(
                static_cast<std::size_t>(count), &qorl_hw_a2c_stream_put_descriptor);
            fill(buffer, hole);
            auto taken = hw::detail::take_until_null<hw::a2c_stream_descriptor>(buffer, make);
            // take_until_null treats the null as the end of the list, so the result has as many
            // items as there were entries before the hole.
            EXPECT_EQ(taken.size(), hole);
        }
        // Counted after the block, when both the taken descriptors and the buffer are gone.
        EXPECT_EQ(open("a2c_stream_descriptor"), 0);
        {
            hw::detail::handle_buffer<qorl_hw_a2c_stream_descriptor> buffer(
                static_cast<std::size_t>(count), &qorl_hw_a2c_stream_put_descriptor);
            fill(buffer, hole);
            // take_all accepts no gap: the null entry fails with EINVAL. At hole 2 the two
            // descriptors already made must be released, along with the entries after the hole.
            EXPECT_EQ(system_error_of(
                          [&] { hw::detail::take_all<hw::a2c_stream_descriptor>(buffer, make); }),
                      generic(EINVAL));
        }
        EXPECT_EQ(open("a2c_stream_descriptor"), 0);
    }
}

}  // namespace

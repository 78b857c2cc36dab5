// Owners of the handles of libqorl-hw-c. Each owner releases its handle with
// the library's release function when its last copy goes, and holds copies of
// its parents' owners, so a core keeps its tree, MMIO and accelerator open.
#pragma once

#include <qorl/hw/hw.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stack>
#include <string>
#include <system_error>
#include <vector>

#include "qorl/hw/v5/result.h"

namespace qorl::hw::v5 {

namespace detail {

[[noreturn]] inline void throw_errno(int error_number) {
    throw std::system_error(error_number, std::generic_category());
}

// A listing the library could not make throws with its errno and the step,
// so that a card that fails is not taken for one without the item.
[[noreturn]] inline void throw_listing(int error_number, const char* step) {
    throw std::system_error(error_number, std::generic_category(), step);
}

// Owner of a fresh handle; a null handle throws instead (descriptors: EINVAL,
// opened objects: the errno of the call that failed, captured by the caller).
template <typename T, typename Release>
std::shared_ptr<T> share(T* handle, Release release, int error_if_null) {
    if (handle == nullptr) {
        throw_errno(error_if_null);
    }
    // On allocation failure shared_ptr calls release on the handle itself.
    return std::shared_ptr<T>(handle, release);
}

// Owner of a handle a getter just gave; null throws the getter's errno (read
// here, once the getter has run).
template <typename T, typename Release>
std::shared_ptr<T> share_got(T* handle, Release release) {
    return share(handle, release, errno);
}

// A buffer of handles filled by the library. Whatever no owner has taken when
// it goes is released, so that nothing leaks when a walk stops or throws.
template <typename T>
class handle_buffer {
  public:
    using release_function = void (*)(const T*);
    handle_buffer(std::size_t size, release_function release)
        : entries_(size, nullptr), release_(release) {}
    handle_buffer(const handle_buffer&) = delete;
    handle_buffer& operator=(const handle_buffer&) = delete;
    ~handle_buffer() {
        for (const T* entry : entries_) {
            if (entry != nullptr) {
                release_(entry);
            }
        }
    }
    const T** data() { return entries_.empty() ? nullptr : entries_.data(); }
    std::size_t size() const { return entries_.size(); }
    const T* at(std::size_t index) const { return entries_[index]; }
    // Hands an entry over to its owner.
    const T* take(std::size_t index) { return std::exchange(entries_[index], nullptr); }

  private:
    std::vector<const T*> entries_;
    release_function release_;
};

// Counts reported as negative (or, for an unsigned count, with the sign bit
// set) mean failure: it throws with errno and the step.
inline std::size_t buffer_size(long long count, const char* step) {
    if (count < 0) {
        throw_listing(errno, step);
    }
    return static_cast<std::size_t>(count);
}

// The number of accelerators: 0 is an answer too, so a failure shows only in
// errno (which the library changes only then).
inline std::size_t accelerator_count() {
    const int entry_errno = errno;
    errno = 0;
    const auto count = static_cast<long long>(qorl_hw_count_accelerators());
    if (count == 0 && errno != 0) {
        throw_listing(errno, "Cannot count the accelerators");
    }
    errno = entry_errno;
    return buffer_size(count, "Cannot count the accelerators");
}

// Every entry up to the first null becomes an owner (made by make).
template <typename Owner, typename T, typename Make>
std::vector<Owner> take_until_null(handle_buffer<T>& buffer, Make make) {
    std::vector<Owner> owners;
    owners.reserve(buffer.size());
    for (std::size_t i = 0; i < buffer.size() && buffer.at(i) != nullptr; ++i) {
        owners.push_back(make(buffer.take(i)));
    }
    return owners;
}

// Every entry becomes an owner; a null entry throws EINVAL.
template <typename Owner, typename T, typename Make>
std::vector<Owner> take_all(handle_buffer<T>& buffer, Make make) {
    std::vector<Owner> owners;
    owners.reserve(buffer.size());
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        if (buffer.at(i) == nullptr) {
            throw_errno(EINVAL);
        }
        owners.push_back(make(buffer.take(i)));
    }
    return owners;
}

// A name read from a property set into a buffer of 1024 bytes. Null
// properties (their getter failed) fail with the getter's errno.
inline result<std::string> read_name(const qorl_hw_properties* properties) {
    if (properties == nullptr) {
        return result<std::string>::failure(errno != 0 ? errno : EINVAL);
    }
    char buffer[1024] = {};
    if (qorl_hw_prop_get_name(properties, buffer, sizeof buffer) != 0) {
        return result<std::string>::failure();
    }
    // An unterminated name ends with the buffer.
    return result<std::string>::success(std::string(buffer, ::strnlen(buffer, sizeof buffer)));
}

}  // namespace detail

class accelerator;
class mmio;
class mmio_descriptor;
class core_tree;
class a2c_stream_descriptor;
class c2a_stream_descriptor;

class accelerator_descriptor {
  public:
    explicit accelerator_descriptor(const qorl_hw_accelerator_descriptor* descriptor)
        : descriptor_(detail::share(descriptor, &qorl_hw_accelerator_put_descriptor, EINVAL)) {}

    const qorl_hw_accelerator_descriptor* get() const { return descriptor_.get(); }
    const qorl_hw_properties* properties() const {
        return qorl_hw_accelerator_get_properties(get());
    }
    result<std::string> name() const { return detail::read_name(properties()); }

  private:
    std::shared_ptr<const qorl_hw_accelerator_descriptor> descriptor_;
};

// Selects accelerators or MMIOs by index or name.
class filter {
  public:
    filter() : filter(qorl_hw_filter_create()) {}
    // Takes over a handle made with qorl_hw_filter_create.
    explicit filter(qorl_hw_filter* handle) : filter_(handle, &qorl_hw_filter_destroy) {
        if (handle == nullptr) {
            detail::throw_errno(errno);
        }
    }
    filter(filter&&) noexcept = default;
    filter& operator=(filter&&) noexcept = default;

    // A selection the library did not take would leave the filter taking
    // every accelerator: it throws instead.
    void set_index(std::uint32_t index) {
        if (qorl_hw_filter_set_index(get(), index) != 0) {
            detail::throw_errno(errno);
        }
    }
    void set_name(const std::string& name) {
        if (qorl_hw_filter_set_name(get(), name.c_str()) != 0) {
            detail::throw_errno(errno);
        }
    }

    qorl_hw_filter* get() const { return filter_.get(); }

  private:
    std::unique_ptr<qorl_hw_filter, void (*)(qorl_hw_filter*)> filter_;
};

// Every accelerator, in the library's order.
inline std::vector<accelerator_descriptor> enumerate_accelerators() {
    detail::handle_buffer<qorl_hw_accelerator_descriptor> buffer(
        detail::accelerator_count(), &qorl_hw_accelerator_put_descriptor);
    if (qorl_hw_enumerate_all_accelerators(buffer.data(), buffer.size()) < 0) {
        detail::throw_listing(errno, "Cannot list the accelerators");
    }
    return detail::take_all<accelerator_descriptor>(
        buffer, [](auto* d) { return accelerator_descriptor(d); });
}

// The accelerators the filter accepts.
inline std::vector<accelerator_descriptor> enumerate_accelerators(const filter& selection) {
    detail::handle_buffer<qorl_hw_accelerator_descriptor> buffer(
        detail::accelerator_count(), &qorl_hw_accelerator_put_descriptor);
    if (qorl_hw_enumerate_accelerators(selection.get(), buffer.data(), buffer.size()) < 0) {
        detail::throw_listing(errno, "Cannot list the accelerators");
    }
    return detail::take_until_null<accelerator_descriptor>(
        buffer, [](auto* d) { return accelerator_descriptor(d); });
}

class accelerator {
  public:
    explicit accelerator(const accelerator_descriptor& descriptor)
        : descriptor_(descriptor),
          accelerator_(open(descriptor_.get()), &qorl_hw_accelerator_put) {}

    qorl_hw_accelerator* get() const { return accelerator_.get(); }
    const accelerator_descriptor& descriptor() const { return descriptor_; }

    // Every MMIO; a null entry throws EINVAL, a failed listing its errno.
    std::vector<mmio_descriptor> enumerate_mmios() const;
    // The MMIOs the filter accepts, up to the first null entry.
    std::vector<mmio_descriptor> enumerate_mmios(const filter& selection) const;
    // Every stream; a null entry throws EINVAL, a failed listing its errno.
    std::vector<a2c_stream_descriptor> enumerate_a2c_streams() const;
    std::vector<c2a_stream_descriptor> enumerate_c2a_streams() const;

  private:
    static qorl_hw_accelerator* open(const qorl_hw_accelerator_descriptor* descriptor) {
        qorl_hw_accelerator* handle = qorl_hw_accelerator_get(descriptor);
        if (handle == nullptr) {
            detail::throw_errno(errno);
        }
        return handle;
    }

    accelerator_descriptor descriptor_;
    std::shared_ptr<qorl_hw_accelerator> accelerator_;
};

class mmio_descriptor {
  public:
    mmio_descriptor(const class accelerator& owner, const qorl_hw_mmio_descriptor* descriptor)
        : accelerator_(owner),
          descriptor_(detail::share(descriptor, &qorl_hw_mmio_put_descriptor, EINVAL)) {}
    // The descriptor of an opened MMIO.
    explicit mmio_descriptor(const class mmio& region);

    const qorl_hw_mmio_descriptor* get() const { return descriptor_.get(); }
    const class accelerator& accelerator() const { return accelerator_; }
    const qorl_hw_properties* properties() const {
        return qorl_hw_mmio_descriptor_get_properties(get());
    }
    result<std::string> name() const { return detail::read_name(properties()); }

  private:
    class accelerator accelerator_;
    std::shared_ptr<const qorl_hw_mmio_descriptor> descriptor_;
};

class mmio {
  public:
    explicit mmio(const mmio_descriptor& descriptor)
        : accelerator_(descriptor.accelerator()),
          mmio_(open(descriptor.get()), &qorl_hw_mmio_destroy) {}

    qorl_hw_mmio* get() const { return mmio_.get(); }
    const class accelerator& accelerator() const { return accelerator_; }

  private:
    static qorl_hw_mmio* open(const qorl_hw_mmio_descriptor* descriptor) {
        qorl_hw_mmio* handle = qorl_hw_mmio_create(descriptor);
        if (handle == nullptr) {
            detail::throw_errno(errno);
        }
        return handle;
    }

    class accelerator accelerator_;
    std::shared_ptr<qorl_hw_mmio> mmio_;
};

inline mmio_descriptor::mmio_descriptor(const mmio& region)
    : accelerator_(region.accelerator()),
      descriptor_(detail::share_got(qorl_hw_mmio_get_descriptor(region.get()),
                                    &qorl_hw_mmio_put_descriptor)) {}

// A core of a tree. The handle is borrowed from the tree, which the core keeps.
class core {
  public:
    class iterator;

    core(const class mmio& region, qorl_hw_core* handle, std::shared_ptr<qorl_hw_core_tree> tree)
        : mmio_(region), core_(handle), tree_(std::move(tree)) {}
    // Another core of the same tree.
    core(const core& relative, qorl_hw_core* handle)
        : mmio_(relative.mmio_), core_(handle), tree_(relative.tree_) {}

    qorl_hw_core* get() const { return core_; }
    const class mmio& mmio() const { return mmio_; }
    const qorl_hw_core_descriptor* descriptor() const { return qorl_hw_core_get_descriptor(core_); }
    std::uint16_t hardware_id() const { return descriptor()->hardware_id; }

    // The parent's handle is null for the root; a failed call throws with
    // its errno (the library leaves errno alone for the root).
    core parent() const {
        const int entry_errno = errno;
        errno = 0;
        qorl_hw_core* handle = qorl_hw_core_get_parent(core_);
        if (handle == nullptr && errno != 0) {
            detail::throw_listing(errno, "Cannot get the parent of a core");
        }
        errno = entry_errno;
        return core(*this, handle);
    }
    // -1 when the count cannot be read.
    int count_children() const { return qorl_hw_core_count_children(core_); }
    core child(std::size_t index) const {
        qorl_hw_core* handle = qorl_hw_core_get_child(core_, index);
        if (handle == nullptr) {
            detail::throw_errno(errno);
        }
        return core(*this, handle);
    }

    // Cores with the hardware identifier below this one (at most 100); a
    // failed enumeration throws with its errno.
    std::vector<core> enumerate(unsigned short hardware_id) const;

    // Pre-order walk of this core's subtree.
    iterator begin() const;
    iterator end() const;

  private:
    class mmio mmio_;
    qorl_hw_core* core_;
    std::shared_ptr<qorl_hw_core_tree> tree_;
};

// Walks a subtree in pre-order with the library's parent and child calls and a
// stack of the next child index at each level. A count, child or parent the
// library cannot give throws with its errno: a walk that skipped a subtree
// would pass for a tree without the cores it did not reach.
class core::iterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = core;
    using difference_type = std::ptrdiff_t;
    using pointer = const core*;
    using reference = const core&;

    iterator(const core& start, std::initializer_list<std::size_t> indices) : current_(start) {
        for (std::size_t index : indices) {
            indices_.push(index);
        }
    }

    iterator& increment() {
        while (!indices_.empty()) {
            const std::size_t next = indices_.top();
            const int count = current_.count_children();
            if (count < 0) {
                detail::throw_listing(errno, "Cannot count the children of a core");
            }
            if (next >= static_cast<std::size_t>(count)) {
                // Subtree done: climb.
                current_ = current_.parent();
                indices_.pop();
                continue;
            }
            indices_.top() = next + 1;
            current_ = current_.child(next);
            indices_.push(0);
            break;
        }
        return *this;
    }
    iterator& operator++() { return increment(); }

    const core& operator*() const { return current_; }
    const core* operator->() const { return &current_; }

    friend bool operator==(const iterator& a, const iterator& b) {
        return a.current_.get() == b.current_.get() && a.indices_ == b.indices_;
    }

  private:
    core current_;
    std::stack<std::size_t> indices_;
};

inline core::iterator core::begin() const {
    return iterator(*this, {0});
}
inline core::iterator core::end() const {
    return iterator(parent(), {});
}

inline std::vector<core> core::enumerate(unsigned short hardware_id) const {
    constexpr std::size_t capacity = 100;
    qorl_hw_core* buffer[capacity] = {};
    const int count = qorl_hw_core_enumerate(core_, hardware_id, buffer, capacity);
    if (count < 0) {
        detail::throw_listing(errno, "Cannot enumerate the cores");
    }
    std::vector<core> cores;
    if (count == 0) {
        return cores;
    }
    const std::size_t filled = std::min(static_cast<std::size_t>(count), capacity);
    cores.reserve(filled);
    for (std::size_t i = 0; i < filled; ++i) {
        cores.emplace_back(*this, buffer[i]);
    }
    return cores;
}

class core_tree {
  public:
    explicit core_tree(const class mmio& region)
        : mmio_(region), tree_(build(region.get()), &qorl_hw_destroy_tree) {}

    qorl_hw_core_tree* get() const { return tree_.get(); }
    const class mmio& mmio() const { return mmio_; }
    core root() const {
        qorl_hw_core* handle = qorl_hw_core_tree_get_root(get());
        if (handle == nullptr) {
            detail::throw_errno(errno);
        }
        return core(mmio_, handle, tree_);
    }

  private:
    static qorl_hw_core_tree* build(qorl_hw_mmio* region) {
        qorl_hw_core_tree* tree = qorl_hw_enumerate_cores(region);
        if (tree == nullptr) {
            detail::throw_errno(errno);
        }
        return tree;
    }

    class mmio mmio_;
    std::shared_ptr<qorl_hw_core_tree> tree_;
};

inline core_tree enumerate_cores(const mmio& region) {
    return core_tree(region);
}

class a2c_stream_descriptor {
  public:
    a2c_stream_descriptor(const class accelerator& owner,
                          const qorl_hw_a2c_stream_descriptor* descriptor)
        : accelerator_(owner),
          descriptor_(detail::share(descriptor, &qorl_hw_a2c_stream_put_descriptor, EINVAL)) {}

    const qorl_hw_a2c_stream_descriptor* get() const { return descriptor_.get(); }
    const class accelerator& accelerator() const { return accelerator_; }
    const qorl_hw_properties* properties() const {
        return qorl_hw_a2c_stream_descriptor_get_properties(get());
    }
    result<std::string> name() const { return detail::read_name(properties()); }

  private:
    class accelerator accelerator_;
    std::shared_ptr<const qorl_hw_a2c_stream_descriptor> descriptor_;
};

class c2a_stream_descriptor {
  public:
    c2a_stream_descriptor(const class accelerator& owner,
                          const qorl_hw_c2a_stream_descriptor* descriptor)
        : accelerator_(owner),
          descriptor_(detail::share(descriptor, &qorl_hw_c2a_stream_put_descriptor, EINVAL)) {}

    const qorl_hw_c2a_stream_descriptor* get() const { return descriptor_.get(); }
    const class accelerator& accelerator() const { return accelerator_; }
    const qorl_hw_properties* properties() const {
        return qorl_hw_c2a_stream_descriptor_get_properties(get());
    }
    result<std::string> name() const { return detail::read_name(properties()); }

  private:
    class accelerator accelerator_;
    std::shared_ptr<const qorl_hw_c2a_stream_descriptor> descriptor_;
};

class a2c_stream {
  public:
    explicit a2c_stream(const a2c_stream_descriptor& descriptor)
        : accelerator_(descriptor.accelerator()),
          stream_(open(descriptor.get()), &qorl_hw_a2c_stream_destroy) {}

    qorl_hw_a2c_stream* get() const { return stream_.get(); }
    const class accelerator& accelerator() const { return accelerator_; }

  private:
    static qorl_hw_a2c_stream* open(const qorl_hw_a2c_stream_descriptor* descriptor) {
        qorl_hw_a2c_stream* handle = qorl_hw_a2c_stream_create(descriptor, nullptr);
        if (handle == nullptr) {
            detail::throw_errno(errno);
        }
        return handle;
    }

    class accelerator accelerator_;
    std::shared_ptr<qorl_hw_a2c_stream> stream_;
};

// Single owner: a moved-from stream holds and releases nothing.
class c2a_stream {
  public:
    explicit c2a_stream(const c2a_stream_descriptor& descriptor)
        : accelerator_(descriptor.accelerator()),
          stream_(open(descriptor.get()), &qorl_hw_c2a_stream_destroy) {}
    c2a_stream(c2a_stream&&) noexcept = default;
    c2a_stream& operator=(c2a_stream&&) noexcept = default;

    qorl_hw_c2a_stream* get() const { return stream_.get(); }
    const class accelerator& accelerator() const { return accelerator_; }

  private:
    static qorl_hw_c2a_stream* open(const qorl_hw_c2a_stream_descriptor* descriptor) {
        qorl_hw_c2a_stream* handle = qorl_hw_c2a_stream_create(descriptor, nullptr);
        if (handle == nullptr) {
            detail::throw_errno(errno);
        }
        return handle;
    }

    class accelerator accelerator_;
    std::unique_ptr<qorl_hw_c2a_stream, void (*)(qorl_hw_c2a_stream*)> stream_;
};

inline std::vector<mmio_descriptor> accelerator::enumerate_mmios() const {
    detail::handle_buffer<qorl_hw_mmio_descriptor> buffer(
        detail::buffer_size(qorl_hw_accelerator_count_mmios(get()), "Cannot count the MMIOs"),
        &qorl_hw_mmio_put_descriptor);
    if (qorl_hw_accelerator_enumerate_all_mmios(get(), buffer.data(), buffer.size()) < 0) {
        detail::throw_listing(errno, "Cannot list the MMIOs");
    }
    return detail::take_all<mmio_descriptor>(buffer,
                                             [this](auto* d) { return mmio_descriptor(*this, d); });
}

inline std::vector<mmio_descriptor> accelerator::enumerate_mmios(const filter& selection) const {
    detail::handle_buffer<qorl_hw_mmio_descriptor> buffer(
        detail::buffer_size(qorl_hw_accelerator_count_mmios(get()), "Cannot count the MMIOs"),
        &qorl_hw_mmio_put_descriptor);
    if (qorl_hw_accelerator_enumerate_mmios(get(), selection.get(), buffer.data(), buffer.size()) <
        0) {
        detail::throw_listing(errno, "Cannot list the MMIOs");
    }
    return detail::take_until_null<mmio_descriptor>(
        buffer, [this](auto* d) { return mmio_descriptor(*this, d); });
}

inline std::vector<a2c_stream_descriptor> accelerator::enumerate_a2c_streams() const {
    detail::handle_buffer<qorl_hw_a2c_stream_descriptor> buffer(
        detail::buffer_size(qorl_hw_accelerator_count_a2c_streams(get()),
                            "Cannot count the a2c streams"),
        &qorl_hw_a2c_stream_put_descriptor);
    if (qorl_hw_accelerator_enumerate_all_a2c_streams(get(), buffer.data(), buffer.size()) < 0) {
        detail::throw_listing(errno, "Cannot list the a2c streams");
    }
    return detail::take_all<a2c_stream_descriptor>(
        buffer, [this](auto* d) { return a2c_stream_descriptor(*this, d); });
}

inline std::vector<c2a_stream_descriptor> accelerator::enumerate_c2a_streams() const {
    detail::handle_buffer<qorl_hw_c2a_stream_descriptor> buffer(
        detail::buffer_size(qorl_hw_accelerator_count_c2a_streams(get()),
                            "Cannot count the c2a streams"),
        &qorl_hw_c2a_stream_put_descriptor);
    if (qorl_hw_accelerator_enumerate_all_c2a_streams(get(), buffer.data(), buffer.size()) < 0) {
        detail::throw_listing(errno, "Cannot list the c2a streams");
    }
    return detail::take_all<c2a_stream_descriptor>(
        buffer, [this](auto* d) { return c2a_stream_descriptor(*this, d); });
}

}  // namespace qorl::hw::v5

// Outcome of a binding call: a value on success, the captured errno on
// failure. Producers fill it through success() and failure(); a failure turns
// into an exception only when its value is asked for.
#pragma once

#include <cerrno>
#include <concepts>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace qorl::hw::v5 {

namespace detail {

// The failure side that both forms of result share.
template <typename Result>
struct failures {
    // Call right after the failing library call, before errno can change.
    static Result failure() { return failure(errno); }
    // Takes the error number directly, for callers that already hold one. The generic category
    // lets the code compare equal to std::errc values: failure(ENOENT) gives error ==
    // std::errc::no_such_file_or_directory, with no value constructed.
    static Result failure(int error_number) {
        Result r;
        r.error = std::error_code(error_number, std::generic_category());
        r.failed = true;
        return r;
    }
};

}  // namespace detail

// value_ is alive exactly while present_ is true. failed tells only how the call ended, so a
// success whose value was destroyed early has both failed and present_ false.
template <typename T>
class result : public detail::failures<result<T>> {
    // failure() default-constructs a result, and that constructor is private.
    friend struct detail::failures<result>;

  public:
    std::error_code error;

  private:
    // Inside a union, value_ is neither constructed nor destroyed automatically: a failure holds
    // no T, and T needs no default constructor.
    union {
        T value_;
    };

  public:
    bool failed = true;

    static result success(const T& value) requires std::copy_constructible<T> {
        result r;
        r.emplace(value);
        return r;
    }
    static result success(T&& value) requires std::move_constructible<T> {
        result r;
        r.emplace(std::move(value));
        return r;
    }
    using detail::failures<result>::failure;

    result(const result& other) requires std::copy_constructible<T> : error(other.error),
                                                                      failed(other.failed) {
        // Tests present_, not failed, because a success whose value was destroyed has nothing left
        // to copy.
        if (other.present_) {
            std::construct_at(std::addressof(value_), other.value_);
            present_ = true;
        }
    }
    result(result&& other) noexcept(
        std::is_nothrow_move_constructible_v<T>) requires std::move_constructible<T>
        : error(other.error), failed(other.failed) {
        // other keeps present_ true: its moved-from value still exists, and other's destructor
        // ends it.
        if (other.present_) {
            std::construct_at(std::addressof(value_), std::move(other.value_));
            present_ = true;
        }
    }
    result& operator=(const result& other) requires std::copy_constructible<T> {
        if (this != &other) {
            // The old value goes first, since construct_at needs empty storage. If the copy then
            // throws, present_ stays false, so the destructor skips value_ and access raises
            // std::logic_error instead of reading dead storage.
            destruct_value_if_present();
            error = other.error;
            failed = other.failed;
            if (other.present_) {
                std::construct_at(std::addressof(value_), other.value_);
                present_ = true;
            }
        }
        return *this;
    }
    result& operator=(result&& other) noexcept(
        std::is_nothrow_move_constructible_v<T>) requires std::move_constructible<T> {
        if (this != &other) {
            destruct_value_if_present();
            error = other.error;
            failed = other.failed;
            if (other.present_) {
                std::construct_at(std::addressof(value_), std::move(other.value_));
                present_ = true;
            }
        }
        return *this;
    }
    ~result() { destruct_value_if_present(); }

    // The reference points into this object, so it ends with the result, with an assignment to it
    // or with destruct_value_if_present().
    T& access_value_or_throw() & {
        check();
        return value_;
    }
    const T& access_value_or_throw() const& {
        check();
        return value_;
    }
    // The reference would outlive the temporary.
    T& access_value_or_throw() && = delete;

    // Safe to call more than once: the destructor calls it again.
    void destruct_value_if_present() noexcept {
        if (present_) {
            present_ = false;
            std::destroy_at(std::addressof(value_));
        }
    }

  private:
    // Has a body because a defaulted constructor would be deleted when T's own default constructor
    // is missing or not trivial.
    result() noexcept {}

    template <typename U>
    void emplace(U&& value) {
        // The storage must be empty, as it is in the fresh results that success() makes. present_
        // is set after construction, so a throwing constructor leaves nothing to destroy.
        std::construct_at(std::addressof(value_), std::forward<U>(value));
        present_ = true;
        error = std::error_code(0, std::system_category());
        failed = false;
    }
    void check() const {
        if (failed) {
            throw std::system_error(error);
        }
        if (!present_) {
            throw std::logic_error("result value already destroyed");
        }
    }

    bool present_ = false;
};

// With no value to keep, failed alone decides whether access throws.
template <>
class result<void> : public detail::failures<result<void>> {
    friend struct detail::failures<result>;

  public:
    std::error_code error;
    bool failed = true;

    static result success() {
        result r;
        r.error = std::error_code(0, std::system_category());
        r.failed = false;
        return r;
    }
    using detail::failures<result>::failure;

    void access_value_or_throw() const {
        if (failed) {
            throw std::system_error(error);
        }
    }
    void destruct_value_if_present() noexcept {}

  private:
    result() noexcept = default;
};

// The binding layer's own error codes; none of its operations produces them.
inline const std::error_category& category() {
    class binding_category final : public std::error_category {
      public:
        const char* name() const noexcept override { return "qorl::hw::v5"; }
        std::string message(int code) const override {
            if (code == 1) {
                return "unimplemented";
            }
            // Code 0 ends here too, so only code 1 can be turned into text.
            throw std::runtime_error("unknown error code");
        }
    };
    // Categories compare by address, so codes match only when callers share this one instance.
    static const binding_category instance;
    return instance;
}

}  // namespace qorl::hw::v5

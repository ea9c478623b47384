// The result of an operation that can fail: its value, or why it failed.
// One shape for every operation that can fail with a message, in place of a
// flag beside an error text, an empty text for success, or a bool and an
// out-parameter.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace updzolt::base {

// Why an operation failed, in words for the user.
struct error {
    std::string message;
};

namespace result_detail {

// Reading the side of a result that is not there. A logic_error rather than
// std::get's own exception, whose type the updater would carry only for this.
[[noreturn]] inline void missing_side() {
    throw std::logic_error("a result was read on the side that is not there");
}

template <std::size_t index, class Variant>
auto& side(Variant& state) {
    auto* held = std::get_if<index>(&state);
    if (held == nullptr) missing_side();
    return *held;
}

}  // namespace result_detail

// Either a value of T or a failure of E (an error unless an operation has a
// code of its own to tell). Reading the side that is not there throws: a
// fault of the caller, never of the input.
template <class T, class E = error>
class [[nodiscard]] result {
  public:
    result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    result(E failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return result_detail::side<0>(state_); }
    const T& value() const& { return result_detail::side<0>(state_); }
    T&& value() && { return std::move(result_detail::side<0>(state_)); }
    // The value, or fallback when the operation failed: for a caller to whom
    // the reason does not matter.
    T value_or(T fallback) && { return ok() ? std::move(value()) : std::move(fallback); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& failure() const { return result_detail::side<1>(state_); }

  private:
    std::variant<T, E> state_;
};

// An operation that gives nothing back but whether it worked.
template <class E>
class [[nodiscard]] result<void, E> {
  public:
    result() = default;
    result(E failure) : failure_(std::move(failure)) {}

    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }
    const E& failure() const {
        if (!failure_) result_detail::missing_side();
        return *failure_;
    }

  private:
    std::optional<E> failure_;
};

// What succeeded, for result<void>: `return base::success;`.
inline constexpr struct success_t {
    template <class E>
    operator result<void, E>() const {
        return {};
    }
} success{};

}  // namespace updzolt::base

// The result of an operation of the tools: its value, or why it failed.
// One shape for every operation that can fail with a message, in place of a
// flag beside an error text, an empty text for success, or a bool and an
// out-parameter.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace updzolt::base {

// Why an operation failed, in words for the user.
struct error {
    std::string message;
};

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

    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }

    const E& failure() const { return std::get<1>(state_); }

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
    const E& failure() const { return failure_.value(); }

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

// Errors as values: a result holds either a value or an error (a text by default).
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrovan::support {

// Carries errors back as return values: `fail` wraps an error in a `Failure`, which converts
// implicitly into a `Result` whose error type can be constructed from it, whatever its value type.
// Callers test the result before reading either side.
template <class E>
struct Failure {
    E error;
};

// Wraps an error so that it converts into any Result with a compatible error type.
template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}
// For a literal this overload wins over the template, which would keep just a `const char*`; here
// the text is copied.
inline Failure<std::string> fail(const char* error) {
    return {std::string(error)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    // Alternatives are chosen by index, so `Result<std::string>`, where both types are the same,
    // stays unambiguous.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class U>
    requires std::is_constructible_v<E, U> Result(Failure<U> failure)
        : state_(std::in_place_index<1>, std::move(failure.error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // `std::get` throws `std::bad_variant_access` if the result holds an error.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

  private:
    std::variant<T, E> state_;
};

// With no value to store, success is a flag beside a default-constructed error, so `E` needs a
// default constructor.
template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class U>
    requires std::is_constructible_v<E, U> Result(Failure<U> failure)
        : error_(std::move(failure.error)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    // Unlike the primary template, this doesn't throw on success but returns the default error.
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

  private:
    E error_{};
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace kestrovan::support

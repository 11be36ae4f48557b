// Failures travel as values: every fallible operation of the host returns a
// Result, and its error is the text the page receives. (A small stand-in for
// std::expected, which the project's clang-tidy cannot parse yet.)
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velnor {

struct HostError {
    std::string message;
};

struct Unexpected {
    HostError error;
};

[[nodiscard]] inline Unexpected fail(std::string message)
{
    return Unexpected{HostError{std::move(message)}};
}

[[nodiscard]] inline Unexpected fail(HostError error)
{
    return Unexpected{std::move(error)};
}

template <typename T>
class [[nodiscard]] Result {
public:
    template <typename U = T>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Unexpected>
                 && !std::is_same_v<std::remove_cvref_t<U>, Result>)
    // Results convert from their value like std::expected; the constraint
    // keeps this from hiding the copy and move constructors.
    Result(U&& value) // NOLINT(google-explicit-constructor,bugprone-forwarding-reference-overload)
        : m_state(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    Result(Unexpected failure) // NOLINT(google-explicit-constructor)
        : m_state(std::in_place_index<1>, std::move(failure.error))
    {
    }

    [[nodiscard]] bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    [[nodiscard]] T& operator*() & { return std::get<0>(m_state); }
    [[nodiscard]] const T& operator*() const& { return std::get<0>(m_state); }
    [[nodiscard]] T&& operator*() && { return std::get<0>(std::move(m_state)); }
    [[nodiscard]] T* operator->() { return &std::get<0>(m_state); }
    [[nodiscard]] const T* operator->() const { return &std::get<0>(m_state); }

    [[nodiscard]] const HostError& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, HostError> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Unexpected failure) // NOLINT(google-explicit-constructor)
        : m_error(std::move(failure.error))
    {
    }

    [[nodiscard]] bool has_value() const { return !m_error.has_value(); }
    explicit operator bool() const { return has_value(); }
    [[nodiscard]] const HostError& error() const { return *m_error; }

private:
    std::optional<HostError> m_error;
};

} // namespace velnor

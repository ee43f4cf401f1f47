#pragma once

// How an operation ended: its value or its failure. Shared by everything that runs an operation and
// looks at its end later (the client's time-outs, the window's runner, the tests' drivers).

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace opcua {

template <class T>
struct Outcome {
  // What a void operation leaves: only the fact that it ended.
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  std::exception_ptr failure;
  std::optional<Value> value;

  bool done() const { return failure != nullptr || value.has_value(); }

  // Records an end as an asio completion reports it: the failure, then the value unless T is void
  // (asio passes a default value along with a failure; it is dropped).
  template <class... Result>
  void complete(std::exception_ptr error, Result&&... result) {
    if (error)
      failure = std::move(error);
    else
      value.emplace(std::forward<Result>(result)...);
  }

  // The value; rethrows the failure. Only once done.
  T take() {
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }
};

// The message of a caught error: `what()`, or "unknown error" for something that is no std::exception.
inline std::string error_message(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace opcua

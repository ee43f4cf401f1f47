#pragma once

#include "app/opc/async_helper.hpp"

#include <exception>
#include <string>
#include <utility>

namespace varnolo::test {

// The error text of an operation run to completion through `runner`; "(no error)" when it succeeds.
template <class T>
std::string error_of(AsyncHelper& runner, asio::awaitable<T> operation) {
  try {
    runner.run(std::move(operation));
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace varnolo::test

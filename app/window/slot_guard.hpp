#pragma once

// Every slot of the window runs its body through `run_guarded`: an error that escapes the body is
// logged at ERROR on "varnolo.ui" and goes no further, so nothing crosses Qt's event loop and the
// program keeps its state and goes on.

#include <exception>
#include <string_view>

namespace varnolo {

// Logs "Unhandled error in {slot}: {error}" at ERROR on "varnolo.ui".
void log_escaped_error(std::string_view slot, std::string_view error) noexcept;

template <class Body>
void run_guarded(std::string_view slot, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& error) {
    log_escaped_error(slot, error.what());
  } catch (...) {
    log_escaped_error(slot, "unknown error");
  }
}

}  // namespace varnolo

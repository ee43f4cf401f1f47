#include "app/window/slot_guard.hpp"

#include "app/core/log.hpp"

namespace varnolo {

void log_escaped_error(std::string_view slot, std::string_view error) noexcept {
  try {
    log::get("varnolo.ui")->error("Unhandled error in {}: {}", slot, error);
  } catch (...) {
    // Nothing is left to report it to.
  }
}

}  // namespace varnolo

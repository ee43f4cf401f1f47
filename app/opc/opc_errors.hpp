#pragma once

// The errors of the OPC UA client. `what()` is the text that the window shows to the user.

#include "opcua/outcome.hpp"

#include <exception>
#include <stdexcept>
#include <string>

namespace varnolo {

struct OpcError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An operation that needs a connection was called without one: "Not connected".
struct OpcStateError : OpcError {
  using OpcError::OpcError;
};

// A connection could not be opened: "OPC UA connection failed: " and the cause.
struct OpcConnectionError : OpcError {
  using OpcError::OpcError;
};

// A node gave no value: "Node ns=2;s=PV returned None".
struct OpcValueError : OpcError {
  using OpcError::OpcError;
};

// A value that does not convert to a number.
struct OpcConversionError : OpcError {
  using OpcError::OpcError;
};

// The message of a caught error: `what()`, or "unknown error" for something that is no std::exception.
using opcua::error_message;

}  // namespace varnolo

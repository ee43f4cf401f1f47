#pragma once

// Sets or removes an environment variable for the life of the object.

#include <cstdlib>
#include <optional>
#include <string>

namespace varnolo::test {

class EnvironmentVariable {
 public:
  // Sets `name` to `value`; a null `value` removes the variable.
  EnvironmentVariable(const char* name, const char* value) : _name(name) {
    if (const char* old = std::getenv(name)) _old = old;
    apply(value);
  }
  ~EnvironmentVariable() { apply(_old ? _old->c_str() : nullptr); }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  void apply(const char* value) {
    if (value)
      ::setenv(_name, value, 1);
    else
      ::unsetenv(_name);
  }
  const char* _name;
  std::optional<std::string> _old;
};

}  // namespace varnolo::test

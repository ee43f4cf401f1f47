#pragma once

#include <filesystem>
#include <optional>

namespace varnolo {

// The value of an environment variable as a path (read as wide text on Windows); none when it is not
// set. An empty value is returned as it is.
std::optional<std::filesystem::path> environment_path(const char* name);

// The user's home folder: USERPROFILE, else HOMEDRIVE with HOMEPATH on Windows; HOME, else the
// account's entry elsewhere. An empty variable counts as unset, so the result is never a relative
// folder. Throws std::runtime_error when there is none.
std::filesystem::path home_folder();

}  // namespace varnolo

#pragma once

#include <filesystem>

namespace varnolo {

// The name of the logger that the OPC UA stack writes to; the start-up holds it at WARNING.
inline constexpr const char* opcua_logger_name = "opcua";

// The folder of the log file: "Varnolo/logs" under LOCALAPPDATA when that is set and not empty,
// otherwise under the user's home folder.
std::filesystem::path log_folder();

// Configures logging for the whole process, once, at start-up: every named logger writes from DEBUG
// up to the log file "varnolo.log" in `log_folder()` (created with its parents; UTF-8, appended) and
// to standard output, in the one line layout; the OPC UA stack's logger passes only WARNING and
// above. Ends with the banner "=== Varnolo started ===" on "varnolo". Catches nothing: a folder that
// cannot be made or a file that cannot be opened throws. Once it has succeeded, a later call does
// nothing.
void _setup_logging();

}  // namespace varnolo

#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace spdlog::sinks {
class sink;
}

namespace varnolo {

// The name of the logger that the OPC UA stack writes to; the start-up holds it at WARNING.
inline constexpr const char* opcua_logger_name = "opcua";

// The folder of the log file: "Varnolo/logs" under LOCALAPPDATA when that is set and not empty,
// otherwise under the user's home folder.
std::filesystem::path log_folder();

// The log file is kept within bounds: once a line would take it past the size limit, "varnolo.log"
// becomes "varnolo.1.log" (the older files move on to ".2" and ".3", and the oldest is dropped) and a
// new "varnolo.log" begins.
inline constexpr std::size_t log_file_size_limit = 10 * 1024 * 1024;
inline constexpr std::size_t log_file_backups = 3;

// The log file's output: appends to `file` and rotates it at `size_limit` bytes (more than 0), keeping
// `log_file_backups` older files beside it.
std::shared_ptr<spdlog::sinks::sink> make_log_file_output(const std::filesystem::path& file,
                                                          std::size_t size_limit = log_file_size_limit);

// Configures logging for the whole process, once, at start-up: every named logger writes from DEBUG
// up to the log file "varnolo.log" in `log_folder()` (created with its parents; UTF-8, appended,
// rotated at `size_limit` bytes as above) and to standard output, in the one line layout; the OPC UA
// stack's logger passes only WARNING and above. Ends with the banner "=== Varnolo started ===" on
// "varnolo". Catches nothing: a folder that cannot be made or a file that cannot be opened throws.
// Once it has succeeded, a later call does nothing.
void _setup_logging(std::size_t size_limit = log_file_size_limit);

}  // namespace varnolo

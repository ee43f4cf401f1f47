#pragma once

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace varnolo::log {

// The named logger `name` ("varnolo.ident", "varnolo.opc", ...), made on first use. Every named
// logger passes everything from DEBUG up to the same process-wide outputs (`outputs()`), which hold
// nothing until the start-up adds the log file and standard output, or a test adds a recorder.
std::shared_ptr<spdlog::logger> get(const std::string& name);

// The outputs that every named logger writes to.
spdlog::sinks::dist_sink_mt& outputs();

// The line layout of the log file and standard output:
// "2026-12-17 19:54:47,123 [WARNING] varnolo.opc: text".
std::unique_ptr<spdlog::formatter> make_line_formatter();

// Standard output is shared by the log's console output and the lines the program writes there
// itself; one lock keeps each line whole. `write_console` writes `line` and a line break, flushed,
// under that lock; `lock_console` holds it.
void write_console(std::string_view line);
std::unique_lock<std::mutex> lock_console();

// A log output that writes each formatted line to standard output under the console lock.
std::shared_ptr<spdlog::sinks::sink> make_console_output();

}  // namespace varnolo::log

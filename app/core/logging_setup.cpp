#include "app/core/logging_setup.hpp"

#include "app/core/home_folder.hpp"
#include "app/core/log.hpp"

#include <spdlog/sinks/rotating_file_sink.h>

#include <mutex>

namespace varnolo {

std::filesystem::path log_folder() {
  const auto local = environment_path("LOCALAPPDATA");
  const std::filesystem::path base = (local && !local->empty()) ? *local : home_folder();
  return base / "Varnolo" / "logs";
}

std::shared_ptr<spdlog::sinks::sink> make_log_file_output(const std::filesystem::path& file, std::size_t size_limit) {
  // Texts are UTF-8 throughout the program, so the file gets the bytes as they are. An existing file
  // is continued, not rotated, at the start.
  return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), size_limit, log_file_backups, false);
}

void _setup_logging(std::size_t size_limit) {
  // Made once per process: a second call would add every output again. A call that fails leaves
  // nothing made, and the next call tries afresh.
  static std::once_flag once;
  std::call_once(once, [size_limit] {
    const std::filesystem::path folder = log_folder();
    std::filesystem::create_directories(folder);
    for (const std::shared_ptr<spdlog::sinks::sink>& sink :
         {make_log_file_output(folder / "varnolo.log", size_limit), log::make_console_output()}) {
      sink->set_formatter(log::make_line_formatter());
      sink->set_level(spdlog::level::trace);
      log::outputs().add_sink(sink);
    }

    log::get(opcua_logger_name)->set_level(spdlog::level::warn);
    log::get("varnolo")->info("=== Varnolo started ===");
  });
}

}  // namespace varnolo

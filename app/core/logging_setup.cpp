#include "app/core/logging_setup.hpp"

#include "app/core/home_folder.hpp"
#include "app/core/log.hpp"

#include <spdlog/sinks/basic_file_sink.h>

#include <mutex>

namespace varnolo {

std::filesystem::path log_folder() {
  const auto local = environment_path("LOCALAPPDATA");
  const std::filesystem::path base = (local && !local->empty()) ? *local : home_folder();
  return base / "Varnolo" / "logs";
}

void _setup_logging() {
  // Made once per process: a second call would add every output again. A call that fails leaves
  // nothing made, and the next call tries afresh.
  static std::once_flag once;
  std::call_once(once, [] {
    const std::filesystem::path folder = log_folder();
    std::filesystem::create_directories(folder);

    // Texts are UTF-8 throughout the program, so the file gets the bytes as they are.
    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder / "varnolo.log").string(), false);
    for (const std::shared_ptr<spdlog::sinks::sink>& sink :
         {std::shared_ptr<spdlog::sinks::sink>(file), log::make_console_output()}) {
      sink->set_formatter(log::make_line_formatter());
      sink->set_level(spdlog::level::trace);
      log::outputs().add_sink(sink);
    }

    log::get(opcua_logger_name)->set_level(spdlog::level::warn);
    log::get("varnolo")->info("=== Varnolo started ===");
  });
}

}  // namespace varnolo

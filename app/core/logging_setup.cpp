#include "app/core/logging_setup.hpp"

#include "app/core/log.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace varnolo {

namespace {

std::filesystem::path home_folder() {
#ifdef _WIN32
  if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr && *profile != '\0') return profile;
  const char* drive = std::getenv("HOMEDRIVE");
  const char* path = std::getenv("HOMEPATH");
  if (drive != nullptr && path != nullptr) return std::filesystem::path(std::string(drive) + path);
#else
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
#endif
  throw std::runtime_error("cannot find the user's home folder");
}

}  // namespace

std::filesystem::path log_folder() {
  const char* local = std::getenv("LOCALAPPDATA");
  const std::filesystem::path base =
      (local != nullptr && *local != '\0') ? std::filesystem::path(local) : home_folder();
  return base / "Varnolo" / "logs";
}

void _setup_logging() {
  const std::filesystem::path folder = log_folder();
  std::filesystem::create_directories(folder);

  // Texts are UTF-8 throughout the program, so the file gets the bytes as they are.
  auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder / "varnolo.log").string(), false);
  auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  for (const std::shared_ptr<spdlog::sinks::sink>& sink :
       {std::shared_ptr<spdlog::sinks::sink>(file), std::shared_ptr<spdlog::sinks::sink>(console)}) {
    sink->set_formatter(log::make_line_formatter());
    sink->set_level(spdlog::level::trace);
    log::outputs().add_sink(sink);
  }

  log::get(opcua_logger_name)->set_level(spdlog::level::warn);
  log::get("varnolo")->info("=== Varnolo started ===");
}

}  // namespace varnolo

/*
 * Gives the named loggers one shared set of outputs and keeps each line on standard output whole.
 * A logger from get() passes its messages to the sink of shared_outputs(), and a console output
 * added there formats them and writes them under the lock that write_console() also takes. That
 * lock is not recursive: a thread that holds lock_console() must not call write_console() or log
 * to a console output, or it deadlocks.
 */
#include "app/core/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>

namespace varnolo::log {

namespace {

// The level names of the log lines, written out in full and in capitals (WARNING, not "warn").
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }

 private:
  // Trace lines read as DEBUG, and a level without a case of its own, such as off, as NOTSET.
  static std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO";
      case spdlog::level::warn:
        return "WARNING";
      case spdlog::level::err:
        return "ERROR";
      case spdlog::level::critical:
        return "CRITICAL";
      default:
        return "NOTSET";
    }
  }
};

std::mutex& console_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Called with the console lock held.
void put_console(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

class ConsoleOutput final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // Taken after formatting, so that the shared lock covers just the write.
    const auto lock = lock_console();
    put_console(std::string_view(line.data(), line.size()));
  }
  // put_console() flushes after each line, so nothing is left to do here.
  void flush_() override {}
};

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_outputs() {
  static const auto sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return sinks;
}

}  // namespace

spdlog::sinks::dist_sink_mt& outputs() { return *shared_outputs(); }

std::shared_ptr<spdlog::logger> get(const std::string& name) {
  static std::mutex mutex;
  // Makes lookup and registration one step. Otherwise two threads could both miss the name, and
  // the second register_logger() would throw on the duplicate.
  const std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, shared_outputs());
  logger->set_level(spdlog::level::debug);
  logger->flush_on(spdlog::level::debug);
  spdlog::register_logger(logger);
  return logger;
}

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag has to be added before set_pattern(), which compiles the pattern with the flags known
  // by then.
  formatter->add_flag<LevelNameFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e [%*] %n: %v");
  return formatter;
}

void write_console(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  const auto lock = lock_console();
  put_console(text);
}

std::unique_lock<std::mutex> lock_console() { return std::unique_lock(console_mutex()); }

std::shared_ptr<spdlog::sinks::sink> make_console_output() { return std::make_shared<ConsoleOutput>(); }

}  // namespace varnolo::log

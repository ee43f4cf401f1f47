/*
 * Hooks a recording sink into the shared log outputs for the lifetime of a LogCapture, so that
 * tests can check what was logged. Lines arrive on whichever thread logs them, and readers get
 * copies taken under a lock.
 */
#pragma once

#include "app/core/log.hpp"

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnolo::test {

// One line that a named logger wrote.
struct LogRecord {
  std::string logger;
  spdlog::level::level_enum level;
  std::string text;
};

// Records every line written through the named loggers while it lives.
class LogCapture {
 public:
  // The outputs share ownership of the sink, and the destructor removes this same one.
  LogCapture() : _sink(std::make_shared<Sink>()) { log::outputs().add_sink(_sink); }
  ~LogCapture() { log::outputs().remove_sink(_sink); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const {
    const std::lock_guard lock(_sink->records_mutex);
    return _sink->records;
  }

  // The texts written by one logger, in order.
  std::vector<std::string> texts(const std::string& logger) const {
    std::vector<std::string> result;
    for (const auto& record : records())
      if (record.logger == logger) result.push_back(record.text);
    return result;
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    // Separate from the mutex in base_sink, which guards writing but is not reachable for readers
    // outside the sink.
    std::mutex records_mutex;
    std::vector<LogRecord> records;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      const std::lock_guard lock(records_mutex);
      // Copied into strings because the message's views are valid only during this call.
      records.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                         std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };

  std::shared_ptr<Sink> _sink;
};

}  // namespace varnolo::test

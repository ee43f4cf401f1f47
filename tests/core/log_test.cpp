/*
 * Tests the logging layer through captured records, formatted lines and real standard output.
 * Named loggers feed one shared capture, the line formatter is run on hand-made messages, and the
 * console test sets a writer thread against a lock held by the test.
 */
#include "app/core/log.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

namespace varnolo {
namespace {

using namespace std::chrono_literals;

TEST(Log, NamedLoggersShareTheOutputs) {
  test::LogCapture capture;
  log::get("varnolo.ident")->info("fit {}", 1);
  log::get("varnolo.archive")->warn("saved");
  log::get("varnolo.ident")->debug("detail");

  // All three messages arrive in one list in the order of the calls, whichever logger sent them,
  // so index 1 is the warning.
  ASSERT_EQ(capture.records().size(), 3u);
  EXPECT_EQ(capture.texts("varnolo.ident"), (std::vector<std::string>{"fit 1", "detail"}));
  EXPECT_EQ(capture.records()[1].level, spdlog::level::warn);
  EXPECT_EQ(log::get("varnolo.ident"), log::get("varnolo.ident"));
}

TEST(Log, LineLayoutNamesTheLevelInFull) {
  const auto formatter = log::make_line_formatter();
  const std::pair<spdlog::level::level_enum, const char*> levels[] = {{spdlog::level::debug, "DEBUG"},
                                                                      {spdlog::level::info, "INFO"},
                                                                      {spdlog::level::warn, "WARNING"},
                                                                      {spdlog::level::err, "ERROR"},
                                                                      {spdlog::level::critical, "CRITICAL"}};
  for (const auto& [level, name] : levels) {
    spdlog::memory_buf_t line;
    formatter->format(spdlog::details::log_msg("varnolo.opc", level, "Привет"), line);
    // The buffer is not null-terminated, so the text is built from its pointer and size.
    const std::string text(line.data(), line.size());
    const std::regex layout(std::string(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[)") + name +
                            R"(\] varnolo\.opc: Привет\r?\n)");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;
  }
}

// The log's console output and the program's own lines on standard output take one lock.
TEST(Log, ConsoleOutputWaitsForTheConsoleLock) {
  spdlog::logger logger("varnolo.console", log::make_console_output());
  logger.set_pattern("%v");
  std::atomic<bool> written = false;
  ::testing::internal::CaptureStdout();
  std::thread writer;
  {
    const auto console = log::lock_console();
    writer = std::thread([&] {
      logger.info("from the log");
      written = true;
    });
    // The pause gives the writer time to reach the console. Without it, the flag could still be
    // false merely because the thread had not started.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(written);
  }
  // The join has to follow the scope that holds the lock. Joining inside it would wait for a
  // writer that is itself waiting for the lock.
  writer.join();
  log::write_console("[SIM] Error: own line");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "from the log\n[SIM] Error: own line\n");
}

}  // namespace
}  // namespace varnolo

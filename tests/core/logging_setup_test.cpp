#include "app/core/logging_setup.hpp"
#include "app/core/log.hpp"
#include "support/environment_variable.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace varnolo {
namespace {

namespace fs = std::filesystem;

using test::EnvironmentVariable;
using test::TempFolder;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(LogFolder, LocalAppDataOrElseTheHomeFolder) {
  TempFolder home;
  const EnvironmentVariable home_env("HOME", home.path().c_str());
  {
    const EnvironmentVariable local("LOCALAPPDATA", nullptr);
    EXPECT_EQ(log_folder(), home.path() / "Varnolo" / "logs");
  }
  {
    const EnvironmentVariable local("LOCALAPPDATA", "");
    EXPECT_EQ(log_folder(), home.path() / "Varnolo" / "logs");
  }
  {
    const EnvironmentVariable local("LOCALAPPDATA", "/some/where/Мои данные");
    EXPECT_EQ(log_folder(), fs::path("/some/where/Мои данные") / "Varnolo" / "logs");
  }
}

// The set-up is made once per process, so one test covers it from end to end, a second call included.
TEST(SetupLogging, AppendsToTheFileAndStandardOutput) {
  TempFolder base;
  const EnvironmentVariable local("LOCALAPPDATA", base.path().c_str());
  const fs::path file = base.path() / "Varnolo" / "logs" / "varnolo.log";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "an earlier run\n";

  ::testing::internal::CaptureStdout();
  _setup_logging();
  _setup_logging();  // changes nothing: no second banner, no line written twice
  log::get("varnolo.ui")->debug("детали {}", 1);
  log::get(opcua_logger_name)->info("stack chatter");
  log::get(opcua_logger_name)->warn("stack warning");
  const std::string console = ::testing::internal::GetCapturedStdout();

  const std::string content = read_file(file);
  ASSERT_TRUE(content.starts_with("an earlier run\n")) << content;
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )";
  const std::regex lines(stamp + R"(\[INFO\] varnolo: === Varnolo started ===\r?\n)" + stamp +
                         R"(\[DEBUG\] varnolo\.ui: детали 1\r?\n)" + stamp +
                         R"(\[WARNING\] opcua: stack warning\r?\n)");
  EXPECT_TRUE(std::regex_match(content.substr(15), lines)) << content;
  EXPECT_TRUE(std::regex_match(console, lines)) << console;
}

// A small limit stands for the 10 MB: the current file stays "varnolo.log" and under the limit, three
// older files follow it in order, and what is older still is dropped.
TEST(LogFile, RotatesAtItsSizeLimit) {
  TempFolder folder;
  const fs::path file = folder.path() / "varnolo.log";
  std::ofstream(file) << "an earlier run\n";
  constexpr std::size_t limit = 1000;
  {
    spdlog::logger logger("rotation", make_log_file_output(file, limit));
    logger.set_pattern("%v");
    for (int i = 0; i < 200; ++i) logger.info("line {:03} {}", i, std::string(40, 'x'));
  }
  const auto lines_of = [&](const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, 8));
    return lines;
  };
  std::vector<std::string> kept;
  for (const char* name : {"varnolo.3.log", "varnolo.2.log", "varnolo.1.log", "varnolo.log"}) {
    ASSERT_TRUE(fs::exists(folder.path() / name)) << name;
    EXPECT_LE(fs::file_size(folder.path() / name), limit) << name;
    for (const std::string& line : lines_of(folder.path() / name)) kept.push_back(line);
  }
  EXPECT_FALSE(fs::exists(folder.path() / "varnolo.4.log"));
  // The newest lines, whole and in order, the last one in the current file.
  ASSERT_GT(kept.size(), 40u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i], fmt::format("line {:03}", 200 - kept.size() + i)) << i;
  }
}

}  // namespace
}  // namespace varnolo

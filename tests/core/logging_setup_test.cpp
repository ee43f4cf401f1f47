#include "app/core/logging_setup.hpp"
#include "app/core/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace varnolo {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object (unset when `value` is empty optional).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : _name(name) {
    if (const char* old = std::getenv(name)) _old = old;
    apply(value);
  }
  ~ScopedEnv() { apply(_old); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value)
      ::setenv(_name, value->c_str(), 1);
    else
      ::unsetenv(_name);
  }
  const char* _name;
  std::optional<std::string> _old;
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "varnolo-log-XXXXXX").string();
    _path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(_path); }
  const fs::path& path() const { return _path; }

 private:
  fs::path _path;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(LogFolder, LocalAppDataOrElseTheHomeFolder) {
  TempFolder home;
  const ScopedEnv home_env("HOME", home.path().string());
  {
    const ScopedEnv local("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(log_folder(), home.path() / "Varnolo" / "logs");
  }
  {
    const ScopedEnv local("LOCALAPPDATA", "");
    EXPECT_EQ(log_folder(), home.path() / "Varnolo" / "logs");
  }
  {
    const ScopedEnv local("LOCALAPPDATA", "/some/where/Мои данные");
    EXPECT_EQ(log_folder(), fs::path("/some/where/Мои данные") / "Varnolo" / "logs");
  }
}

// The set-up is made once per process, so one test covers it from end to end.
TEST(SetupLogging, AppendsToTheFileAndStandardOutput) {
  TempFolder base;
  const ScopedEnv local("LOCALAPPDATA", base.path().string());
  const fs::path file = base.path() / "Varnolo" / "logs" / "varnolo.log";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "an earlier run\n";

  ::testing::internal::CaptureStdout();
  _setup_logging();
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

}  // namespace
}  // namespace varnolo

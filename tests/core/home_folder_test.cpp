/*
 * Pins down two lookups that treat an empty environment variable differently: home_folder falls
 * back to the account's folder, while environment_path returns an empty path and keeps nullopt for
 * an unset variable.
 */
#include "app/core/home_folder.hpp"
#include "support/environment_variable.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

namespace varnolo {
namespace {

using test::EnvironmentVariable;

// An empty HOME counts as unset: the account's home, never a folder relative to the working one.
TEST(HomeFolder, HomeOrElseTheAccountsFolder) {
  // getpwuid may return static storage that a later lookup overwrites, so pw_dir is copied into a
  // path before home_folder runs.
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::filesystem::path account = entry->pw_dir;
  {
    const EnvironmentVariable home("HOME", "/home/тестер");
    EXPECT_EQ(home_folder(), "/home/тестер");
  }
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    const EnvironmentVariable home("HOME", value);
    EXPECT_EQ(home_folder(), account) << (value ? "empty" : "unset");
  }
}

TEST(HomeFolder, EnvironmentPathKeepsAnEmptyValue) {
  {
    const EnvironmentVariable set("VARNOLO_TEST_PATH", "");
    EXPECT_EQ(environment_path("VARNOLO_TEST_PATH"), std::filesystem::path());
  }
  const EnvironmentVariable unset("VARNOLO_TEST_PATH", nullptr);
  EXPECT_EQ(environment_path("VARNOLO_TEST_PATH"), std::nullopt);
}

}  // namespace
}  // namespace varnolo

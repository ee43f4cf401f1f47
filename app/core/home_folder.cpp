/*
 * Reads environment variables as paths and finds the home folder by trying sources in turn, the
 * first non-empty one winning.
 */
#include "app/core/home_folder.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace varnolo {

namespace fs = std::filesystem;

std::optional<fs::path> environment_path(const char* name) {
#ifdef _WIN32
  // Each char is widened on its own without decoding, so the name must be plain ASCII.
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  if (const wchar_t* value = _wgetenv(wide_name.c_str())) return fs::path(value);
#else
  if (const char* value = std::getenv(name)) return fs::path(value);
#endif
  return std::nullopt;
}

namespace {

std::optional<fs::path> non_empty(const char* name) {
  auto value = environment_path(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

fs::path home_folder() {
#ifdef _WIN32
  if (auto profile = non_empty("USERPROFILE")) return *profile;
  const auto drive = non_empty("HOMEDRIVE");
  const auto path = non_empty("HOMEPATH");
  // Both halves are needed and are joined as text: "C:" and "\Users\me" give "C:\Users\me".
  if (drive && path) return fs::path(drive->native() + path->native());
#else
  if (auto home = non_empty("HOME")) return *home;
  // The entry belongs to the C library and a later lookup may overwrite it, so its folder is
  // copied into the returned path at once.
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0')
    return fs::path(entry->pw_dir);
#endif
  throw std::runtime_error("Cannot determine the user's home folder");
}

}  // namespace varnolo

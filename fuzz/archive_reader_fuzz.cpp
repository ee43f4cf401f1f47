// Feeds arbitrary bytes to the archive reader as the content of one file. The reader either refuses
// them with an ArchiveError or yields a transient that the rest of the program can take: four series
// of one length whose times increase.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/core/archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const varnolo::LoadedArchive archive =
        varnolo::detail::parse_archive(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json");
    const varnolo::TransientData& series = archive.data;
    const std::size_t n = series.time.size();
    if (series.pv.size() != n || series.sp.size() != n || series.co.size() != n) __builtin_trap();
    for (std::size_t i = 1; i < n; ++i)
      if (!(series.time[i] > series.time[i - 1])) __builtin_trap();
  } catch (const varnolo::ArchiveError&) {
  }
  return 0;
}

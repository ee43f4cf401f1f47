#pragma once

// Transient archive files: one recorded transient of one loop with its metadata and, when known,
// its process model, as a JSON document; and one robust model fitted over several archives.
// Logs on "varnolo.archive".

#include "app/core/models.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnolo {

// A file that cannot be written or read, or whose content is not an archive. The message names the
// file and the cause.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What reading an archive file yields.
struct LoadedArchive {
  std::string loop_name;
  std::string description;
  std::string conditions;
  std::string timestamp;  // as stored, not parsed
  TransientData data;
  std::optional<ProcessModel> model;  // none when the file holds no model; `reverse` is never stored
  std::string filepath;               // the path that was read

  bool operator==(const LoadedArchive&) const = default;
};

// Writes `data` with its metadata (and `model` when given) to `filepath`, or, without a path, to
// "<loop name>_<YYYYmmdd_HHMMSS>.json" in the default archive folder; returns the path written.
// A default name never replaces a file: when one of that name exists, a counter is added
// ("..._HHMMSS_2.json", "_3", ...). A given path is replaced; the document is written to a temporary
// file beside it and renamed over it only when complete, so a failed save leaves an existing file as
// it was. Missing folders are created; a bare file name goes to the working folder. Series of
// unequal length, or times that do not increase, are refused, as the reader refuses them. Texts are
// UTF-8. Throws ArchiveError.
std::string save_archive(const TransientData& data, const std::string& loop_name, const std::string& description = "",
                         const std::string& conditions = "", const std::optional<ProcessModel>& model = std::nullopt,
                         const std::optional<std::string>& filepath = std::nullopt);

// Reads one archive file (UTF-8 JSON without a byte-order mark; NaN, Infinity and -Infinity are
// accepted as numbers). Every number is read as the double nearest to it; one too large for a double
// is refused. The four series must be arrays of numbers of one length, and the times must increase
// from sample to sample. Throws ArchiveError.
LoadedArchive load_archive(const std::string& filepath);

// One first-order model over several archives: each archive's data is fitted on `scales` (in its
// stored units without), and K, T1 and tau are the medians of the fits' values weighted by
// sqrt(samples) x max(1, ln(1 + duration)); the action is reverse when the fits that found reverse
// action outweigh those that found direct action. One archive gives its own fit; an archive whose fit
// fails is skipped with a warning. Throws IdentificationError when there is nothing to combine.
ProcessModel identify_multi(std::span<const LoadedArchive> archives,
                            const std::optional<Scales>& scales = std::nullopt);

// identify_multi's model with the archives that took part in it.
struct MultiArchiveFit {
  ProcessModel model;
  std::vector<std::size_t> used;  // indices into the archives given, ascending
};
MultiArchiveFit identify_multi_fit(std::span<const LoadedArchive> archives,
                                   const std::optional<Scales>& scales = std::nullopt);

namespace detail {

// What load_archive makes of a file of `filepath` holding `content`, the file's size limit aside.
LoadedArchive parse_archive(std::string_view content, const std::string& filepath);

// The default archive folder, "Varnolo/archives" under APPDATA when that variable is set (even
// empty) and under the user's home folder otherwise; created when missing.
std::string default_archive_dir();

// Local time of `moment` as stored in an archive: 2024-01-31T15:45:02.123456, without the
// fraction when the microseconds are zero.
std::string archive_timestamp(std::chrono::system_clock::time_point moment);

// The value whose running weight, in ascending order of the values, first reaches one half
// (`weights` sum to 1; the last value when rounding keeps the sum below one half).
double weighted_median(std::span<const double> values, std::span<const double> weights);

}  // namespace detail

}  // namespace varnolo

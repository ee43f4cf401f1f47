#pragma once

// Fits process models to a recorded transient by derivative-free least squares: a first-order
// model with dead time (FOPDT) with its action direction, fitted against the ideal step response
// for an open-loop CO step and against the response to the recorded CO trajectory for every other
// kind of record, and a second-order model (SOPDT) for an open-loop step. Logs on "varnolo.ident".

#include "app/core/models.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace varnolo {

// A recording that cannot be identified: series of unequal length, too few samples, values that
// are not finite numbers, or times that do not increase.
class IdentificationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A recording with an outage: two neighbouring samples further apart than three median intervals,
// which no fit may bridge. The message names the gap in seconds.
class RecordingGapError : public IdentificationError {
 public:
  RecordingGapError(double from, double to);
  // The times of the samples before and after the gap.
  double from() const { return _from; }
  double to() const { return _to; }

 private:
  double _from, _to;
};

// `data` on an even time grid, as the fits' model simulation needs it. A recording whose intervals
// between neighbouring samples all lie within 1 % of their median is returned unchanged; otherwise
// PV, SP and CO are interpolated linearly onto the times first + k x median, up to the last time.
// Throws RecordingGapError when an interval exceeds three median intervals. A recording that no fit
// can take (fewer than two samples, series of unequal length, times that are not finite or do not
// increase) is returned unchanged, for identify_fopdt to report. SP may be empty.
TransientData on_even_grid(const TransientData& data);

// What a selection lacks for a fit: nothing; a change of the variable that carries the transient
// (SP for set-point steps and pulses, CO for CO steps and pulses), without which there is no step;
// or a change of CO under a set-point transient, without which the loop was held in manual and PV
// owes nothing to CO. A variable changes when one of its samples differs from the first.
enum class MissingChange { NONE, STEPPED_VARIABLE, CO };
MissingChange missing_change(const TransientData& data);

// The series that the fits of `data` compare, in percent of `scales` when given (SP stays raw).
// PV and CO are measured from their resting values: the means over the rest, the samples before the
// variable that carries the transient first changes (detail::rest_before_step); with too little
// rest, the first sample's values. Over the rest CO's deviation is taken as zero, so the model sits
// at the resting PV until the step; from the step on it is CO less its resting value.
struct FitSeries {
  std::vector<double> t;       // the times less the first
  std::vector<double> pv, co;  // the samples, normalised when scales are given
  std::vector<double> y, u;    // PV and CO less their resting values, u zero over the rest
  std::size_t rest = 0;        // the samples whose means are the resting values; 0: the first sample's
  double pv_rest = 0.0, co_rest = 0.0;
};
FitSeries fit_series(const TransientData& data, const std::optional<Scales>& scales);

// Fits an FOPDT model to `data`. With `scales`, PV and CO are first converted to percent of their
// scales (SP stays raw), so the gain is percent of PV per percent of CO; without, the record's own
// units are used. PV and CO are measured from their resting values (fit_series). The result is
// self-regulating with K >= 0, T1 >= 0.1 s, T2 = 0, tau >= 0 and `reverse` set from the directions
// of the changes during the transient. Nothing it is given is changed. A recording whose samples
// are not evenly spaced is first laid on an even grid (on_even_grid). Throws IdentificationError for
// a recording that cannot be identified, and RecordingGapError for one with an outage.
ProcessModel identify_fopdt(const TransientData& data, const std::optional<Scales>& scales = std::nullopt);

// Fits an SOPDT model to `data` taken as an open-loop CO step at its first sample, in raw units,
// starting from the FOPDT step fit. The gain keeps its sign and `reverse` is false.
ProcessModel identify_sopdt(const TransientData& data);

namespace detail {

// The number of samples below which a recording cannot be identified by an FOPDT fit: one per
// fitted parameter (an SOPDT fit needs one more).
inline constexpr std::size_t kMinIdentificationSamples = 3;

// The fewest samples of rest whose means are taken as the resting values.
inline constexpr std::size_t kMinRestSamples = 3;

// The samples of rest at the start of `data`: those before the variable that carries the transient
// first moves by more than half its largest move from its first sample, less the last of them
// (which may hold the start of the move), or 0 when fewer than kMinRestSamples remain (or that
// variable never changes). Half the largest move tells a step or a pulse from noise that stays well
// below it: SP is exact on a real controller, while CO carries the loop's noise.
std::size_t rest_before_step(const TransientData& data);

// FOPDT fit of the deviation `y` against the ideal step of `delta_u` at t = 0 (`reverse` false).
ProcessModel fit_fopdt_step(std::span<const double> t, std::span<const double> y, double delta_u);

// FOPDT fit of the deviation `y` against the model driven by the CO deviation `u` (`reverse` false):
// the least-squares point over whole-sample dead times (best_over_whole_sample_dead_times), unless
// a simplex search scores at least as well, which may leave the dead time between two samples. The
// simplex runs from both starting dead times of DeadTimeStart, the selection's start kept on a tie;
// when CO moves at the second sample already (a step at the selection's start) only the search from
// the selection's start runs. Every candidate is scored by ProcessModel::simulate_response.
ProcessModel fit_fopdt_trajectory(std::span<const double> t, std::span<const double> y, std::span<const double> u);

// Where the trajectory fit's starting dead time is counted from: the selection's first sample, or
// the first sample where CO has moved 5 % of its largest deviation (the model is driven by CO, which
// already carries the moment of the step).
enum class DeadTimeStart { SELECTION_START, CO_MOVE };

// One search of the trajectory fit: its best point (K, T, tau), before the floors and the gain's sign
// are applied, and that point's squared error. CO_MOVE falls back to SELECTION_START where the fit
// runs only that one.
struct TrajectorySearch {
  std::vector<double> best;
  double squared_error = 0.0;
};
TrajectorySearch search_fopdt_trajectory(std::span<const double> t, std::span<const double> y,
                                         std::span<const double> u, DeadTimeStart start);

}  // namespace detail

}  // namespace varnolo

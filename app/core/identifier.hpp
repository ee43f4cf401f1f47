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

namespace varnolo {

// A recording that cannot be identified: series of unequal length, too few samples, values that
// are not finite numbers, or times that do not increase.
class IdentificationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Fits an FOPDT model to `data`. With `scales`, PV and CO are first converted to percent of their
// scales (SP stays raw), so the gain is percent of PV per percent of CO; without, the record's own
// units are used. The result is self-regulating with K >= 0, T1 >= 0.1 s, T2 = 0, tau >= 0 and
// `reverse` set from the directions of the changes during the transient. Nothing it is given is
// changed. Throws IdentificationError for a recording that cannot be identified.
ProcessModel identify_fopdt(const TransientData& data, const std::optional<Scales>& scales = std::nullopt);

// Fits an SOPDT model to `data` taken as an open-loop CO step at its first sample, in raw units,
// starting from the FOPDT step fit. The gain keeps its sign and `reverse` is false.
ProcessModel identify_sopdt(const TransientData& data);

namespace detail {

// The number of samples below which a recording cannot be identified by an FOPDT fit: one per
// fitted parameter (an SOPDT fit needs one more).
inline constexpr std::size_t kMinIdentificationSamples = 3;

// FOPDT fit of the deviation `y` against the ideal step of `delta_u` at t = 0 (`reverse` false).
ProcessModel fit_fopdt_step(std::span<const double> t, std::span<const double> y, double delta_u);

// FOPDT fit of the deviation `y` against the model driven by the CO deviation `u` (`reverse` false).
ProcessModel fit_fopdt_trajectory(std::span<const double> t, std::span<const double> y, std::span<const double> u);

}  // namespace detail

}  // namespace varnolo

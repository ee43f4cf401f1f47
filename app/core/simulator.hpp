#pragma once

// Closed-loop simulation of a PID controller around a process model, and the quality figures of a
// simulated transient.

#include <cstddef>
#include <span>
#include <vector>

#include "app/core/models.hpp"

namespace varnolo {

// Trajectories of one simulated run, n samples each.
struct ClosedLoopResult {
  std::vector<double> t;   // s, evenly spaced from 0 to the duration, both ends included
  std::vector<double> pv;  // deviation of PV from rest, starting at 0.0
  std::vector<double> co;  // controller output in percent, within the CO limits after the first sample
};

// The range that the simulated controller's output is held within, in percent.
struct CoLimits {
  double low = 0.0;
  double high = 100.0;
};

// The CO limits of a run in deviations from a resting point, where CO is its change from rest: it
// may move as far down as up.
inline constexpr CoLimits co_change_limits{-100.0, 100.0};

// The longest run a simulation accepts, in samples.
inline constexpr std::size_t max_simulation_samples = 50'000'000;

// What a closed-loop run simulates besides the model and the settings: the disturbance, the span
// and step of the run, the noise, the resting point and the CO limits. Callers name the fields they
// set ({.sp_step = 2.0, .duration = 300.0}); the others keep these defaults.
struct ClosedLoopOptions {
  double sp_step = 1.0;          // set-point step from sp_initial
  double load_step = 0.0;        // subtracted from CO at the process input
  double duration = 100.0;       // s
  double dt = 0.5;               // s, the Euler step
  double noise_amplitude = 0.0;  // standard deviation of the PV noise; none when not above 0
  double sp_initial = 0.0;
  double co_initial = 0.0;  // the controller's constant base
  CoLimits co_limits = {};
};

// Simulates a positional PID controller (derivative on PV, unfiltered; integral sum held within
// -200..200; output clipped to `co_limits`, 0..100 unless asked otherwise) closing the loop around
// `model` after a set-point step to sp_initial + sp_step, with `load_step` subtracted from CO at the
// process input. The process runs as one lag (T1, or T1 + T2 for a second-order model) or an
// integrator behind a dead time of max(1, trunc(tau / dt)) steps, integrated by explicit Euler steps
// of `dt`. The number of samples is trunc(duration / dt) + 1. With noise_amplitude > 0 every new PV
// sample gets normal noise of that standard deviation, so runs differ; without noise the result is
// deterministic. The model's `reverse` flag, the settings' Tf and Kd do not enter.
//
// Throws std::invalid_argument when dt is 0, when duration / dt or tau / dt is not finite, or when
// the sample count would be below 1; std::length_error when it would exceed
// max_simulation_samples.
ClosedLoopResult simulate_closed_loop(const ProcessModel& model, const PIDSettings& pid,
                                      const ClosedLoopOptions& options = {});

// The time constant of the lag that simulate_closed_loop integrates for `model`: T1, or T1 + T2 for a
// second-order model; 0.0 for an integrating process, which has no lag.
double simulated_lag(const ProcessModel& model);

// The largest CO change, in percent, that counts as no move when CO reversals are counted.
inline constexpr double co_move_threshold = 1e-9;

// Quality figures of one transient from rest at 0 judged against `sp_value`: settling into a band of
// 2 % of |sp_value| (0.02 absolute for a set point of 0), overshoot (the fraction of |sp_value| by
// which PV goes beyond the set point in the step's direction, upwards or downwards; 0 for a set point
// of 0), peak deviation, CO travel and reversals (direction changes between moves above
// co_move_threshold, in pairs), IAE and ISE. The series are taken as evenly spaced with the step
// t[1] - t[0] (1.0 for a single sample).
//
// Throws std::invalid_argument when the series are empty or of unequal length.
TransientMetrics calculate_metrics(std::span<const double> t, std::span<const double> pv, std::span<const double> co,
                                   double sp_value);

}  // namespace varnolo

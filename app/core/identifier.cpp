#include "app/core/identifier.hpp"

#include "app/core/brent_minimizer.hpp"
#include "app/core/log.hpp"
#include "app/core/nelder_mead.hpp"
#include "app/core/number_text.hpp"
#include "app/core/whole_sample_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace varnolo {

namespace {

constexpr double kPenalty = 1e12;

// From this many samples on, the trajectory fit's searches run on threads of their own.
constexpr std::size_t kParallelSearchSamples = 20000;

std::shared_ptr<spdlog::logger> logger() { return log::get("varnolo.ident"); }

// Search settings of the fits: FOPDT with three parameters, SOPDT with four.
constexpr NelderMeadOptions kFopdtSearch{.max_iterations = 5000, .xatol = 1e-6, .fatol = 1e-8};
constexpr NelderMeadOptions kSopdtSearch{.max_iterations = 10000, .xatol = 1e-6, .fatol = 1e-8};

// Rejects what no fit can use: series of unequal length, fewer than `min_samples` samples, values
// that are not finite, and times that do not increase. SP is checked only when `uses_sp`, and may
// then be empty.
void check_recording(const TransientData& data, std::size_t min_samples, bool uses_sp) {
  const std::size_t n = data.time.size();
  if (data.pv.size() != n || data.co.size() != n || (uses_sp && !data.sp.empty() && data.sp.size() != n))
    throw IdentificationError("The recording's series differ in length (time " + std::to_string(n) + ", PV " +
                              std::to_string(data.pv.size()) + ", SP " + std::to_string(data.sp.size()) + ", CO " +
                              std::to_string(data.co.size()) + ")");
  if (n < min_samples)
    throw IdentificationError("Identification needs at least " + std::to_string(min_samples) +
                              " samples, the recording has " + std::to_string(n));
  static const std::vector<double> unused;
  const std::pair<const char*, const std::vector<double>*> series[] = {
      {"time", &data.time}, {"PV", &data.pv}, {"SP", uses_sp ? &data.sp : &unused}, {"CO", &data.co}};
  for (const auto& [name, values] : series)
    for (std::size_t i = 0; i < values->size(); ++i)
      if (!std::isfinite((*values)[i]))
        throw IdentificationError(std::string("The recording's ") + name + " sample " + std::to_string(i) + " is " +
                                  number_text((*values)[i]) + ", not a finite number");
  for (std::size_t i = 1; i < n; ++i)
    if (!(data.time[i] > data.time[i - 1]))
      throw IdentificationError("The recording's times do not increase: sample " + std::to_string(i) + " at " +
                                number_text(data.time[i]) + " s follows " + number_text(data.time[i - 1]) + " s");
}

// Each value minus the first.
std::vector<double> deviation(std::span<const double> values) {
  std::vector<double> result(values.begin(), values.end());
  const double first = values.front();
  for (double& v : result) v -= first;
  return result;
}

// The series that carries the transient: SP for set-point steps and pulses, CO for CO steps and pulses.
const std::vector<double>& stepped_series(const TransientData& data) {
  const bool sp_moves = data.transient_type == TransientType::STEP_SP || data.transient_type == TransientType::PULSE_SP;
  return sp_moves ? data.sp : data.co;
}

// Whether every value equals the first (so also for none); a value that is not a number differs.
bool constant(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [&](double v) { return v == values.front(); });
}

// The mean of the first `count` values, as the first plus the mean deviation from it: equal values
// give the first back exactly, whatever their number.
double rest_mean(std::span<const double> values, std::size_t count) {
  const double first = values.front();
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += values[i] - first;
  return first + sum / static_cast<double>(count);
}

double change(std::span<const double> values) { return values.empty() ? 0.0 : values.back() - values.front(); }

// Mean of the last tenth of the samples (at least one).
double tail_mean(std::span<const double> y) {
  const std::size_t m = std::max<std::size_t>(1, y.size() / 10);
  double sum = 0.0;
  for (std::size_t i = y.size() - m; i < y.size(); ++i) sum += y[i];
  return sum / static_cast<double>(m);
}

// The time of the first sample whose magnitude exceeds `threshold`, if any.
std::optional<double> first_time_above(std::span<const double> t, std::span<const double> y, double threshold) {
  for (std::size_t i = 0; i < y.size(); ++i)
    if (std::abs(y[i]) > threshold) return t[i];
  return std::nullopt;
}

double squared_error(std::span<const double> y, std::span<const double> model) {
  double sum = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double d = y[i] - model[i];
    sum += d * d;
  }
  return sum;
}

void check_fit_input(std::span<const double> t, std::span<const double> y) {
  if (t.empty()) throw IdentificationError("A fit needs at least one sample");
  if (y.size() != t.size()) throw IdentificationError("A fit needs as many PV samples as times");
}

ProcessModel first_order(double K, double T, double tau) {
  return ProcessModel{.K = K, .T1 = T, .T2 = 0.0, .tau = tau};
}

// The search from `x0` for the (K, T, tau) of least squared error between `y` and the response that
// `respond(model, out)` writes for a first-order model; points with T <= `T_bound` or tau < 0 cost
// the penalty.
template <class Respond>
NelderMeadResult fit_first_order(std::span<const double> y, std::span<const double> x0, double T_bound,
                                 Respond respond) {
  std::vector<double> response(y.size());
  const CostFunction cost = [&](std::span<const double> p) {
    if (p[1] <= T_bound || p[2] < 0.0) return kPenalty;
    respond(first_order(p[0], p[1], p[2]), std::span<double>(response));
    return squared_error(y, response);
  };
  return nelder_mead(cost, x0, kFopdtSearch);
}

// The trajectory fit's starting point (K, T, tau) with its dead time counted from `start`; none
// from CO's first move when CO never moves or moves at the second sample already.
std::optional<std::array<double, 3>> trajectory_start(std::span<const double> t, std::span<const double> y,
                                                      std::span<const double> u, detail::DeadTimeStart start) {
  const double u_change = u.back() - u.front();
  const double delta_u = std::abs(u_change) > 1e-10 ? u_change : 1.0;
  const double y_final = tail_mean(y);
  const double K_init = y_final / delta_u;
  const double threshold = std::abs(y_final) > 1e-10 ? 0.05 * std::abs(y_final) : 0.1;
  double tau_init = first_time_above(t, y, threshold).value_or(0.0);
  const double T_init = 0.3 * t.back();
  if (start == detail::DeadTimeStart::CO_MOVE) {
    double largest = 0.0;
    for (double v : u) largest = std::max(largest, std::abs(v));
    const auto moved = std::find_if(u.begin(), u.end(), [&](double v) { return std::abs(v) > 0.05 * largest; });
    // A step at the selection's start (CO moving at its second sample) gives nothing new.
    if (largest == 0.0 || moved == u.end() || moved - u.begin() < 2) return std::nullopt;
    tau_init = std::max(tau_init - t[static_cast<std::size_t>(moved - u.begin())], 0.0);
  }
  return std::array<double, 3>{K_init, T_init, tau_init};
}

NelderMeadResult search_trajectory(std::span<const double> t, std::span<const double> y, std::span<const double> u,
                                   const std::array<double, 3>& x0) {
  return fit_first_order(y, x0, 0.01,
                         [&](const ProcessModel& model, std::span<double> out) { model.simulate_response(t, u, out); });
}

void check_trajectory_input(std::span<const double> t, std::span<const double> y, std::span<const double> u) {
  check_fit_input(t, y);
  if (u.size() != t.size()) throw IdentificationError("A fit needs as many CO samples as times");
}

// The median of the intervals between neighbouring times (at least two times).
double median_interval(std::span<const double> time) {
  std::vector<double> intervals(time.size() - 1);
  for (std::size_t i = 1; i < time.size(); ++i) intervals[i - 1] = time[i] - time[i - 1];
  const std::size_t middle = intervals.size() / 2;
  std::nth_element(intervals.begin(), intervals.begin() + static_cast<std::ptrdiff_t>(middle), intervals.end());
  const double upper = intervals[middle];
  if (intervals.size() % 2 == 1) return upper;
  const double lower = *std::max_element(intervals.begin(), intervals.begin() + static_cast<std::ptrdiff_t>(middle));
  return (lower + upper) / 2.0;
}

// `values` (one per time of `time`) at `at`, linearly between the neighbouring samples; `at` lies
// within the times and `i` is the index of the last time not after it.
double interpolate(std::span<const double> time, std::span<const double> values, std::size_t i, double at) {
  if (i + 1 >= time.size() || at <= time[i]) return values[i];
  const double share = (at - time[i]) / (time[i + 1] - time[i]);
  return values[i] + share * (values[i + 1] - values[i]);
}

}  // namespace

namespace detail {

ProcessModel fit_fopdt_step(std::span<const double> t, std::span<const double> y, double delta_u) {
  check_fit_input(t, y);
  const double y_final = std::abs(y.back()) > 1e-10 ? y.back() : tail_mean(y);
  const double K_init = std::abs(delta_u) > 1e-10 ? y_final / delta_u : 1.0;
  const double tau_init = first_time_above(t, y, 0.05 * std::abs(y_final)).value_or(0.0);
  const auto t63 = first_time_above(t, y, 0.632 * std::abs(y_final));
  const double T_init = t63 ? std::max(*t63 - tau_init, 1.0) : 0.3 * t.back();

  const double x0[] = {K_init, T_init, tau_init};
  const auto best = fit_first_order(y, x0, 0.0, [&](const ProcessModel& model, std::span<double> out) {
                      model.step_response(t, delta_u, out);
                    }).x;

  double K = best[0];
  const double T = std::max(best[1], 0.1);
  const double tau = std::max(best[2], 0.0);
  if (K < 0.0 && delta_u < 0.0) {
    K = std::abs(K);
    logger()->info("Corrected K sign: both delta_u and K were negative → K={}", fixed_text(K, 6));
  } else if (K < 0.0) {
    K = std::abs(K);
    logger()->warn("Negative K detected, using abs: K={}", fixed_text(K, 6));
  }
  logger()->info("FOPDT fit result: K={}, T={}, tau={}", fixed_text(K, 6), fixed_text(T, 2), fixed_text(tau, 2));
  return first_order(K, T, tau);
}

ProcessModel fit_fopdt_trajectory(std::span<const double> t, std::span<const double> y, std::span<const double> u) {
  check_trajectory_input(t, y, u);
  // On a long selection the searches run side by side; each is the same computation either way.
  const auto policy = t.size() >= kParallelSearchSamples ? std::launch::async : std::launch::deferred;
  // Either simplex search may stop on a step of the dead time's staircase; the best whole-sample
  // dead time replaces what they found when its error is smaller.
  auto whole = std::async(policy, [&] { return best_over_whole_sample_dead_times(t, y, u); });
  // A step later in the selection puts the dead time counted from its start far from the model's,
  // which CO's deviation already delays; the search from there can stop in a distant local minimum.
  auto from_co_move = std::async(policy, [&]() -> std::optional<NelderMeadResult> {
    if (const auto x0 = trajectory_start(t, y, u, DeadTimeStart::CO_MOVE)) return search_trajectory(t, y, u, *x0);
    return std::nullopt;
  });
  const auto from_selection = *trajectory_start(t, y, u, DeadTimeStart::SELECTION_START);
  NelderMeadResult kept = search_trajectory(t, y, u, from_selection);
  if (auto other = from_co_move.get(); other && other->cost < kept.cost) kept = std::move(*other);
  // It is scored here by the model's own response, as the searches are.
  if (const auto best_whole = whole.get()) {
    const ProcessModel model = first_order(best_whole->K, best_whole->T, best_whole->tau);
    const double error = squared_error(y, model.simulate_response(t, u));
    if (error < kept.cost) kept = {.x = {best_whole->K, best_whole->T, best_whole->tau}, .cost = error};
  }
  const auto& best = kept.x;

  const double K = std::abs(best[0]);
  const double T = std::max(best[1], 0.1);
  const double tau = std::max(best[2], 0.0);
  logger()->info("FOPDT trajectory fit: K={}, T={}, tau={}", fixed_text(K, 6), fixed_text(T, 2), fixed_text(tau, 2));
  return first_order(K, T, tau);
}

TrajectorySearch search_fopdt_trajectory(std::span<const double> t, std::span<const double> y,
                                         std::span<const double> u, DeadTimeStart start) {
  check_trajectory_input(t, y, u);
  const auto x0 = trajectory_start(t, y, u, start);
  NelderMeadResult result =
      search_trajectory(t, y, u, x0 ? *x0 : *trajectory_start(t, y, u, DeadTimeStart::SELECTION_START));
  return {.best = std::move(result.x), .squared_error = result.cost};
}

}  // namespace detail

RecordingGapError::RecordingGapError(double from, double to)
    : IdentificationError("The recording has a gap of " + number_text(to - from) + " s (from " + number_text(from) +
                          " to " + number_text(to) + " s)"),
      _from(from),
      _to(to) {}

namespace {

// The even-grid copy of `data`, or none when its times are even already.
std::optional<TransientData> regridded(const TransientData& data) {
  const std::span<const double> time = data.time;
  // What no fit can take (too few samples, series of unequal length, times that are not finite or do
  // not increase) goes on unchanged: the fit's own checks report it.
  if (time.size() < 2 || data.pv.size() != time.size() || data.co.size() != time.size()) return std::nullopt;
  for (std::size_t i = 1; i < time.size(); ++i)
    if (!(time[i] > time[i - 1]) || !std::isfinite(time[i] - time[i - 1])) return std::nullopt;
  const double step = median_interval(time);
  bool even = true;
  for (std::size_t i = 1; i < time.size(); ++i) {
    const double interval = time[i] - time[i - 1];
    if (interval > 3.0 * step) throw RecordingGapError(time[i - 1], time[i]);
    if (std::abs(interval - step) > 0.01 * step) even = false;
  }
  if (even) return std::nullopt;

  TransientData grid;
  grid.transient_type = data.transient_type;
  const auto count = static_cast<std::size_t>(std::floor((time.back() - time.front()) / step + 1e-9)) + 1;
  const bool with_sp = data.sp.size() == time.size();
  std::size_t i = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const double at = time.front() + static_cast<double>(k) * step;
    while (i + 1 < time.size() && time[i + 1] <= at) ++i;
    grid.time.push_back(at);
    grid.pv.push_back(interpolate(time, data.pv, i, at));
    if (with_sp) grid.sp.push_back(interpolate(time, data.sp, i, at));
    grid.co.push_back(interpolate(time, data.co, i, at));
  }
  if (!with_sp) grid.sp = data.sp;
  return grid;
}

}  // namespace

TransientData on_even_grid(const TransientData& data) { return regridded(data).value_or(data); }

MissingChange missing_change(const TransientData& data) {
  if (constant(stepped_series(data))) return MissingChange::STEPPED_VARIABLE;
  if (constant(data.co)) return MissingChange::CO;
  return MissingChange::NONE;
}

namespace detail {

std::size_t rest_before_step(const TransientData& data) {
  const std::vector<double>& stepped = stepped_series(data);
  if (stepped.empty()) return 0;
  const double first = stepped.front();
  double largest = 0.0;
  for (double v : stepped) largest = std::max(largest, std::abs(v - first));
  if (!(largest > 0.0) || !std::isfinite(largest)) return 0;
  std::size_t moved = 0;
  while (!(std::abs(stepped[moved] - first) > 0.5 * largest)) ++moved;
  // The sample before may hold part of the move already: a step between two samples of a grid that
  // was interpolated, or a ramp. It is left out.
  const std::size_t rest = moved > 0 ? moved - 1 : 0;
  return rest >= kMinRestSamples ? rest : 0;
}

}  // namespace detail

FitSeries fit_series(const TransientData& data, const std::optional<Scales>& scales) {
  FitSeries series;
  series.t = deviation(data.time);
  series.pv = scales ? scales->normalize_pv(data.pv) : data.pv;
  series.co = scales ? scales->normalize_co(data.co) : data.co;
  if (series.pv.empty() || series.co.size() != series.pv.size()) return series;
  series.rest = detail::rest_before_step(data);
  const std::size_t rest = std::min(series.rest, series.pv.size());
  series.pv_rest = rest > 0 ? rest_mean(series.pv, rest) : series.pv.front();
  series.co_rest = rest > 0 ? rest_mean(series.co, rest) : series.co.front();
  series.y.resize(series.pv.size());
  series.u.resize(series.co.size());
  for (std::size_t i = 0; i < series.pv.size(); ++i) {
    series.y[i] = series.pv[i] - series.pv_rest;
    series.u[i] = i < rest ? 0.0 : series.co[i] - series.co_rest;
  }
  return series;
}

ProcessModel identify_fopdt(const TransientData& recorded, const std::optional<Scales>& scales) {
  const bool open_loop_step = recorded.transient_type == TransientType::STEP_CO_OPEN;
  check_recording(recorded, detail::kMinIdentificationSamples, !open_loop_step);
  // An even recording is fitted as it stands, an uneven one on its even-grid copy.
  const std::optional<TransientData> even = regridded(recorded);
  const TransientData& data = even ? *even : recorded;
  const FitSeries series = fit_series(data, scales);
  const std::vector<double>& t = series.t;

  if (scales)
    logger()->info("Normalized to scale: PV {}..{} {}, CO {}..{} {}", number_text(scales->pv_min),
                   number_text(scales->pv_max), scales->pv_unit, number_text(scales->co_min),
                   number_text(scales->co_max), scales->co_unit);

  const double x = (open_loop_step ? change(series.pv) : change(data.sp)) * change(series.co);
  const bool reverse = std::abs(x) > 1e-9 && x < 0.0;
  logger()->info("Direction: {}", reverse ? "Reverse (SWPN=ON)" : "Direct (SWPN=OFF)");

  const std::vector<double>& y = series.y;
  ProcessModel model;
  if (open_loop_step) {
    double delta_u = series.co.back() - series.co_rest;
    if (std::abs(delta_u) < 1e-10) delta_u = 1.0;
    model = detail::fit_fopdt_step(t, y, delta_u);
  } else {
    const std::vector<double>& u = series.u;
    const auto [y_min, y_max] = std::minmax_element(y.begin(), y.end());
    const auto [u_min, u_max] = std::minmax_element(u.begin(), u.end());
    logger()->info("Closed-loop ident: PV range [{}..{}], CO deviation [{}..{}]", fixed_text(*y_min, 3),
                   fixed_text(*y_max, 3), fixed_text(*u_min, 3), fixed_text(*u_max, 3));
    model = detail::fit_fopdt_trajectory(t, y, u);
  }
  model.reverse = reverse;
  return model;
}

ProcessModel identify_sopdt(const TransientData& data) {
  check_recording(data, detail::kMinIdentificationSamples + 1, false);
  const std::vector<double> t = deviation(data.time);
  double delta_u = change(data.co);
  if (std::abs(delta_u) < 1e-10) delta_u = 1.0;
  const std::vector<double> y = deviation(data.pv);

  const ProcessModel fopdt = detail::fit_fopdt_step(t, y, delta_u);

  std::vector<double> response(t.size());
  const CostFunction cost = [&](std::span<const double> p) {
    if (p[1] <= 0.0 || p[2] < 0.0 || p[3] < 0.0) return kPenalty;
    ProcessModel{.K = p[0], .T1 = p[1], .T2 = p[2], .tau = p[3]}.step_response(t, delta_u, response);
    return squared_error(y, response);
  };
  const double x0[] = {fopdt.K, 0.7 * fopdt.T1, 0.3 * fopdt.T1, fopdt.tau};
  const auto best = nelder_mead(cost, x0, kSopdtSearch).x;

  return ProcessModel{
      .K = best[0], .T1 = std::max(best[1], 0.1), .T2 = std::max(best[2], 0.0), .tau = std::max(best[3], 0.0)};
}

}  // namespace varnolo

#include "app/core/whole_sample_search.hpp"

#include "app/core/brent_minimizer.hpp"
#include "app/core/lagged_correlation.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <numeric>
#include <thread>
#include <tuple>
#include <vector>

namespace varnolo {

namespace detail {

void unit_response(std::span<const double> u, double dt, double T, std::span<double> out) {
  const double share = dt / T;
  const double keep = 1.0 - share;
  out[0] = 0.0;
  for (std::size_t i = 1; i < out.size(); ++i) out[i] = keep * out[i - 1] + share * u[i];
}

}  // namespace detail

namespace {

// The error of the best gain for one delay and time constant, with that gain.
struct Scored {
  double error = std::numeric_limits<double>::infinity();
  double gain = 0.0;
};

// Every dead time is scored at once: the response is linear in the gain, which therefore has a
// closed form, and a delay of d samples shifts the response without one by d samples (CO's
// deviation starts at 0), so one correlation per time constant scores every delay. The time
// constants run over a geometric grid; the delays that score best there get their time constant
// refined by a bounded one-dimensional search.
class WholeSampleSearch {
 public:
  // Ratio of neighbouring time constants on the grid, and how many of the best delays are refined.
  static constexpr double kGridRatio = 1.5;
  static constexpr std::size_t kRefined = 6;
  // From this many samples on the grid is scored by up to kMaxTasks threads.
  static constexpr std::size_t kParallelSamples = 20000;
  static constexpr std::size_t kMaxTasks = 8;

  WholeSampleSearch(std::span<const double> y, std::span<const double> u, double dt, std::size_t max_delay)
      : _y(y),
        _u(u),
        _dt(dt),
        _correlation(y, max_delay),
        _yy(std::inner_product(y.begin(), y.end(), y.begin(), 0.0)) {}

  // The point of least squared error, with T within [T_lower, T_upper]; none when CO never moves.
  std::optional<WholeSampleFit> best(double T_lower, double T_upper) {
    std::vector<double> grid{T_lower};
    while (grid.back() < T_upper) grid.push_back(grid.back() * kGridRatio);
    const std::size_t delays = _correlation.max_lag() + 1;

    // Each task scores a run of neighbouring pairs of the grid, in the grid's order, into a best
    // error and time constant per delay of its own. Merged in the grid's order, the strict
    // comparisons keep the first time constant of equal score, as one pass over the grid would.
    const std::size_t pairs = (grid.size() + 1) / 2;
    const std::size_t tasks = _tasks(pairs);
    std::vector<GridBest> found(tasks);
    const auto score_pairs = [&](std::size_t task) {
      GridBest& mine = found[task];
      mine.error.assign(delays, std::numeric_limits<double>::infinity());
      mine.index.assign(delays, 0);
      const std::size_t n = _y.size();
      std::vector<double> response_a(n), response_b(n), products_a(delays), products_b(delays), energy(n + 1);
      LaggedCorrelation::Workspace workspace = _correlation.workspace();
      for (std::size_t pair = task * pairs / tasks; pair < (task + 1) * pairs / tasks; ++pair) {
        const std::size_t k = 2 * pair;
        const std::size_t k_b = std::min(k + 1, grid.size() - 1);
        detail::unit_response(_u, _dt, grid[k], response_a);
        detail::unit_response(_u, _dt, grid[k_b], response_b);
        _correlation.correlate(response_a, response_b, products_a, products_b, workspace);
        for (const auto& [index, response, products] :
             {std::tuple{k, &response_a, &products_a}, std::tuple{k_b, &response_b, &products_b}}) {
          accumulate_energy(*response, energy);
          for (std::size_t d = 0; d < delays; ++d) {
            const double error = _score(d, (*products)[d], energy).error;
            if (error < mine.error[d]) {
              mine.error[d] = error;
              mine.index[d] = index;
            }
          }
        }
      }
    };
    std::vector<std::future<void>> running;
    for (std::size_t task = 1; task < tasks; ++task)
      running.push_back(std::async(std::launch::async, score_pairs, task));
    score_pairs(0);
    for (auto& task : running) task.get();

    std::vector<double>& grid_error = found[0].error;
    std::vector<std::size_t>& grid_index = found[0].index;
    for (std::size_t task = 1; task < tasks; ++task)
      for (std::size_t d = 0; d < delays; ++d)
        if (found[task].error[d] < grid_error[d]) {
          grid_error[d] = found[task].error[d];
          grid_index[d] = found[task].index[d];
        }

    std::vector<std::size_t> order(delays);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::size_t first_refined = std::min(kRefined, delays);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(first_refined), order.end(),
                      [&](std::size_t a, std::size_t b) { return grid_error[a] < grid_error[b]; });

    // The delays that score best on the grid are refined, then the neighbours of the best refined
    // one for as long as one of them does better still: the grid's coarse time constants may rank
    // neighbouring delays the wrong way round.
    std::vector<bool> refined(delays, false);
    std::optional<WholeSampleFit> best;
    std::size_t best_delay = 0;
    // Refines the delays not refined yet among `candidates`, side by side on a long selection, and
    // takes their results in the candidates' order, as one refinement after another would.
    const auto refine = [&](std::vector<std::size_t> candidates) {
      std::erase_if(candidates, [&](std::size_t d) { return refined[d] || !std::isfinite(grid_error[d]); });
      for (std::size_t d : candidates) refined[d] = true;
      std::vector<Refinement> results(candidates.size());
      const bool side_by_side = _y.size() >= kParallelSamples && candidates.size() > 1;
      while (_buffers.size() < (side_by_side ? candidates.size() : 1)) _buffers.emplace_back(_y.size());
      const auto refine_one = [&](std::size_t i) {
        results[i] = _refine(candidates[i], grid, grid_index[candidates[i]], grid_error[candidates[i]],
                             _buffers[side_by_side ? i : 0]);
      };
      if (side_by_side) {
        std::vector<std::future<void>> running;
        for (std::size_t i = 1; i < candidates.size(); ++i)
          running.push_back(std::async(std::launch::async, refine_one, i));
        refine_one(0);
        for (auto& task : running) task.get();
      } else {
        for (std::size_t i = 0; i < candidates.size(); ++i) refine_one(i);
      }
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& [T, scored] = results[i];
        if (scored.error < (best ? best->squared_error : std::numeric_limits<double>::infinity())) {
          best = WholeSampleFit{
              .K = scored.gain, .T = T, .tau = static_cast<double>(candidates[i]) * _dt, .squared_error = scored.error};
          best_delay = candidates[i];
        }
      }
    };
    refine({order.begin(), order.begin() + static_cast<std::ptrdiff_t>(first_refined)});
    for (std::size_t last = delays; best && best_delay != last;) {
      last = best_delay;
      std::vector<std::size_t> neighbours;
      if (last > 0) neighbours.push_back(last - 1);
      if (last + 1 < delays) neighbours.push_back(last + 1);
      refine(std::move(neighbours));
    }
    return best;
  }

 private:
  // The best error over the grid for each delay, and the index of its time constant on the grid.
  struct GridBest {
    std::vector<double> error;
    std::vector<std::size_t> index;
  };

  // How many tasks score `pairs` pairs of the grid: one on a short selection, where threads would
  // cost more than they save.
  std::size_t _tasks(std::size_t pairs) const {
    if (_y.size() < kParallelSamples) return 1;
    const std::size_t cores = std::max<unsigned>(1, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min({pairs, cores, kMaxTasks}));
  }

  // energy[m]: the sum of the first m squares of `response`, the energy of the response delayed by
  // n - m samples within the selection.
  static void accumulate_energy(std::span<const double> response, std::span<double> energy) {
    energy[0] = 0.0;
    for (std::size_t j = 0; j < response.size(); ++j) energy[j + 1] = energy[j] + response[j] * response[j];
  }

  // The least squared error of the gain times the response delayed by d samples, whose products
  // with y sum to `product`, with that gain (product / energy); `energy` is the response's.
  Scored _score(std::size_t d, double product, std::span<const double> energy) const {
    const double delayed_energy = energy[_y.size() - d];
    if (!(delayed_energy > 0.0)) return {};
    return {.error = _yy - product * product / delayed_energy, .gain = product / delayed_energy};
  }

  // A response and its energies, for scoring one time constant at a time.
  struct Buffers {
    explicit Buffers(std::size_t n) : response(n), energy(n + 1) {}
    std::vector<double> response, energy;
  };

  // The error and gain for delay d and time constant T, computed directly in `buffers`.
  Scored _score_at(std::size_t d, double T, Buffers& buffers) const {
    detail::unit_response(_u, _dt, T, buffers.response);
    accumulate_energy(buffers.response, buffers.energy);
    double product = 0.0;
    for (std::size_t j = 0; j + d < _y.size(); ++j) product += _y[j + d] * buffers.response[j];
    return _score(d, product, buffers.energy);
  }

  // A refined time constant and its score.
  struct Refinement {
    double T = 0.0;
    Scored scored;
  };

  // The time constant of delay d refined by a bounded search between the neighbours of the grid's
  // best one for it, grid[k] with the error `grid_error`.
  Refinement _refine(std::size_t d, const std::vector<double>& grid, std::size_t k, double grid_error,
                     Buffers& buffers) const {
    const double lower = grid[k == 0 ? 0 : k - 1];
    const double upper = grid[std::min(k + 1, grid.size() - 1)];
    const BoundedMinimum refined_T =
        minimize_bounded([&](double T) { return _score_at(d, T, buffers).error; }, lower, upper, 3e-6 * lower, 100);
    // The grid point itself stands when the refinement found nothing better.
    const double T = refined_T.fx <= grid_error ? refined_T.x : grid[k];
    return {.T = T, .scored = _score_at(d, T, buffers)};
  }

  std::span<const double> _y, _u;
  double _dt;
  LaggedCorrelation _correlation;
  double _yy;
  std::vector<Buffers> _buffers;  // of the refinements, one for each that runs at once
};

}  // namespace

std::optional<WholeSampleFit> best_over_whole_sample_dead_times(std::span<const double> t, std::span<const double> y,
                                                                std::span<const double> u) {
  const std::size_t n = t.size();
  if (n < 3 || y.size() != n || u.size() != n || u.front() != 0.0) return std::nullopt;
  const double dt = t[1] - t[0];
  const double span = t.back() - t.front();
  if (!(dt > 0.0) || !std::isfinite(span)) return std::nullopt;
  const auto max_delay = static_cast<std::size_t>(std::min(std::floor(0.5 * span / dt + 1e-9), double(n - 1)));
  // Below half a step the model's own stepping grows without bound; far beyond the span the
  // response is a ramp whose slope alone matters.
  const double T_lower = std::max(0.1, 0.5 * dt);
  const double T_upper = std::max(10.0 * span, 10.0 * T_lower);
  return WholeSampleSearch(y, u, dt, max_delay).best(T_lower, T_upper);
}

}  // namespace varnolo

// The whole road of a piece of work on the built-in simulator, through the window's own widgets:
// record an SP step, identify the process, calculate the settings, keep the default robustness and
// write them to the simulated controller; the written settings must then serve the loop at least as
// well as the simulator's own ones.

#include "app/window/chart_widget.hpp"
#include "app/window/main_window.hpp"

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "opc/simulator_host.hpp"
#include "window/window_fixture.hpp"

namespace varnolo {
namespace {

using namespace std::chrono_literals;

// What one cycle of the simulated loop left: the SP it read, the PV and CO it published.
struct Cycle {
  double sp, pv, co;
};

// How the loop answered an SP step, from the history of its cycles.
struct StepAnswer {
  double covered_after_60s;  // the fraction of the step that PV had covered 60 s after it
  int settling_s;            // until PV stays within 5 % of the step around the new SP
  double error_area_s;       // the area between PV and the new SP, in seconds of the whole step
};

// The answer to the step that the cycle `first` read first, over the `span` cycles from it.
StepAnswer answer_to_step(const std::vector<Cycle>& history, std::size_t first, std::size_t span) {
  const double from = history.at(first - 1).pv;
  const double to = history.at(first).sp;
  const double step = std::abs(to - from);
  StepAnswer answer{(history.at(first + 59).pv - from) / (to - from), 0, 0.0};
  for (std::size_t k = first; k < first + span; ++k) {
    const double error = std::abs(history.at(k).pv - to);
    if (error > 0.05 * step) answer.settling_s = static_cast<int>(k - first + 1);
    answer.error_area_s += error * cycle_dt / step;
  }
  return answer;
}

class WholeRoad : public test::WindowTest {
 public:
  // The simulator's thread writes the history of cycles: it stops before the history goes.
  ~WholeRoad() override { host.reset(); }

  // Starts the simulator (which starts at rest) and keeps the history of its cycles: without noise,
  // or with the loop's own noise drawn from a generator seeded with `seed`.
  void start_simulator(std::optional<unsigned> seed = std::nullopt) {
    host = std::make_unique<test::SimulatorHost>([this, seed](LoopSimulator& sim, test::SimulatorHost& self) {
      sim.period = 20ms;
      if (!seed) sim.loop.noise = 0.0;
      _generator.seed(seed.value_or(0));
      // The noise is drawn once a cycle, on a copy of the loop that is kept only when the cycle is
      // complete: the cycle is recorded after that, with its SP and the PV and CO it made.
      sim.noise_source = [this, &sim, &self](double sigma) {
        self.after_current_work([this, &sim] { _history.push_back({sim.loop.sp, sim.loop.pv, sim.loop.co}); });
        return sigma > 0.0 ? std::normal_distribution<double>(0.0, sigma)(_generator) : 0.0;
      };
    });
  }
  std::vector<Cycle> history() {
    return host->call([this] { return _history; });
  }
  std::size_t cycles() {
    return host->call([this] { return _history.size(); });
  }
  void wait_for_cycles(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (cycles() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_GE(cycles(), count) << "the simulator stopped cycling";
  }
  // Polls once after each of the next `count` cycles, so that the recording holds one sample for
  // each second of the simulated loop; notes the cycle of each sample.
  void record(int count) {
    for (int i = 0; i < count; ++i) {
      wait_for_cycles(cycles() + 1);
      access().poll_opc();
      sampled_cycles.push_back(cycles());
    }
  }
  // The cycle that first read SP `sp` at or after the cycle `from`.
  std::size_t step_cycle(const std::vector<Cycle>& history, std::size_t from, double sp) {
    for (std::size_t k = from; k < history.size(); ++k)
      if (history[k].sp == sp) return k;
    ADD_FAILURE() << "no cycle read SP " << sp;
    return history.size();
  }
  void write_sp(double sp) {
    find<QDoubleSpinBox>("sp_write_spin")->setValue(sp);
    find<QPushButton>("btn_write_sp")->click();
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
  }
  // The node id that the browsed tree shows for its one item named `name`.
  std::string tree_node_id(const char* name) {
    const auto items =
        find<QTreeWidget>("opc_tree")->findItems(QString::fromLatin1(name), Qt::MatchExactly | Qt::MatchRecursive, 0);
    EXPECT_EQ(items.size(), 1) << name;
    return items.empty() ? std::string() : items.front()->text(1).toStdString();
  }

  // Connects to the simulator, assigns PV, SP and CO from the browsed tree and starts polling.
  void connect_and_poll() {
    find<QLineEdit>("url_edit")->setText(QString::fromStdString(host->url()));
    find<QPushButton>("btn_connect")->click();
    ASSERT_TRUE(access().opc().connected());
    find<QPushButton>("btn_browse")->click();
    for (const char* name : {"PV", "SP", "CO"}) double_click(name);
    find<QPushButton>("btn_poll")->click();
    ASSERT_TRUE(access().polling());
  }
  // Records `before` samples, steps SP to `sp` and records `after` more, then stops polling. The
  // fit takes its time step from the first interval; a loaded machine may let a cycle pass between
  // two polls, so the samples keep their values and their span in the loop's seconds, on an even grid.
  void record_step(int before, double sp, int after) {
    record(before);
    write_sp(sp);
    record(after);
    find<QPushButton>("btn_poll")->click();
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
    TransientData& recorded = access().recorded();
    ASSERT_EQ(recorded.time.size(), sampled_cycles.size());
    const double first = static_cast<double>(sampled_cycles.front());
    const double grid = static_cast<double>(sampled_cycles.back() - sampled_cycles.front()) /
                        static_cast<double>(sampled_cycles.size() - 1);
    for (std::size_t i = 0; i < recorded.time.size(); ++i) recorded.time[i] = first + grid * static_cast<double>(i);
  }
  void identify() {
    find<QPushButton>("btn_identify")->click();
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
  }
  // Calculates the settings of the fitted model, keeps the first offer at the default margin and
  // writes it to the simulated controller; gives what was written (Kp, Ti, Td).
  std::array<double, 3> write_first_offer() {
    access().btn_calculate()->click();
    EXPECT_TRUE(access().raw_settings().has_value());
    EXPECT_EQ(access().robust_slider()->value(), 30);
    const std::array<double, 3> offer{access().kp_spin()->value(), access().ti_spin()->value(),
                                      access().td_spin()->value()};
    EXPECT_GT(offer[0], 0.0);
    if (access().raw_settings()) {
      EXPECT_LT(offer[0], access().raw_settings()->Kp);  // the margin weakens the gain
    }

    boxes.question_answers.push_back(true);
    access().btn_apply_pid()->click();
    EXPECT_EQ(boxes.boxes.size(), 2u);
    if (boxes.boxes.size() == 2u) {
      EXPECT_EQ(boxes.boxes.front().kind, "question");
      EXPECT_EQ(boxes.boxes.back().kind, "information") << boxes.boxes.back().text.toStdString();
    }
    boxes.boxes.clear();
    const std::vector<std::string> ids = {tree_node_id("Kp"), tree_node_id("Ti"), tree_node_id("Td")};
    const std::vector<double> written = access().async().run(access().opc().read_multiple(ids));
    EXPECT_EQ(written, std::vector<double>(offer.begin(), offer.end()));
    return offer;
  }

  std::unique_ptr<test::SimulatorHost> host;
  std::vector<std::size_t> sampled_cycles;

 private:
  std::vector<Cycle> _history;  // the simulator's thread's own, as is the generator
  std::mt19937_64 _generator;
};

TEST_F(WholeRoad, WrittenSettingsServeAFollowingStepAtLeastAsWellAsTheDefaultOnes) {
  // The loop runs fifty times faster than in the program, so a transient takes seconds.
  start_simulator();
  // The loop rests at SP 50 %; two steps of a tenth of its range follow.
  ASSERT_EQ(host->call([this] { return host->sim.loop.sp; }), 50.0);
  const double sp1 = 60.0, sp2 = 70.0;
  connect_and_poll();
  record(20);
  EXPECT_EQ(find<QDoubleSpinBox>("sp_write_spin")->value(), 50.0);  // the box offers the loop's SP
  record_step(0, sp1, 300);                                         // under the simulator's own settings
  const TransientData& recorded = access().recorded();

  // The tab's default PV scale, 0..100, is the loop's range.
  EXPECT_EQ(find<QDoubleSpinBox>("pv_min_spin")->value(), 0.0);
  EXPECT_EQ(find<QDoubleSpinBox>("pv_max_spin")->value(), 100.0);
  identify();
  // The first fit takes the whole recording; the second the part from just before the step on, as
  // the tab's guide asks.
  const auto stepped = std::find(recorded.sp.begin(), recorded.sp.end(), sp1) - recorded.sp.begin();
  ASSERT_GE(stepped, 2);
  ASSERT_NE(access().ident_chart()->region(), nullptr);
  access().ident_chart()->region()->set_bounds(recorded.time[stepped - 2], recorded.time.back());
  identify();
  const ProcessModel model = access().model();
  EXPECT_GT(model.K, 0.0);
  EXPECT_FALSE(model.K == 1.0 && model.T1 == 10.0 && model.tau == 1.0) << "the model is still the default one";
  EXPECT_FALSE(model.reverse);

  const auto [kp, ti, td] = write_first_offer();

  // Once the loop rests under the written settings, a following SP step, as fast as the simulator
  // goes; the recorded step answered the simulator's own settings.
  host->call([this] { host->sim.period = 2ms; });
  const std::size_t span = 250;
  wait_for_cycles(cycles() + 1000);
  const std::size_t written_from = cycles();
  write_sp(sp2);
  wait_for_cycles(written_from + span + 2);  // the next cycle reads the new SP
  const std::vector<Cycle> loop = history();
  const std::size_t by_default = step_cycle(loop, 1, sp1);
  const std::size_t by_written = step_cycle(loop, written_from, sp2);
  ASSERT_LE(by_default + span, written_from) << "the first step's answer is not all in the history";

  const StepAnswer default_answer = answer_to_step(loop, by_default, span);
  const StepAnswer written_answer = answer_to_step(loop, by_written, span);
  char figures[256];
  std::snprintf(figures, sizeof figures,
                "Kp %.4f Ti %.2f Td %.3f; written vs default settings: after 60 s %.0f %% vs %.0f %% of the step, "
                "within 5 %% of it after %d s vs %d s, error area %.1f s vs %.1f s",
                kp, ti, td, 100.0 * written_answer.covered_after_60s, 100.0 * default_answer.covered_after_60s,
                written_answer.settling_s, default_answer.settling_s, written_answer.error_area_s,
                default_answer.error_area_s);
  RecordProperty("figures", figures);
  // The error dies away at least as fast, and PV goes about as far in the first minute.
  EXPECT_LE(written_answer.error_area_s, default_answer.error_area_s) << figures;
  EXPECT_GE(written_answer.covered_after_60s, 0.9 * default_answer.covered_after_60s) << figures;
  for (std::size_t k = by_written; k < by_written + span; ++k) {
    EXPECT_GT(loop[k].co, 0.0) << "cycle " << k;
    EXPECT_LT(loop[k].co, 100.0) << "cycle " << k;
  }

  // The recording went to no archive: the window asks before it closes, and the user lets it go.
  boxes.question_answers = {true};
  EXPECT_TRUE(window->close());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Выход");
}

// The same road on the loop with its own noise, which also wanders through its lags, as a new user
// takes it: settle, step SP 50 -> 60 %, record about 200 s, fit the whole recording, write the first
// offer at the default margin, then step SP back. The written settings must hold the loop: CO off
// its limits, and PV's spread about SP over the last minute within a few times the noise.
class NoisyRoad : public WholeRoad, public ::testing::WithParamInterface<unsigned> {};

TEST_P(NoisyRoad, FirstOfferOfTheFitHoldsTheLoop) {
  start_simulator(GetParam());
  const double noise = host->call([this] { return host->sim.loop.noise; });
  ASSERT_GT(noise, 0.0);
  // The loop starts at rest and its noise takes a while to wander through the lags: as a user
  // would, let it settle for five minutes of its own time before recording.
  host->call([this] { host->sim.period = 2ms; });
  wait_for_cycles(300);
  host->call([this] { host->sim.period = 20ms; });
  connect_and_poll();
  record_step(30, 60.0, 200);
  identify();
  const ProcessModel model = access().model();
  const auto [kp, ti, td] = write_first_offer();

  host->call([this] { host->sim.period = 2ms; });
  const std::size_t span = 600;
  const std::size_t from = cycles();
  write_sp(50.0);
  wait_for_cycles(from + span + 2);
  const std::vector<Cycle> loop = history();
  const std::size_t stepped = step_cycle(loop, from, 50.0);
  ASSERT_LE(stepped + span, loop.size());

  double squares = 0.0;
  for (std::size_t k = stepped + span - 60; k < stepped + span; ++k) squares += std::pow(loop[k].pv - 50.0, 2);
  const double spread = std::sqrt(squares / 60.0);
  char figures[256];
  std::snprintf(figures, sizeof figures,
                "seed %u: model K %.3f T %.2f tau %.2f; written Kp %.4f Ti %.2f Td %.3f; PV spread about SP over the "
                "last minute %.2f %% (noise %.2f %%)",
                GetParam(), model.K, model.T1, model.tau, kp, ti, td, spread, noise);
  RecordProperty("figures", figures);
  EXPECT_LT(spread, 4.0 * noise) << figures;
  const auto at_limits = std::count_if(loop.begin() + static_cast<std::ptrdiff_t>(stepped),
                                       loop.begin() + static_cast<std::ptrdiff_t>(stepped + span),
                                       [](const Cycle& cycle) { return cycle.co <= 0.0 || cycle.co >= 100.0; });
  EXPECT_EQ(at_limits, 0) << "cycles with CO at a limit; " << figures;
  boxes.question_answers = {true};  // the unsaved recording may go
  EXPECT_TRUE(window->close());
}

// Seeds whose recordings a search that stops on the staircase of dead times fitted with a dead time
// of 1-2 s, so that the first offer drove the loop between CO's limits.
INSTANTIATE_TEST_SUITE_P(Seeds, NoisyRoad, ::testing::Values(1u, 7u, 10u));

}  // namespace
}  // namespace varnolo

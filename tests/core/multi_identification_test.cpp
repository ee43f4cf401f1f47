/*
 * Tests how fits of several recordings are combined into one model. Each archive is fitted on its
 * own and given a weight, then K, T1 and tau each come from a weighted median, and the direction
 * from the side with more weight. The tests fit the same archives separately and expect exactly
 * equal parameters, because a weighted median returns one of its inputs. Log texts are part of the
 * contract: one line per archive and a closing line when several fits are combined.
 */
#include "app/core/archive.hpp"
#include "app/core/identifier.hpp"

#include "app/core/number_text.hpp"
#include "support/log_capture.hpp"
#include "support/recordings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnolo {
namespace {

using test::LogCapture;

LoadedArchive archive(std::string description, const ProcessModel& process, std::size_t samples) {
  LoadedArchive result;
  result.description = std::move(description);
  result.data = test::open_loop_step(process, samples, 1.0, 30.0, 40.0, 10.0, 100.0);
  return result;
}

// The weight comes in as finished text, so the expected rounding is spelled out in each test
// rather than computed.
std::string archive_line(const LoadedArchive& a, const ProcessModel& fit, const char* weight) {
  return "Archive \"" + a.description + "\" → K=" + fixed_text(fit.K, 4) + ", T1=" + fixed_text(fit.T1, 2) +
         ", tau=" + fixed_text(fit.tau, 2) + ", weight=" + weight;
}

TEST(WeightedMedian, TakesTheFirstValueWhoseRunningWeightReachesOneHalf) {
  struct Case {
    std::vector<double> values;
    std::vector<double> weights;
    double median;
  };
  const Case cases[] = {
      {{4.0, 1.0, 3.0, 2.0}, {0.25, 0.25, 0.25, 0.25}, 2.0},  // the second smallest
      {{1.0, 2.0, 3.0, 4.0}, {0.1, 0.2, 0.1, 0.6}, 4.0},
      {{7.0, 5.0}, {0.5, 0.5}, 5.0},  // never an average: the smaller of two equal weights
      {{9.0}, {1.0}, 9.0},
      {{1.0, 2.0}, {0.2, 0.2}, 2.0},  // a sum that never reaches one half gives the largest
  };
  // Values are sorted together with their weights before adding up. In the second case the running
  // sums are 0.1, 0.3, 0.4 and 1.0, so one half is first reached at 4.
  for (const auto& c : cases) EXPECT_EQ(detail::weighted_median(c.values, c.weights), c.median);
}

TEST(IdentifyMulti, HeaviestArchiveDecidesWhenItCarriesOverHalfTheWeight) {
  // 100 samples over 99 s, 300 over 299 s and 60 over 59 s weigh 46.05, 98.79 and 31.71.
  const std::vector<LoadedArchive> archives = {archive("утро", {.K = 1.0, .T1 = 20.0, .tau = 2.0}, 100),
                                               archive("день", {.K = 2.0, .T1 = 30.0, .tau = 4.0}, 300),
                                               archive("вечер", {.K = 3.0, .T1 = 10.0, .tau = 1.0}, 60)};
  // The middle archive has 98.79 of 176.55, about 56 %. Whatever the order of the values, the
  // running weight cannot reach one half without it, so all three parameters come from its fit.
  std::vector<ProcessModel> fits;
  for (const auto& a : archives) fits.push_back(identify_fopdt(a.data));

  LogCapture capture;
  const ProcessModel result = identify_multi(archives);
  EXPECT_EQ(result, (ProcessModel{.K = fits[1].K, .T1 = fits[1].T1, .T2 = 0.0, .tau = fits[1].tau, .reverse = false}));
  EXPECT_EQ(capture.texts("varnolo.archive"),
            (std::vector<std::string>{
                archive_line(archives[0], fits[0], "46.1"), archive_line(archives[1], fits[1], "98.8"),
                archive_line(archives[2], fits[2], "31.7"),
                "Multi-archive result: K=" + fixed_text(result.K, 4) + ", T1=" + fixed_text(result.T1, 2) +
                    ", tau=" + fixed_text(result.tau, 2) + " (from 3 archives)"}));
}

TEST(IdentifyMulti, EqualWeightsTakeEachParameterFromItsOwnMedian) {
  // The first process acts in reverse; the two direct ones outweigh it.
  const std::vector<LoadedArchive> archives = {archive("a", {.K = -1.0, .T1 = 50.0, .tau = 5.0}, 300),
                                               archive("b", {.K = 2.0, .T1 = 10.0, .tau = 7.0}, 300),
                                               archive("c", {.K = 3.0, .T1 = 30.0, .tau = 2.0}, 300)};
  std::vector<ProcessModel> fits;
  for (const auto& a : archives) fits.push_back(identify_fopdt(a.data));
  // The direction check below means something only if this fit really came out reversed.
  ASSERT_TRUE(fits[0].reverse);

  const ProcessModel result = identify_multi(archives);
  // With a third of the weight each, the second smallest value wins. That is K = 2 from b, T1 = 30
  // from c and tau = 5 from a, so the result mixes three fits.
  EXPECT_NEAR(result.K, 2.0, 1e-3);
  EXPECT_EQ(result.K, fits[1].K);
  EXPECT_EQ(result.T1, fits[2].T1);
  EXPECT_EQ(result.tau, fits[0].tau);
  EXPECT_FALSE(result.reverse);
  EXPECT_EQ(result.object_type, ObjectType::SELF_REGULATING);
}

TEST(IdentifyMulti, DirectionFollowsTheHeavierSideAndScalesApplyToEveryFit) {
  const Scales scales{.pv_min = 0.0, .pv_max = 200.0};
  struct Case {
    std::vector<double> gains;  // of processes recorded with 300, 60 and 60 samples
    bool reverse;
  };
  // The long recording weighs 98.8 and each short one 31.7. In the last case the direct side has
  // 98.8 + 31.7 = 130.5 against 31.7.
  const Case cases[] = {
      {{-2.0, 1.0, 3.0}, true},    // 98.8 against 63.4
      {{2.0, -1.0, -3.0}, false},  // 98.8 against 63.4
      {{1.0, -1.0, 3.0}, false},
  };
  for (const auto& c : cases) {
    const std::vector<LoadedArchive> archives = {archive("a", {.K = c.gains[0], .T1 = 20.0, .tau = 2.0}, 300),
                                                 archive("b", {.K = c.gains[1], .T1 = 30.0, .tau = 4.0}, 60),
                                                 archive("c", {.K = c.gains[2], .T1 = 10.0, .tau = 1.0}, 60)};
    // The long recording holds about 61 % of the weight, so its fit supplies every parameter,
    // whichever direction wins.
    const ProcessModel heaviest = identify_fopdt(archives[0].data, scales);
    const ProcessModel result = identify_multi(archives, scales);
    EXPECT_EQ(result.reverse, c.reverse) << c.gains[0];
    // In percent of the 0..200 scale the gain is half the raw one.
    EXPECT_NEAR(result.K, std::abs(c.gains[0]) / 2.0, 1e-3);
    EXPECT_EQ(result.K, heaviest.K);
    EXPECT_EQ(result.T1, heaviest.T1);
    EXPECT_EQ(result.tau, heaviest.tau);
  }
}

TEST(IdentifyMulti, OneUsableArchiveGivesItsOwnFit) {
  const LoadedArchive reverse = archive("обратный", {.K = -1.5, .T1 = 20.0, .tau = 3.0}, 200);
  const ProcessModel fit = identify_fopdt(reverse.data);
  ASSERT_TRUE(fit.reverse);

  {
    LogCapture capture;
    // A lone archive is returned as its plain fit, direction included, and writes no archive
    // lines.
    EXPECT_EQ(identify_multi(std::vector{reverse}), fit);
    EXPECT_TRUE(capture.texts("varnolo.archive").empty());
  }
  {
    LoadedArchive empty;
    empty.description = "пустой";
    LogCapture capture;
    // The empty archive is skipped with a warning. The one fit left is then returned unchanged, as
    // if it had been passed alone.
    EXPECT_EQ(identify_multi(std::vector{empty, reverse}), fit);
    const auto lines = capture.texts("varnolo.archive");
    ASSERT_EQ(lines.size(), 2u);  // the warning and the one fit, no result line
    EXPECT_EQ(lines[0],
              "Failed to identify archive \"пустой\": Identification needs at least 3 samples, the recording has 0");
    EXPECT_EQ(capture.records().front().level, spdlog::level::warn);
  }
}

// The message of the IdentificationError that combining `archives` raises.
std::string error_of(const std::vector<LoadedArchive>& archives) {
  try {
    identify_multi(archives);
  } catch (const IdentificationError& e) {
    return e.what();
  }
  // Reached when nothing was thrown, so the comparison in the test fails with a readable text.
  // Exceptions of other types are not caught and fail the test themselves.
  return "no error";
}

TEST(IdentifyMulti, ErrorsWhenNothingCanBeCombined) {
  const LoadedArchive empty;
  EXPECT_EQ(error_of({}), "Нет архивов для идентификации");
  // A single archive fails with its fit's own error.
  EXPECT_EQ(error_of({empty}), "Identification needs at least 3 samples, the recording has 0");
  LogCapture capture;
  EXPECT_EQ(error_of({empty, empty}), "Не удалось идентифицировать ни один архив");
  // One line for each archive that failed. The capture starts after the single-archive calls
  // above.
  EXPECT_EQ(capture.texts("varnolo.archive").size(), 2u);
}

}  // namespace
}  // namespace varnolo

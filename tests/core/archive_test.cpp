/*
 * Checks the archive of a recorded transient through real files: the text that save_archive
 * writes, what load_archive makes of it, and the input that each refuses with ArchiveError. A test
 * either saves a TransientData into a TempFolder and looks at the file or the LoadedArchive, or
 * puts hand-made text there with write_text to try input that the writer would not produce. Series
 * are compared through bits and expect_same_series, because NaN and signed zeros defeat a plain
 * ==. The environment variables and the working folder belong to the whole process, so the tests
 * that change them do so through scoped objects.
 */
#include "app/core/archive.hpp"

#include "support/environment_variable.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace varnolo {
namespace {

namespace fs = std::filesystem;
using test::EnvironmentVariable;
using test::LogCapture;
using test::read_text;
using test::TempFolder;
using test::write_text;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Makes `folder` the working folder for the life of the object.
class WorkingFolder {
 public:
  // The old folder is stored by the initialiser, which runs before the body changes folders; the
  // other order would store the new one.
  explicit WorkingFolder(const fs::path& folder) : _old(fs::current_path()) { fs::current_path(folder); }
  // Declare the object after the TempFolder it enters. Locals are destroyed in reverse order, so
  // the process has then left the folder before the destructor of TempFolder runs.
  ~WorkingFolder() { fs::current_path(_old); }

 private:
  fs::path _old;
};

// Turns each double into its 64-bit pattern so that == compares representations. NaN then equals a
// NaN of the same pattern, while 0.0 (all bits clear) and -0.0 (top bit set) differ, which
// comparing doubles would hide.
std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> result;
  for (const double v : values) result.push_back(std::bit_cast<std::uint64_t>(v));
  return result;
}

// Series equal double for double; NaN equals NaN.
void expect_same_series(const TransientData& actual, const TransientData& expected) {
  // EXPECT rather than ASSERT lets one run report each series that differs, not just the first.
  EXPECT_EQ(bits(actual.time), bits(expected.time));
  EXPECT_EQ(bits(actual.pv), bits(expected.pv));
  EXPECT_EQ(bits(actual.sp), bits(expected.sp));
  EXPECT_EQ(bits(actual.co), bits(expected.co));
  EXPECT_EQ(actual.transient_type, expected.transient_type);
}

TEST(Archive, WritesTheFixedTextForm) {
  TempFolder folder;
  // The values sit on both sides of the change of notation: 0.0001 is written out, 1e-05 takes an
  // exponent, and 1e16 becomes 1e+16. The start at 5.0 shows that the duration is 7.5 - 5.0 = 2.5
  // and not the last time.
  const TransientData data{{5.0, 7.5}, {1e-05, 1e16}, {kNaN, kInf}, {-kInf, 0.0001}, TransientType::PULSE_CO};
  const ProcessModel model{.object_type = ObjectType::INTEGRATING, .K = 0.5, .T1 = 12.25, .T2 = 0.0, .tau = 3.0};
  const std::string path = folder.file("котёл.json");
  EXPECT_EQ(save_archive(data, "TIC-101", "Котёл \"№2\"\\x", "tab\there\x01", model, path), path);

  // The time of saving cannot be known beforehand, so it is read back from the file and put into
  // the expected text. That comparison therefore proves nothing about its form, which the pattern
  // at the end checks separately.
  const LoadedArchive loaded = load_archive(path);
  const std::string expected = R"({
  "version": 1,
  "loop_name": "TIC-101",
  "description": "Котёл \"№2\"\\x",
  "conditions": "tab\there\u0001",
  "timestamp": ")" + loaded.timestamp +
                               R"(",
  "transient_type": "pulse_co",
  "points": 2,
  "duration_s": 2.5,
  "data": {
    "time": [
      5.0,
      7.5
    ],
    "pv": [
      1e-05,
      1e+16
    ],
    "sp": [
      NaN,
      Infinity
    ],
    "co": [
      -Infinity,
      0.0001
    ]
  },
  "model": {
    "K": 0.5,
    "T1": 12.25,
    "T2": 0.0,
    "tau": 3.0,
    "object_type": "integrating"
  }
})";
  EXPECT_EQ(read_text(path), expected);
  // The fraction is optional in the pattern because a save that falls on a whole second writes
  // none.
  EXPECT_TRUE(std::regex_match(loaded.timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")))
      << loaded.timestamp;
}

TEST(Archive, EmptySeriesAndNoModel) {
  TempFolder folder;
  const std::string path = folder.file("empty.json");
  save_archive(TransientData{}, "L", "", "", std::nullopt, path);
  const std::string text = read_text(path);
  EXPECT_NE(text.find(R"(  "points": 0,
  "duration_s": 0,
  "data": {
    "time": [],
    "pv": [],
    "sp": [],
    "co": []
  }
})"),
            std::string::npos)
      << text;
  // Without a model the key is left out altogether. Writing null instead would make the file
  // unreadable, as the reader refuses a null model.
  EXPECT_EQ(text.find("model"), std::string::npos);
  const LoadedArchive loaded = load_archive(path);
  EXPECT_EQ(loaded.data, TransientData{});
  EXPECT_FALSE(loaded.model.has_value());
}

TEST(Archive, DurationIsTheSpanOfTheTimes) {
  TempFolder folder;
  struct Case {
    std::vector<double> time;
    std::string line;
  };
  // With fewer than two samples there is no span and the file has the integer 0. Otherwise it is
  // last minus first with a decimal part: 70.0 - 10.0 gives 60.0. The comma after each number
  // keeps a longer number from matching.
  const Case cases[] = {{{3.0}, R"("duration_s": 0,)"},
                        {{5.0, 7.5}, R"("duration_s": 2.5,)"},
                        {{10.0, 30.0, 50.0, 70.0}, R"("duration_s": 60.0,)"}};
  for (const auto& c : cases) {
    // The times serve as all four series, because the writer refuses series of unequal length.
    const TransientData data{c.time, c.time, c.time, c.time};
    const std::string path = save_archive(data, "L", "", "", std::nullopt, folder.file("d.json"));
    EXPECT_NE(read_text(path).find(c.line), std::string::npos) << c.line;
    EXPECT_EQ(load_archive(path).data.time, c.time);  // stored as recorded, not shifted
  }
}

TEST(Archive, RoundTripKeepsEverythingButTheDirection) {
  TempFolder folder;
  // Awkward doubles on purpose: a negative zero, the smallest subnormal 5e-324, a third that has
  // no exact decimal form, and 1e300.
  const TransientData data{
      {0.0, 1.0, 2.0}, {20.5, -0.0, 5e-324}, {21.0, 21.0, 21.0}, {1.0 / 3.0, 1e300, -2.5}, TransientType::STEP_CO_OPEN};
  const ProcessModel model{.K = 1.0 / 7.0, .T1 = 33.3, .T2 = 4.0, .tau = 0.1, .reverse = true};
  const std::string path = folder.file("sub/dir/TIC-101.json");  // missing folders are created
  // The capture must exist before the save whose message it is to hold. Comparing the whole list
  // also fails if the save logs anything more under this name.
  LogCapture capture;
  save_archive(data, "TIC-101", "Пробный скачок", "Нагрузка 80 %", model, path);
  EXPECT_EQ(capture.texts("varnolo.archive"),
            std::vector<std::string>{"Archive saved: " + path + " (3 points, loop=TIC-101)"});

  const LoadedArchive loaded = load_archive(path);
  EXPECT_EQ(loaded.loop_name, "TIC-101");
  EXPECT_EQ(loaded.description, "Пробный скачок");
  EXPECT_EQ(loaded.conditions, "Нагрузка 80 %");
  EXPECT_EQ(loaded.filepath, path);
  expect_same_series(loaded.data, data);
  // The file does not keep the direction, so a model saved with reverse = true comes back with
  // false and the rest unchanged. Code that needs the direction after loading has to get it
  // elsewhere.
  ProcessModel direct = model;
  direct.reverse = false;
  EXPECT_EQ(loaded.model, direct);
  EXPECT_NE(read_text(path).find("Пробный скачок"), std::string::npos);  // the characters, not escapes
}

TEST(Archive, EveryDoubleReadsBackBitForBit) {
  TempFolder folder;
  // The seed is fixed and the standard defines the output of this generator, so each run tests the
  // same numbers and a failure can be repeated.
  std::mt19937_64 random(12345);
  TransientData data;
  while (data.time.size() < 20000) {
    // Random bits, not random values, spread the numbers over all exponents, subnormals included.
    // About one pattern in 2048 has the exponent of infinity and NaN and is dropped; the loop
    // counts accepted numbers, so it still ends with 20000.
    const double v = std::bit_cast<double>(random());
    if (std::isfinite(v)) data.time.push_back(v);
  }
  // The copies are taken before the sort, while all four series are still in random order.
  data.pv = data.sp = data.co = data.time;
  // The times must increase; the other series keep the random order.
  std::sort(data.time.begin(), data.time.end());
  // Sorting alone may leave equal neighbours, and the times must increase strictly. Each one
  // removed shortens the times, so the other series are cut to the same length next.
  data.time.erase(std::unique(data.time.begin(), data.time.end()), data.time.end());
  for (auto* series : {&data.pv, &data.sp, &data.co}) series->resize(data.time.size());
  // NaN and infinity go into the measured series, not the times: a NaN time would make the save
  // fail.
  data.pv.front() = kNaN;
  data.sp.back() = -kInf;
  const std::string path = save_archive(data, "L", "", "", std::nullopt, folder.file("bits.json"));
  expect_same_series(load_archive(path).data, data);
}

TEST(Archive, ReaderFillsWhatTheFileLacksAndIgnoresTheCounts) {
  TempFolder folder;
  const std::string path = folder.file("minimal.json");
  // Shows what the reader tolerates: Windows line ends, another version number, integers in place
  // of decimals, model keys in any order, and a count and duration that contradict the two samples
  // present.
  write_text(path,
             "{\r\n\"version\": 2, \"points\": 99, \"duration_s\": -1,\r\n"
             "\"data\": {\"time\": [1, 2], \"pv\": [3, 4.5], \"sp\": [NaN, -Infinity], \"co\": [0, 0]},\r\n"
             "\"model\": {\"tau\": 2, \"T1\": 10, \"K\": 1.5}}");
  const LoadedArchive loaded = load_archive(path);
  EXPECT_EQ(loaded.loop_name, "");
  EXPECT_EQ(loaded.description, "");
  EXPECT_EQ(loaded.conditions, "");
  EXPECT_EQ(loaded.timestamp, "");
  // With no type in the file the transient counts as STEP_SP.
  expect_same_series(loaded.data, TransientData{{1, 2}, {3, 4.5}, {kNaN, -kInf}, {0, 0}, TransientType::STEP_SP});
  EXPECT_EQ(loaded.model, (ProcessModel{.K = 1.5, .T1 = 10.0, .T2 = 0.0, .tau = 2.0}));
}

// Every number in a file reads as the double nearest to it, however it is written: fixed decimals
// from a spreadsheet or "%.30f", long mantissas, halfway cases, subnormals and magnitudes past the
// smallest double.
TEST(Archive, NumbersReadAsTheNearestDouble) {
  TempFolder folder;
  const std::string path = folder.file("numbers.json");
  // This is 1e-401, far below half of the smallest subnormal, so it rounds to zero. With a minus
  // sign in front the zero must keep the sign.
  const std::string zeros_then_one = "0." + std::string(400, '0') + "1";
  // Some cases lie at a rounding border. 9007199254740993 is 2^53 + 1, halfway between two
  // doubles, and goes to the even one; 1 + 2^-53 goes down to 1.0 likewise, but a single further
  // digit 1 tips it up to the next double. The smallest subnormal is about 4.94e-324 and half of
  // it about 2.47e-324, so 3e-324 rounds up to it and 2e-324 down to zero.
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"0." + std::string(20, '0'), 0.0},
      {"0." + std::string(25, '0'), 0.0},
      {"0." + std::string(30, '0'), 0.0},
      {"0." + std::string(70, '0'), 0.0},
      {"35." + std::string(70, '0'), 35.0},
      {"0." + std::string(30, '0') + "1", 1e-31},
      {"0.1000000000000000000000000000000000000000000000000000000000000000000000000000000001", 0.1},
      {zeros_then_one, 0.0},
      {"-" + zeros_then_one, -0.0},
      {"1" + std::string(300, '0'), 1e300},
      {"-0", -0.0},
      {"-0.0", -0.0},
      {"-0e5", -0.0},
      {"0.35e2", 35.0},
      {"35E-2", 0.35},
      {"1e+308", 1e308},
      {"1e23", 1e23},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775808.0},
      {"9007199254740993", 9007199254740992.0},  // halfway: to the even neighbour
      {"1.00000000000000011102230246251565404236316680908203125", 1.0},
      {"1.00000000000000011102230246251565404236316680908203125000000001", 1.0000000000000002},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1.7976931348623158e308", std::numeric_limits<double>::max()},
      {"2.2250738585072011e-308", 2.225073858507201e-308},
      {"2.2250738585072012e-308", 2.2250738585072014e-308},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"3e-324", std::numeric_limits<double>::denorm_min()},
      {"2e-324", 0.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1e-99999999999", 0.0},
      {"NaN", kNaN},
      {"-Infinity", -kInf},
      {"Infinity", kInf},
      {"-Inf", -kInf},
  };
  for (const auto& c : cases) {
    // The same text goes into a series and into the model gain, so both places where the reader
    // takes numbers are held to the same result.
    write_text(path, R"({"data": {"time": [0], "pv": [)" + c.text + R"(], "sp": [0], "co": [0]}, )" +
                         R"("model": {"K": )" + c.text + R"(, "T1": 1, "tau": 1}})");
    try {
      const LoadedArchive loaded = load_archive(path);
      // The comparison by bits is what tells "-0" read as -0.0 from "-0" read as 0.0.
      EXPECT_EQ(bits(loaded.data.pv), bits({c.value})) << c.text << " read as " << loaded.data.pv.front();
      EXPECT_EQ(bits({loaded.model->K}), bits({c.value})) << c.text << " read as " << loaded.model->K;
    } catch (const ArchiveError& e) {
      // Catching here turns a refused number into a failure of that case alone, and the cases
      // after it still run.
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
}

TEST(Archive, ReaderRejectsWhatIsNotAnArchive) {
  TempFolder folder;
  // A valid member of one sample. Cases built around it have a single fault, so the error can come
  // from nothing else.
  const std::string series = R"("data": {"time": [1], "pv": [1], "sp": [1], "co": [1]})";
  struct Case {
    const char* name;
    std::string content;
    // A part of the expected error text. The byte positions in it count from 0 and point at the
    // first character of the number, sign included: in the 1e400 case the brace, the 54 characters
    // of the valid series and 17 more come first, giving 72.
    const char* message;
  };
  // The last two cases belong together. Real nesting past 32 levels is refused, here with 100000
  // brackets, while 100 brackets inside a text do not count, even with an escaped quote after
  // them: that file gets as far as the complaint about "data".
  const Case cases[] = {
      {"not JSON", "{\"data\": ", "not JSON"},
      {"trailing text", "{" + series + "} x", "not JSON"},
      {"byte-order mark", "\xEF\xBB\xBF{" + series + "}", "byte-order mark"},
      {"not UTF-8", "{\"loop_name\": \"\xC3\x28\", " + series + "}", "not JSON"},
      {"array", "[1, 2]", "not a JSON object"},
      {"no data", R"({"loop_name": "x"})", "\"data\" is missing"},
      {"no co", R"({"data": {"time": [1], "pv": [1], "sp": [1]}})", "\"data.co\" is missing"},
      {"series not an array", R"({"data": {"time": 1, "pv": [1], "sp": [1], "co": [1]}})",
       "\"data.time\" is not an array"},
      {"text in a series", R"({"data": {"time": [1], "pv": ["1"], "sp": [1], "co": [1]}})",
       "\"data.pv\" element 0 is not a number"},
      {"null in a series", R"({"data": {"time": [1, null], "pv": [1, 2], "sp": [1, 2], "co": [1, 2]}})",
       "element 1 is not a number"},
      {"boolean in a series", R"({"data": {"time": [1], "pv": [1], "sp": [true], "co": [1]}})",
       "\"data.sp\" element 0"},
      {"unequal series", R"({"data": {"time": [1, 2], "pv": [1, 2], "sp": [1, 2], "co": [1]}})",
       "series differ in length (time 2, pv 2, sp 2, co 1)"},
      {"null model", "{" + series + ", \"model\": null}", "\"model\" is not an object"},
      {"model without K", "{" + series + R"(, "model": {"T1": 1, "tau": 1}})", "\"model.K\" is missing"},
      {"model gain a text", "{" + series + R"(, "model": {"K": "1", "T1": 1, "tau": 1}})",
       "\"model.K\" is not a number"},
      {"unknown transient type", "{" + series + R"(, "transient_type": "ramp"})",
       "'ramp' is not a valid TransientType"},
      {"null transient type", "{" + series + R"(, "transient_type": null})", "is not a valid TransientType"},
      {"unknown object type", "{" + series + R"(, "model": {"K": 1, "T1": 1, "tau": 1, "object_type": "x"}})",
       "is not a valid ObjectType"},
      {"name a number", "{" + series + R"(, "loop_name": 5})", "\"loop_name\" is not a text"},
      {"too large for a double", "{" + series + R"(, "model": {"K": 1e400, "T1": 1, "tau": 1}})",
       "Number too big to be stored in double. at byte 72"},
      {"just past the largest double", R"({"data": {"time": [1], "pv": [1.8e308], "sp": [1], "co": [1]}})",
       "Number too big to be stored in double. at byte 30"},
      {"past the largest double with its digits before the point",
       R"({"data": {"time": [1], "pv": [1], "sp": [-1000e306], "co": [1]}})",
       "Number too big to be stored in double. at byte 41"},
      {"a zero with a large exponent", R"({"data": {"time": [0.0e400], "pv": [1], "sp": [1], "co": [1]}})",
       "Number too big to be stored in double"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), "nested more than 32 levels"},
      {"brackets in a text", "{\"loop_name\": \"" + std::string(100, '[') + "\\\"\", \"data\": 1}",
       "\"data\" is not an object"},
  };
  for (const auto& c : cases) {
    const std::string path = folder.file("bad.json");
    write_text(path, c.content);
    try {
      load_archive(path);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ArchiveError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
      // Whatever the cause, the message must also name the file.
      EXPECT_NE(message.find(path), std::string::npos) << c.name << ": " << message;
    }
  }
  EXPECT_THROW(load_archive(folder.file("missing.json")), ArchiveError);
}

TEST(Archive, FailedSaveLeavesTheOldFile) {
  TempFolder folder;
  const std::string path = folder.file("kept.json");
  const TransientData data{{0.0}, {1.0}, {2.0}, {3.0}};
  save_archive(data, "first", "", "", std::nullopt, path);
  // The exact text is kept, so even a partial rewrite by the failing save would show.
  const std::string before = read_text(path);

  // A text that is not UTF-8 cannot be written as a readable archive.
  EXPECT_THROW(save_archive(data, "second", "\xFF", "", std::nullopt, path), ArchiveError);
  EXPECT_EQ(read_text(path), before);

  // A folder in the place of the file: the complete temporary file cannot replace it.
  fs::create_directory(folder.path() / "taken.json");
  EXPECT_THROW(save_archive(data, "third", "", "", std::nullopt, folder.file("taken.json")), ArchiveError);

  // A file in the way of the folder to be made.
  EXPECT_THROW(save_archive(data, "fourth", "", "", std::nullopt, folder.file("kept.json/inner.json")), ArchiveError);
  // An empty path given explicitly is an error; the default name is used when the argument is left
  // out.
  EXPECT_THROW(save_archive(data, "fifth", "", "", std::nullopt, std::string()), ArchiveError);

  // A successful save replaces the file, and no temporary file stays behind.
  save_archive(data, "sixth", "", "", std::nullopt, path);
  EXPECT_EQ(load_archive(path).loop_name, "sixth");
  // A temporary file left by any of the saves above would appear as an extra name. The names are
  // sorted because a directory iterator gives them in no fixed order.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept.json", "taken.json"}));
}

TEST(Archive, BareFileNameGoesToTheWorkingFolder) {
  TempFolder folder;
  const WorkingFolder working(folder.path());
  // The path comes back as it was given, still relative. Loading through the full path then proves
  // where the file went.
  EXPECT_EQ(save_archive(TransientData{{0.0}, {1.0}, {2.0}, {3.0}}, "L", "", "", std::nullopt, "bare.json"),
            "bare.json");
  EXPECT_EQ(load_archive((folder.path() / "bare.json").string()).loop_name, "L");
}

TEST(Archive, DefaultFolderAndFileName) {
  TempFolder folder;
  const std::string appdata = (folder.path() / "roaming").string();
  {
    const EnvironmentVariable set("APPDATA", appdata.c_str());
    EXPECT_EQ(detail::default_archive_dir(), appdata + "/Varnolo/archives");
    // Asking for the folder also creates it, so callers can write there at once.
    EXPECT_TRUE(fs::is_directory(appdata + "/Varnolo/archives"));

    // The dot, the slash and the backslash each become an underscore, giving T_I_C_1. A slash left
    // in place would make a subfolder of the loop name.
    const std::string path = save_archive(TransientData{}, "T.I/C\\1");
    // The folder path becomes part of a pattern, so its special characters are escaped first: in
    // the replacement, $& stands for the matched character, and "." becomes "\.".
    EXPECT_TRUE(
        std::regex_match(path, std::regex(std::regex_replace(appdata, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                          R"(/Varnolo/archives/T_I_C_1_\d{8}_\d{6}\.json)")))
        << path;
    EXPECT_TRUE(fs::exists(path));
    // An empty loop name is accepted; the file name then starts with the underscore before the
    // date.
    const std::string unnamed = save_archive(TransientData{}, "");
    EXPECT_TRUE(std::regex_match(fs::path(unnamed).filename().string(), std::regex(R"(_\d{8}_\d{6}\.json)")))
        << unnamed;
  }
  {
    // An empty APPDATA makes the folder relative to the working folder.
    const EnvironmentVariable empty("APPDATA", "");
    // The folder has to be entered before the call below, which creates the relative path wherever
    // the process stands at that moment.
    const WorkingFolder working(folder.path());
    EXPECT_EQ(detail::default_archive_dir(), "Varnolo/archives");
    EXPECT_TRUE(fs::is_directory(folder.path() / "Varnolo" / "archives"));
  }
  {
    // An absent APPDATA is not the same as an empty one: here the folder goes under HOME.
    const EnvironmentVariable unset("APPDATA", nullptr);
    const std::string home = (folder.path() / "home").string();
    const EnvironmentVariable set_home("HOME", home.c_str());
    EXPECT_EQ(detail::default_archive_dir(), home + "/Varnolo/archives");
  }
}

// Saves within one second share the time text of the default name: each goes to a file of its own,
// and no file that is there already is replaced.
TEST(Archive, DefaultNamedSaveNeverReplacesAFile) {
  TempFolder folder;
  const std::string appdata = (folder.path() / "roaming").string();
  const EnvironmentVariable set("APPDATA", appdata.c_str());
  // The call creates the folder too, which the files written below need.
  const fs::path archives = fs::path(detail::default_archive_dir());
  // Files of the names that this second and the next give, made by someone else.
  const std::time_t now = std::time(nullptr);
  std::vector<fs::path> others;
  // The clock may pass to the next second before the first save, so both possible names are
  // occupied.
  for (const std::time_t second : {now, now + 1}) {
    std::tm local{};
    // The default name carries local time; names built from UTC would miss the collision in other
    // time zones.
    localtime_r(&second, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    others.push_back(archives / (std::string("L_") + text + ".json"));
    write_text(others.back(), "not mine");
  }

  std::vector<std::string> paths;
  for (const double value : {1.0, 2.0, 3.0})
    paths.push_back(save_archive(TransientData{{0.0}, {value}, {0.0}, {0.0}}, "L"));
  for (const fs::path& other : others) EXPECT_EQ(read_text(other), "not mine") << other;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The optional number before the extension is what sets a save apart when its plain name is
    // taken.
    EXPECT_TRUE(std::regex_match(fs::path(paths[i]).filename().string(), std::regex(R"(L_\d{8}_\d{6}(_\d+)?\.json)")))
        << paths[i];
    // The paths are still in the order of saving, so file i must hold 1.0 + i. This check has to
    // come before the sort below.
    EXPECT_EQ(load_archive(paths[i]).data.pv, std::vector<double>{1.0 + i}) << paths[i];
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
}

// The writer refuses what the reader would refuse, with the same words, and writes nothing: series of
// unequal length, and times that do not increase (a file edited by hand or written out of order).
TEST(Archive, SeriesThatFormNoTransientAreNeitherWrittenNorRead) {
  TempFolder folder;
  const std::string path = folder.file("uneven.json");
  // Samples count from 0: in 0, 1, 3, 2 the first time not above the one before it is sample 3, at
  // 2.0 after 3.0. Equal times fail as well, and so does NaN, which is not greater than any
  // number.
  const struct {
    TransientData data;
    const char* series;  // the "data" member of a file holding `data`
    const char* cause;
  } cases[] = {
      {{{0.0, 1.0}, {1.0}, {2.0, 2.0}, {3.0, 3.0}},
       R"("time": [0.0, 1.0], "pv": [1.0], "sp": [2.0, 2.0], "co": [3.0, 3.0])",
       "the series differ in length (time 2, pv 1, sp 2, co 2)"},
      {{{0.0}, {1.0}, {2.0}, {3.0, 4.0}}, R"("time": [0.0], "pv": [1.0], "sp": [2.0], "co": [3.0, 4.0])",
       "the series differ in length (time 1, pv 1, sp 1, co 2)"},
      {{{}, {1.0}, {}, {}}, R"("time": [], "pv": [1.0], "sp": [], "co": [])",
       "the series differ in length (time 0, pv 1, sp 0, co 0)"},
      {{{0.0, 1.0, 3.0, 2.0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
       R"("time": [0, 1, 3, 2], "pv": [1, 1, 1, 1], "sp": [1, 1, 1, 1], "co": [1, 1, 1, 1])",
       "the times do not increase: sample 3 at 2.0 s follows 3.0 s"},
      {{{10.0, 10.0}, {1, 1}, {1, 1}, {1, 1}}, R"("time": [10, 10], "pv": [1, 1], "sp": [1, 1], "co": [1, 1])",
       "the times do not increase: sample 1 at 10.0 s follows 10.0 s"},
      {{{0.0, kNaN, 2.0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
       R"("time": [0, NaN, 2], "pv": [1, 1, 1], "sp": [1, 1, 1], "co": [1, 1, 1])",
       "the times do not increase: sample 1 at nan s follows 0.0 s"},
  };
  for (const auto& c : cases) {
    try {
      save_archive(c.data, "L", "", "", std::nullopt, path);
      ADD_FAILURE() << c.cause << ": written";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write archive '" + path + "': " + c.cause);
    }
    // The refusal must come before anything is left under the final name.
    EXPECT_FALSE(fs::exists(path)) << c.cause;

    // The file is written by hand, since the writer has just refused the same data.
    write_text(path, std::string(R"({"data": {)") + c.series + "}}");
    try {
      load_archive(path);
      ADD_FAILURE() << c.cause << ": read";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot read archive '" + path + "': " + c.cause);
    }
    // Without this the next case would find the file and fail its check that the save wrote
    // nothing.
    fs::remove(path);
  }
}

TEST(Archive, TimestampLeavesOutZeroMicroseconds) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 31;
  local.tm_hour = 15;
  local.tm_min = 45;
  local.tm_sec = 2;
  // A negative value lets mktime work out whether daylight saving time applies at that date.
  local.tm_isdst = -1;
  // mktime reads the fields as local time and the timestamp is written in local time, so the
  // expected text is the same in any time zone. The moment is a whole second, hence no fraction.
  const auto moment = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(detail::archive_timestamp(moment), "2024-01-31T15:45:02");
  EXPECT_EQ(detail::archive_timestamp(moment + std::chrono::microseconds(123456)), "2024-01-31T15:45:02.123456");
  // The fraction is padded to six digits: 7 microseconds give .000007, where an unpadded .7 would
  // mean 700000.
  EXPECT_EQ(detail::archive_timestamp(moment + std::chrono::microseconds(7)), "2024-01-31T15:45:02.000007");
}

}  // namespace
}  // namespace varnolo

/*
 * Drives the archive buttons of a MainWindow and checks what reaches the user, the log and the
 * disk: saving recorded samples, loading files into the list, and fitting one model to several
 * archives. A test puts a recording or files in place, queues answers for the fake dialogs, clicks
 * a button and then reads the message boxes, labels, log lines and loaded archives. Queued answers
 * are used up in order, so they must be set before the click that needs them. The model after a
 * fit is compared with a direct call of identify_multi on the same archives and scales.
 */
#include "app/window/main_window.hpp"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/archive.hpp"
#include "app/core/number_text.hpp"
#include "app/window/chart_widget.hpp"
#include "support/log_capture.hpp"
#include "support/recordings.hpp"
#include "support/temp_folder.hpp"
#include "window/fake_dialogs.hpp"
#include "window/main_window_access.hpp"

namespace varnolo {
namespace {

using test::FakeDialogs;
using test::LogCapture;
using test::TempFolder;

struct ArchiveActions : ::testing::Test {
  // The window's fake dialogs work on this log, which the tests fill with answers and read back,
  // so it has to outlive the window. Members are destroyed in reverse order: the folder first,
  // then access and the window, and the log last. For the same reason access, built from window,
  // must stay declared after it.
  FakeDialogs::Log dialogs;
  MainWindow window;
  MainWindowAccess access{window};
  TempFolder folder;

  // Installed before the test body runs, so a click gets its answer from the log instead of
  // waiting for a person. The window owns the fake; the test reaches it only through dialogs.
  ArchiveActions() { window.set_dialogs(std::make_unique<FakeDialogs>(dialogs)); }

  // Widgets are found by object name. findChild gives null for a name that no child of that type
  // has, so renaming a widget in the window crashes the test here. A disabled button ignores
  // click(), which then shows up as a missing effect in the checks that follow.
  void click(const char* name) { window.findChild<QPushButton*>(QString::fromLatin1(name))->click(); }
  QString text(const char* name) { return window.findChild<QLabel*>(QString::fromLatin1(name))->text(); }
  // The texts as the user sees them, in list order, so a test can check the order of loading along
  // with the wording.
  QStringList rows() {
    QStringList result;
    auto* list = window.findChild<QListWidget*>("archive_list");
    for (int i = 0; i < list->count(); ++i) result << list->item(i)->text();
    return result;
  }
  QString path(const std::string& name) { return QString::fromStdString(folder.file(name)); }
  std::vector<std::string> errors(const LogCapture& capture) {
    std::vector<std::string> found;
    // Other loggers and lower levels are left out, so a count of errors is not upset by the
    // information lines that the same action writes.
    for (const auto& record : capture.records())
      if (record.logger == "varnolo.ui" && record.level == spdlog::level::err) found.push_back(record.text);
    return found;
  }
};

TEST_F(ArchiveActions, SaveThenLoadGivesTheSameSamples) {
  // Starting at 3.0 s rather than at zero makes the comparison below notice a save that shifts the
  // times. The 60 samples lie at 3, 4, ... 62 s, hence the duration of 59 s in the box: one less
  // than the count.
  TransientData recording = test::closed_loop_step({.process = {.K = 1.5, .T1 = 30.0, .tau = 4.0}}, 60, 1.0, 3.0);
  // closed_loop_step marks its result as STEP_SP; another type is set here so that the one in the
  // file has to come from the recording itself.
  recording.transient_type = TransientType::PULSE_SP;
  access.recorded() = recording;
  access.config().pv_tag = "ns=2;s=TIC101.PV";
  access.model() = {.K = 2.0, .T1 = 12.0, .tau = 3.0};
  // The first answer goes to the question for the description, the second to the one for the
  // conditions. Both are Cyrillic, so the round trip also covers text outside ASCII, and the
  // description returns as the start of the list row.
  dialogs.text_answers = {QString("утро"), QString("нагрузка 80%")};
  dialogs.save_answers = {path("tic.json")};
  click("btn_save_archive");

  // The proposal is the PV tag without its .PV ending, plus .json. The file is still written under
  // the name that the dialog answered, tic.json.
  EXPECT_EQ(dialogs.save_proposals, std::vector<QString>{"ns=2;s=TIC101.json"});
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].title, "Готово");
  EXPECT_EQ(dialogs.boxes[0].text, "Архив сохранён:\n" + path("tic.json") + "\n\nТочек: 60, Длительность: 59 сек");
  EXPECT_EQ(text("status_label"), "Архив сохранён: tic.json");

  dialogs.open_answers = {{path("tic.json")}};
  click("btn_load_archives");
  ASSERT_EQ(access.loaded_archives().size(), 1u);
  const LoadedArchive& loaded = access.loaded_archives()[0];
  EXPECT_EQ(loaded.data, recording);
  EXPECT_EQ(loaded.loop_name, "ns=2;s=TIC101");
  EXPECT_EQ(loaded.description, "утро");
  EXPECT_EQ(loaded.conditions, "нагрузка 80%");
  ASSERT_TRUE(loaded.model.has_value());
  EXPECT_EQ(rows(), QStringList{"утро (60 точек) K=2.000 T=12.0 τ=3.0"});
  EXPECT_EQ(text("status_label"), "Загружено архивов: 1");
}

// Each case saves once and checks two results of the same tag: the loop name stored in the file
// and the file name offered to the user. A final .PV is dropped in either case of letters, and so
// is &value, but just one ending goes: Loop1.SP.PV keeps its .SP. An ending such as .OP stays. A
// tag that is nothing but .PV leaves an empty name, while an empty tag becomes unknown.
TEST_F(ArchiveActions, LoopNameAndProposedFileName) {
  struct Case {
    std::string pv_tag;
    std::string loop_name;
    QString proposal;
  };
  const Case cases[] = {
      {"ns=2;s=Loop1.pv", "ns=2;s=Loop1", "ns=2;s=Loop1.json"},
      {"Loop1.SP.PV", "Loop1.SP", "Loop1.SP.json"},
      {"Loop1&value", "Loop1", "Loop1.json"},
      {"Loop1.OP", "Loop1.OP", "Loop1.OP.json"},
      {".PV", "", ".json"},
      {"", "unknown", "unknown.json"},
      // The stored name stays whole; the proposed file name holds no folder, drive or wildcard.
      {"ns=3;s=Area/C:\\TIC*101?.PV", "ns=3;s=Area/C:\\TIC*101?", "ns=3;s=Area_C__TIC_101_.json"},
  };
  access.recorded() = test::closed_loop_step({}, 20, 1.0);
  int i = 0;
  for (const auto& c : cases) {
    access.config().pv_tag = c.pv_tag;
    // The answer differs from the proposal and from the earlier files, so each case reads back its
    // own file and cannot pass on one left by the case before.
    const QString file = path("loop" + std::to_string(i++) + ".json");
    dialogs.save_answers = {file};
    // Proposals pile up in the log from save to save; without this the comparison with a single
    // entry would fail from the second case on.
    dialogs.save_proposals.clear();
    click("btn_save_archive");
    EXPECT_EQ(dialogs.save_proposals, std::vector<QString>{c.proposal}) << c.pv_tag;
    const LoadedArchive saved = load_archive(file.toStdString());
    EXPECT_EQ(saved.loop_name, c.loop_name);
    EXPECT_EQ(saved.description, c.loop_name);  // the description offered, accepted as it was
    EXPECT_FALSE(saved.model.has_value());      // the window's default model, gain 1.0
  }
}

TEST_F(ArchiveActions, SaveRefusalsAndCancels) {
  // Nine samples are one too few. The same click with 20 samples, further down, gets as far as the
  // question for a description.
  access.recorded() = test::closed_loop_step({}, 9, 1.0);
  click("btn_save_archive");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Нет записанных данных для сохранения.");

  access.recorded() = test::closed_loop_step({}, 20, 1.0);
  dialogs.text_answers = {std::nullopt};  // description cancelled: no save dialog
  click("btn_save_archive");
  EXPECT_TRUE(dialogs.save_proposals.empty());

  dialogs.text_answers = {QString("d"), std::nullopt};  // conditions cancelled: saved without them
  dialogs.save_answers = {path("a.json")};
  click("btn_save_archive");
  EXPECT_EQ(load_archive(path("a.json").toStdString()).conditions, "");

  // The queued answers are used up by now: the texts are accepted as offered and the save dialog
  // counts as cancelled. The folder therefore still holds a.json alone, and the two boxes are the
  // refusal at the top and the report of the one save that went through.
  click("btn_save_archive");  // the save dialog cancelled: nothing written anywhere
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  EXPECT_EQ(dialogs.boxes.size(), 2u);
}

// 1000 s of a noisy loop (samples at 0.5, 1.5, ... 999.5 s), saved part by part from the selection
// on the identification chart; after each save a new start of polling asks while 10 or more samples
// were written by no save, giving their count and the seconds that their runs span.
TEST_F(ArchiveActions, OnlyTheSavedSelectionCountsAsSaved) {
  // The start at 0.5 s keeps every sample off the whole-second bounds used below, so no case
  // depends on whether a bound is inclusive. A selection of 895..1000, for instance, takes 895.5
  // to 999.5 s: 105 samples over 104 s.
  access.recorded() =
      test::closed_loop_step({.process = {.K = 1.5, .T1 = 30.0, .tau = 4.0}, .noise = 0.2}, 1000, 1.0, 0.5);
  access.config().pv_tag = "TIC101.PV";
  click("btn_identify");
  ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
  // The selector exists once the identification has a recording to show. The loop moves it through
  // this pointer, so the test must stop here if it is null.
  ASSERT_NE(access.ident_chart()->region(), nullptr);
  for (const char* name : {"pv_tag_edit", "sp_tag_edit", "co_tag_edit"})
    window.findChild<QLineEdit*>(name)->setText("TIC101.PV");

  struct Case {
    double from, to;      // the selection
    const char* saved;    // the information box's count and duration
    const char* unsaved;  // the question's count and span; none: no question
  };
  // The cases build on each other, as the marks of what was saved add up. After the first two,
  // 100.5..894.5 s is unsaved: 795 samples over 794 s. The third leaves runs of 300 and 295
  // samples, whose spans of 299 s and 294 s add up to 593 s. The fourth overlaps the third and
  // leaves 885.5..894.5 s, ten samples, just enough for a question. The fifth takes one more, and
  // nine do not ask. It has to be last, because polling then starts and empties the recording.
  const Case cases[] = {
      {895.0, 1000.0, "Точек: 105, Длительность: 104 сек", "895 точек, 894 с"},
      {0.0, 100.0, "Точек: 100, Длительность: 99 сек", "795 точек, 794 с"},
      // Two unsaved runs, 100.5..399.5 and 600.5..894.5: the saved part between them is no span.
      {400.0, 600.0, "Точек: 200, Длительность: 199 сек", "595 точек, 593 с"},
      {100.0, 885.0, "Точек: 785, Длительность: 784 сек", "10 точек, 9 с"},
      {100.0, 886.0, "Точек: 786, Длительность: 785 сек", nullptr},
  };
  int i = 0;
  for (const Case& c : cases) {
    // The last case has a null pointer here, which cannot be used as text.
    SCOPED_TRACE(c.unsaved ? c.unsaved : "nine unsaved");
    dialogs.boxes.clear();
    access.ident_chart()->region()->set_bounds(c.from, c.to);
    const QString file = path("part" + std::to_string(i++) + ".json");
    dialogs.save_answers = {file};
    click("btn_save_archive");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Архив сохранён:\n" + file + "\n\n" + c.saved);

    // Drops the box that reported the save, so that what is counted next can come only from the
    // attempt to start polling.
    dialogs.boxes.clear();
    access.toggle_polling();  // answered "Нет" when asked
    if (c.unsaved) {
      ASSERT_EQ(dialogs.boxes.size(), 1u);
      EXPECT_EQ(dialogs.boxes[0].title, "Новая запись");
      EXPECT_EQ(dialogs.boxes[0].text,
                QString("Начать новую запись? Текущая запись (") + c.unsaved + ") не сохранена и будет заменена.");
      // The refusal must leave both the recording and the marks of its saved parts in place, or
      // the next case would count from the beginning again.
      EXPECT_FALSE(access.polling());
      EXPECT_EQ(access.recorded().time.size(), 1000u);
    } else {
      EXPECT_TRUE(dialogs.boxes.empty());
      EXPECT_TRUE(access.polling());
      EXPECT_TRUE(access.recorded().time.empty());
    }
  }
}

TEST_F(ArchiveActions, FailedSaveIsReported) {
  // An ordinary file stands where the save path needs a folder, so file/a.json cannot be created,
  // whatever rights the user running the test has.
  test::write_text(folder.path() / "file", "in the way");
  access.recorded() = test::closed_loop_step({}, 20, 1.0);
  dialogs.save_answers = {path("file") + "/a.json"};
  LogCapture capture;
  click("btn_save_archive");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].kind, "warning");
  EXPECT_TRUE(dialogs.boxes[0].text.startsWith("Не удалось сохранить: ")) << dialogs.boxes[0].text.toStdString();
  ASSERT_EQ(errors(capture).size(), 1u);
  EXPECT_TRUE(errors(capture)[0].starts_with("Archive save failed: "));
  // The status line keeps its text from before the click; a failed save must not announce itself
  // there as done.
  EXPECT_EQ(text("status_label"), "Не подключено");
}

// Closed-loop SP steps of processes with these gains (a negative one acts in reverse), stored as
// archives; each `samples` long.
std::vector<QString> store_archives(const TempFolder& folder, const std::vector<double>& gains,
                                    const std::vector<std::size_t>& samples) {
  // The controller gain takes the sign of the process gain, so their product stays positive, as in
  // -1.5 times -1.0, and the feedback corrects the error instead of driving it away. T1 grows by 5
  // s per archive: 20, 25, 30. No model is stored, so the list rows end after the point count. The
  // samples list needs an entry for each gain, and the names archive0.json, archive1.json and so
  // on are the same in every call, so one call per folder.
  std::vector<QString> paths;
  for (std::size_t i = 0; i < gains.size(); ++i) {
    const TransientData data = test::closed_loop_step(
        {.process = {.K = gains[i], .T1 = 20.0 + 5.0 * i, .tau = 3.0}, .kp = gains[i] > 0 ? 1.0 : -1.0}, samples[i],
        1.0);
    const std::string file = folder.file("archive" + std::to_string(i) + ".json");
    save_archive(data, "TIC101", "запись " + std::to_string(i), "", std::nullopt, file);
    paths.push_back(QString::fromStdString(file));
  }
  return paths;
}

TEST_F(ArchiveActions, ThreeArchivesGiveOneModelOnTheTabScale) {
  const auto paths = store_archives(folder, {-1.5, -1.2, 2.0}, {300, 200, 60});
  // Each inner list answers one open dialog: two files for the first click, one for the second.
  // The rows then show that a second load adds to the list and does not replace it.
  dialogs.open_answers = {{paths[0], paths[1]}, {paths[2]}};
  click("btn_load_archives");
  click("btn_load_archives");
  EXPECT_EQ(rows(), (QStringList{"запись 0 (300 точек)", "запись 1 (200 точек)", "запись 2 (60 точек)"}));
  EXPECT_EQ(text("status_label"), "Загружено архивов: 3");

  // Doubles the PV span from 100 to 200, so a gain of 1.5 in raw units becomes 1.5 * 100 / 200 =
  // 0.75 in percent. It is set before the fit, which takes the scales of that moment.
  window.findChild<QDoubleSpinBox*>("pv_max_spin")->setValue(200.0);
  LogCapture capture;
  click("btn_multi_archive");

  // Compares the window with the fit function it should be using; the two checks after it then
  // hold the fit itself to known figures. Direction is carried by the reverse flag, so K is
  // positive although two of the stored processes have negative gains.
  const ProcessModel expected = identify_multi(access.loaded_archives(), access.current_scales());
  EXPECT_EQ(access.model(), expected);
  EXPECT_TRUE(expected.reverse);       // the two reverse archives outweigh the direct one
  EXPECT_NEAR(expected.K, 0.75, 0.1);  // about 1.5 in percent of a 0..200 scale
  const std::string line = "Multi-archive model: K=" + fixed_text(expected.K, 6) +
                           ", T1=" + fixed_text(expected.T1, 2) + ", tau=" + fixed_text(expected.tau, 2) +
                           " (from 3 archives)";
  EXPECT_EQ(capture.texts("varnolo.ui"), std::vector<std::string>{line});
  EXPECT_EQ(text("model_type_label"), "FOPDT (мультиархив, 3 записей)");
  EXPECT_EQ(text("model_direction_label"), "<b>Reverse</b> (PV↑ → CO↓), SUPCON: SWPN = ON");
  // The box holds four decimals, so the expected gain is rounded the same way before an exact
  // comparison.
  EXPECT_EQ(window.findChild<QDoubleSpinBox*>("ko_spin")->value(), std::round(expected.K * 1e4) / 1e4);
  EXPECT_EQ(window.findChild<QTabWidget*>("tabs")->currentIndex(), 2);
  EXPECT_EQ(text("status_label"),
            QString::fromStdString("Мультиархив (3): Ko=" + fixed_text(expected.K, 4) +
                                   ", To=" + fixed_text(expected.T1, 2) + ", τ=" + fixed_text(expected.tau, 2)));
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ArchiveActions, BadArchivesAreReportedAndTheOthersStillLoad) {
  const auto good = store_archives(folder, {1.5, 2.0}, {50, 40});
  test::write_text(folder.path() / "broken.json", "{\"data\": [1, 2");
  test::write_text(
      folder.path() / "unequal.json",
      R"({"description": "x", "data": {"time": [0, 1, 2], "pv": [1, 2], "sp": [0, 0, 0], "co": [5, 5, 5]}})");
  // Written out of order, or edited by hand: a recording whose times go back is no transient.
  test::write_text(
      folder.path() / "out_of_order.json",
      R"({"description": "y", "data": {"time": [0, 2, 1], "pv": [1, 2, 3], "sp": [0, 0, 0], "co": [5, 5, 5]}})");
  // The readable files stand first and last with the three bad ones between them, so the final
  // archive appears only if loading goes on after each failure.
  dialogs.open_answers = {{good[0], path("broken.json"), path("unequal.json"), path("out_of_order.json"), good[1]}};
  LogCapture capture;
  click("btn_load_archives");

  EXPECT_EQ(rows(), (QStringList{"запись 0 (50 точек)", "запись 1 (40 точек)"}));
  EXPECT_EQ(access.loaded_archives().size(), 2u);
  EXPECT_EQ(text("status_label"), "Загружено архивов: 2");
  // One box per bad file, in the order of the selection; the loop below relies on that order to
  // pair each box with its file.
  ASSERT_EQ(dialogs.boxes.size(), 3u);
  for (const auto& [box, name] : {std::pair{dialogs.boxes[0], "broken.json"}, {dialogs.boxes[1], "unequal.json"},
                                  {dialogs.boxes[2], "out_of_order.json"}}) {
    EXPECT_EQ(box.title, "Ошибка");
    EXPECT_TRUE(box.text.startsWith("Не удалось загрузить " + path(name) + ":\n")) << box.text.toStdString();
  }
  EXPECT_TRUE(dialogs.boxes[1].text.contains("differ in length"));
  // Samples are counted from zero: in the times 0, 2, 1 it is the one with index 2 that falls
  // back, from 2.0 s to 1.0 s.
  EXPECT_TRUE(dialogs.boxes[2].text.endsWith("the times do not increase: sample 2 at 1.0 s follows 2.0 s"))
      << dialogs.boxes[2].text.toStdString();
  EXPECT_EQ(errors(capture).size(), 3u);
}

TEST_F(ArchiveActions, MultiArchiveGuardsAndClearing) {
  // Nothing is loaded yet, so the click must end in a hint and never reach the fit.
  click("btn_multi_archive");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Нет загруженных архивов.\nЗагрузите архивы кнопкой «Загрузить архив(ы)...»");

  // Every fit failing: nothing changes.
  access.loaded_archives() = {LoadedArchive{}, LoadedArchive{}};
  click("btn_multi_archive");
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].text, "Мультиархивная идентификация: Не удалось идентифицировать ни один архив");
  // The model, the type label and the chart are checked together, so that a failed fit cannot
  // leave the window half updated.
  EXPECT_EQ(access.model(), ProcessModel{});

  EXPECT_EQ(text("model_type_label"), "—");
  EXPECT_TRUE(access.ident_chart()->times().empty());

  click("btn_clear_archives");
  EXPECT_TRUE(access.loaded_archives().empty());
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_EQ(text("status_label"), "Архивы очищены");
}

TEST_F(ArchiveActions, UnusableArchivesAreSkippedAndTheFitCompletesAsAWhole) {
  const auto paths = store_archives(folder, {1.5, 2.0}, {50, 40});
  const QString empty = path("empty.json");
  // Written with save_archive directly, because the window's own save button refuses a recording
  // this short.
  save_archive(TransientData{}, "TIC101", "пусто", "", std::nullopt, empty.toStdString());
  dialogs.open_answers = {{paths[0], paths[1], empty}};
  click("btn_load_archives");
  // The empty archive is listed, with a word that a fit will pass it over.
  EXPECT_EQ(rows(), (QStringList{"запись 0 (50 точек)", "запись 1 (40 точек)", "пусто (0 точек)"}));
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text,
            "Архив " + empty + " не содержит точек: мультиархивная идентификация его пропустит.");

  LogCapture capture;
  click("btn_multi_archive");
  // Still the one box from loading: the fit passes the empty archive over without a second message
  // or an error line, and mentions it only in the status text.
  EXPECT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_TRUE(errors(capture).empty());
  // identify_multi receives all three archives, the empty one included, so the skipping is part of
  // its own result too and both sides of the comparison see the same input.
  const ProcessModel expected = identify_multi(access.loaded_archives(), access.current_scales());
  EXPECT_EQ(access.model(), expected);
  // Only the two archives that took part are counted.
  EXPECT_EQ(capture.texts("varnolo.ui").back(), "Multi-archive model: K=" + fixed_text(expected.K, 6) +
                                                    ", T1=" + fixed_text(expected.T1, 2) +
                                                    ", tau=" + fixed_text(expected.tau, 2) + " (from 2 archives)");
  EXPECT_EQ(text("model_type_label"), "FOPDT (мультиархив, 2 записей)");
  EXPECT_EQ(window.findChild<QDoubleSpinBox*>("to_spin")->value(), std::round(expected.T1 * 1e2) / 1e2);
  // The chart shows the last archive that took part, with the new model over it.
  const TransientData& shown = access.loaded_archives()[1].data;
  // The empty archive is last in the list, so taking simply the last entry would clear the chart.
  // Index 1 is the last one with points, and the model curve has to run from its first to its last
  // time.
  EXPECT_EQ(access.ident_chart()->times(), shown.time);
  const auto& curve = *access.ident_chart()->model_curve()->data();
  ASSERT_FALSE(curve.isEmpty());
  EXPECT_EQ(curve.constBegin()->key, shown.time.front());
  EXPECT_EQ((curve.constEnd() - 1)->key, shown.time.back());
  EXPECT_EQ(text("status_label"), QString::fromStdString("Мультиархив (2): Ko=" + fixed_text(expected.K, 4) +
                                                         ", To=" + fixed_text(expected.T1, 2) + ", τ=" +
                                                         fixed_text(expected.tau, 2) + "; пропущено архивов: 1"));
}

TEST_F(ArchiveActions, ArchivesOfDifferentLoopsAreFittedAfterAWarning) {
  const auto paths = store_archives(folder, {1.5, 2.0, 1.8}, {50, 40, 60});
  dialogs.open_answers = {{paths[0], paths[1], paths[2]}};
  click("btn_load_archives");
  // Renamed in memory after loading, which gives the names TIC101, FIC7, TIC101. The message names
  // each loop once, in order of first appearance.
  access.loaded_archives()[1].loop_name = "FIC7";
  LogCapture capture;
  click("btn_multi_archive");

  std::vector<std::string> warnings;
  for (const auto& record : capture.records())
    if (record.logger == "varnolo.ui" && record.level == spdlog::level::warn) warnings.push_back(record.text);
  EXPECT_EQ(warnings, std::vector<std::string>{"Archives of different loops are fitted together: «TIC101», «FIC7»"});
  const ProcessModel expected = identify_multi(access.loaded_archives(), access.current_scales());
  EXPECT_EQ(access.model(), expected);
  EXPECT_TRUE(text("status_label").startsWith("Мультиархив (3): Ko="));
  EXPECT_TRUE(text("status_label").endsWith("; внимание: архивы разных контуров: «TIC101», «FIC7»"));
  // Mixed loops are a warning in the log and the status line; no box interrupts the user, and the
  // fit still uses all three archives.
  EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
}  // namespace varnolo

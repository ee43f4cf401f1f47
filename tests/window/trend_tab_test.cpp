// Polling as a user meets it: the polling button under a double click, a new start over a recording
// that was not saved, a link that goes away, and a trend that breaks where samples are missing.

#include "app/window/main_window.hpp"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "app/window/chart_widget.hpp"
#include "opc/simulator_host.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"
#include "window/window_fixture.hpp"

namespace varnolo {
namespace {

using test::ShortDoubleClicks;

class TrendTab : public test::WindowTest {
 public:
  // Connects to `host`, takes PV, SP and CO from the tree and starts polling.
  void start_polling(test::SimulatorHost& host) {
    find<QLineEdit>("url_edit")->setText(QString::fromStdString(host.url()));
    click("btn_connect");
    ASSERT_TRUE(access().opc().connected());
    click("btn_browse");
    for (const char* name : {"PV", "SP", "CO"}) double_click(name);
    click("btn_poll");
    ASSERT_TRUE(access().polling());
  }
  void click(const char* button) { find<QPushButton>(button)->click(); }
  void ticks(int count) {
    for (int i = 0; i < count; ++i) access().poll_opc();
  }
  // Lets the double-click interval pass, so that the next click on the polling button toggles it.
  static void wait_out_double_click() {
    std::this_thread::sleep_for(std::chrono::milliseconds(QApplication::doubleClickInterval() + 50));
  }
  QString text(const char* label) { return find<QLabel>(label)->text(); }
};

TEST_F(TrendTab, TheSecondClickOfADoubleClickDoesNotToggleBack) {
  test::SimulatorHost host;
  start_polling(host);
  click("btn_poll");  // the second click of a double click on "Запустить опрос"
  EXPECT_TRUE(access().polling());
  EXPECT_TRUE(access().poll_timer().isActive());
  EXPECT_EQ(find<QPushButton>("btn_poll")->text(), "Остановить опрос");
  ticks(3);

  wait_out_double_click();
  click("btn_poll");
  click("btn_poll");  // a double click on "Остановить опрос" stops, and stays stopped
  EXPECT_FALSE(access().polling());
  EXPECT_EQ(find<QPushButton>("btn_poll")->text(), "Запустить опрос");
  EXPECT_EQ(access().recorded().time.size(), 3u);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(TrendTab, ANewStartAsksBeforeReplacingARecordingThatWasNotSaved) {
  const ShortDoubleClicks quick;  // keeps the many restarts quick
  test::SimulatorHost host;
  const test::TempFolder folder;
  start_polling(host);
  // Stops polling and starts it again, answering a question with `answer`; the questions asked.
  const auto restart = [&](bool answer) {
    wait_out_double_click();
    click("btn_poll");
    EXPECT_FALSE(access().polling());
    boxes.boxes.clear();
    boxes.question_answers = {answer};
    wait_out_double_click();
    click("btn_poll");
    std::vector<QString> asked;
    for (const auto& box : boxes.boxes) {
      EXPECT_EQ(box.kind, "question");
      EXPECT_EQ(box.title, "Новая запись");
      asked.push_back(box.text);
    }
    return asked;
  };

  // Twelve samples, one a second from 1 s on; the user keeps them.
  ticks(12);
  for (std::size_t i = 0; i < 12; ++i) access().recorded().time[i] = 1.0 + static_cast<double>(i);
  EXPECT_EQ(restart(false), std::vector<QString>{"Начать новую запись? Текущая запись (12 точек, 11 с) не "
                                                 "сохранена и будет заменена."});
  EXPECT_FALSE(access().polling());
  EXPECT_EQ(find<QPushButton>("btn_poll")->text(), "Запустить опрос");
  EXPECT_EQ(access().recorded().time.size(), 12u);
  // Asked again, the user lets them go.
  EXPECT_EQ(restart(true).size(), 1u);
  EXPECT_TRUE(access().polling());
  EXPECT_TRUE(access().recorded().time.empty());

  // Nine samples are replaced without a word.
  ticks(9);
  EXPECT_TRUE(restart(false).empty());
  EXPECT_TRUE(access().polling());
  EXPECT_TRUE(access().recorded().time.empty());

  // A recording saved to an archive is replaced without a word, unless ten more samples came after.
  const auto save = [&] {
    boxes.save_answers = {QString::fromStdString(folder.file("loop.json"))};
    click("btn_save_archive");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Готово");
  };
  ticks(12);
  save();
  EXPECT_TRUE(restart(false).empty());
  EXPECT_TRUE(access().recorded().time.empty());
  ticks(12);
  boxes.boxes.clear();
  save();
  ticks(9);
  EXPECT_TRUE(restart(false).empty());
  ticks(12);
  boxes.boxes.clear();
  save();
  ticks(10);
  EXPECT_EQ(restart(false).size(), 1u);
  EXPECT_EQ(access().recorded().time.size(), 22u);
}

// A range the user held on the last recording would hide the new one (PV at 50 % under a held
// 60-70 %): a new recording follows its curves again.
TEST_F(TrendTab, ANewRecordingLetsGoOfAHeldView) {
  test::SimulatorHost host;
  start_polling(host);
  ticks(3);
  TrendChart* chart = access().trend_chart();
  QCPAxis* pv_values = chart->pv_plot()->axis(QCPAxis::atLeft);
  chart->co_plot()->axis(QCPAxis::atBottom)->setRange(1.0, 2.0);
  pv_values->setRange(60.0, 70.0);
  ASSERT_FALSE(chart->fits_time());
  ASSERT_FALSE(chart->fits_values(chart->pv_plot()));

  wait_out_double_click();
  click("btn_poll");
  wait_out_double_click();
  click("btn_poll");
  ASSERT_TRUE(access().polling());
  ticks(2);
  EXPECT_TRUE(chart->fits_time());
  EXPECT_TRUE(chart->fits_values(chart->pv_plot()));
  EXPECT_TRUE(chart->fits_values(chart->co_plot()));
  EXPECT_FALSE(chart->held_note(chart->pv_plot())->visible());
  const std::vector<double>& pv = access().recorded().pv;
  ASSERT_EQ(pv.size(), 2u);
  for (const double value : pv) EXPECT_TRUE(pv_values->range().contains(value)) << value;
  const QCPRange time = chart->pv_plot()->axis(QCPAxis::atBottom)->range();
  EXPECT_EQ(time, QCPRange(access().recorded().time.front(), access().recorded().time.back()));
}

TEST_F(TrendTab, ALostLinkStopsPollingKeepsTheRecordingAndSaysSoOnce) {
  struct Case {
    const char* name;
    std::function<void(TrendTab&)> act;
    const char* box;  // the start of the box that the action shows, or none
  };
  const Case cases[] = {
      {"server stopped mid-poll", [](TrendTab& t) { t.ticks(1); }, nullptr},
      {"server stopped before a write", [](TrendTab& t) { t.click("btn_write_sp"); }, "Не удалось записать SP: "},
      {"browse on a dead link", [](TrendTab& t) { t.click("btn_browse"); }, "Не удалось загрузить дерево: "},
      {"controller write on a dead link",
       [](TrendTab& t) {
         t.find<QDoubleSpinBox>("kp_spin")->setValue(0.5);
         t.click("btn_apply_pid");
       },
       "Не удалось записать настройки: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_window();
    const test::LogCapture lines;
    test::SimulatorHost host;
    start_polling(host);
    ticks(2);
    const int tree_items = find<QTreeWidget>("opc_tree")->topLevelItemCount();
    ASSERT_GT(tree_items, 0);
    host.stop();

    c.act(*this);
    c.act(*this);  // again: the loss is not reported twice
    EXPECT_FALSE(access().polling());
    EXPECT_FALSE(access().poll_timer().isActive());
    EXPECT_EQ(find<QPushButton>("btn_poll")->text(), "Запустить опрос");
    EXPECT_EQ(access().recorded().time.size(), 2u);
    EXPECT_EQ(access().recorded().co.size(), 2u);
    EXPECT_TRUE(text("connect_status").startsWith("Нет подключения: ")) << text("connect_status").toStdString();
    EXPECT_EQ(find<QLabel>("connect_status")->styleSheet(), "color: red;");
    EXPECT_TRUE(text("status_label").startsWith("Соединение потеряно: ")) << text("status_label").toStdString();
    EXPECT_EQ(find<QTreeWidget>("opc_tree")->topLevelItemCount(), tree_items);
    std::vector<std::string> losses;
    for (const auto& record : lines.records())
      if (record.logger == "varnolo.ui" && record.level == spdlog::level::warn) losses.push_back(record.text);
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_TRUE(losses[0].starts_with("OPC UA connection lost: ")) << losses[0];
    if (c.box) {
      ASSERT_EQ(boxes.boxes.size(), 2u);
      EXPECT_TRUE(boxes.boxes[0].text.startsWith(c.box)) << boxes.boxes[0].text.toStdString();
    } else {
      EXPECT_TRUE(boxes.boxes.empty());
    }
  }
}

TEST_F(TrendTab, AnOutageBreaksTheTrendButNotTheRecording) {
  test::SimulatorHost host;
  start_polling(host);
  ticks(3);
  access().record_start_time() -= 18.0;  // the next sample comes 18 s late, as after a server restart
  ticks(2);

  const TransientData& recorded = access().recorded();
  ASSERT_EQ(recorded.time.size(), 5u);
  EXPECT_TRUE(std::all_of(recorded.pv.begin(), recorded.pv.end(), [](double v) { return std::isfinite(v); }));
  EXPECT_GT(recorded.time[3] - recorded.time[2], 18.0);
  for (const QCPGraph* curve :
       {access().trend_chart()->pv_curve(), access().trend_chart()->sp_curve(), access().trend_chart()->co_curve()}) {
    std::vector<double> breaks;
    for (const QCPGraphData& point : *curve->data())
      if (std::isnan(point.value)) breaks.push_back(point.key);
    ASSERT_EQ(breaks.size(), 1u) << curve->name().toStdString();
    EXPECT_GT(breaks[0], recorded.time[2]);
    EXPECT_LT(breaks[0], recorded.time[3]);
  }
}

}  // namespace
}  // namespace varnolo

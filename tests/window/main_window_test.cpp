#include "app/window/main_window.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/recordings.hpp"
#include "support/temp_folder.hpp"
#include "window/fake_dialogs.hpp"
#include "window/main_window_access.hpp"
#include "window/window_fixture.hpp"

namespace varnolo {
namespace {

TEST(MainWindowFrame, StartsWithTheFiveTabsAndPollingDisabled) {
  MainWindow window;
  EXPECT_EQ(window.windowTitle(), "Varnolo");
  EXPECT_EQ(window.minimumSize(), QSize(1200, 800));
  auto* tabs = window.findChild<QTabWidget*>("tabs");
  ASSERT_NE(tabs, nullptr);
  const QStringList titles{"Подключение", "Тренды", "Идентификация", "Расчёт настроек", "Моделирование"};
  ASSERT_EQ(tabs->count(), titles.size());
  for (int i = 0; i < tabs->count(); ++i) EXPECT_EQ(tabs->tabText(i), titles[i]);
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_FALSE(window.findChild<QPushButton*>("btn_poll")->isEnabled());
  EXPECT_TRUE(window.findChild<QPushButton*>("btn_sim")->isEnabled());
  EXPECT_EQ(window.findChild<QLabel*>("status_label")->text(), "Не подключено");
  EXPECT_EQ(window.findChild<QLineEdit*>("url_edit")->text(), "opc.tcp://127.0.0.1:4840/");
}

class Frame : public test::WindowTest {
 public:
  // Triggers the menu item with that text, as its shortcut or a click on it does.
  void trigger(const char* item) {
    for (QAction* action : window->findChildren<QAction*>())
      if (action->text() == QString::fromUtf8(item)) return action->trigger();
    ADD_FAILURE() << "no menu item " << item;
  }
  std::vector<std::string> warnings(const test::LogCapture& capture) {
    std::vector<std::string> found;
    for (const auto& record : capture.records())
      if (record.logger == "varnolo.ui" && record.level == spdlog::level::warn) found.push_back(record.text);
    return found;
  }
};

// A close from the title bar's button or from the menu's "Выход" (Ctrl+Q triggers the same item)
// asks first while 10 or more samples of the recording are in no archive; "Нет" leaves the window
// open and polling as it was.
TEST_F(Frame, ClosingAsksFirstWhileTenSamplesAreUnsaved) {
  struct Case {
    const char* name;
    bool polling;
    std::size_t saved;        // the first samples, saved to an archive
    std::size_t samples;      // of the recording, one a second from 0 s on
    bool by_menu;             // else by the window's close button
    std::optional<bool> yes;  // the answer to the question; none: nothing is asked
    const char* asked = "";
  };
  const char* twelve = "Выйти из программы? Запись (12 точек, 11 с) не сохранена и будет потеряна.";
  const Case cases[] = {
      {"nothing recorded", true, 0, 0, false, std::nullopt},
      {"nine unsaved samples", true, 0, 9, true, std::nullopt},
      {"all saved, nine since", true, 12, 21, false, std::nullopt},
      {"polling, Да", true, 0, 12, false, true, twelve},
      {"polling, Нет", true, 0, 12, true, false, twelve},
      {"stopped, Да", false, 0, 12, true, true, twelve},
      {"stopped, Нет", false, 0, 12, false, false, twelve},
      {"saved, ten since, Нет", false, 12, 22, false, false,
       "Выйти из программы? Запись (10 точек, 9 с) не сохранена и будет потеряна."},
  };
  const test::ClosedLoop loop{.process = {.K = 1.5, .T1 = 30.0, .tau = 4.0}, .noise = 0.2};
  const test::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_window();
    window->show();
    if (c.polling) {
      for (const char* name : {"pv_tag_edit", "sp_tag_edit", "co_tag_edit"}) find<QLineEdit>(name)->setText("PV");
      access().toggle_polling();
      ASSERT_TRUE(access().polling());
    }
    // The first `saved` samples are saved before the others come (the same loop, so the same samples).
    if (c.saved > 0) {
      access().recorded() = test::closed_loop_step(loop, c.saved, 1.0);
      boxes.save_answers = {QString::fromStdString(folder.file("case" + std::to_string(&c - cases) + ".json"))};
      find<QPushButton>("btn_save_archive")->click();
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].title, "Готово");
      boxes.boxes.clear();
    }
    access().recorded() = test::closed_loop_step(loop, c.samples, 1.0);
    if (c.yes) boxes.question_answers = {*c.yes};

    if (c.by_menu)
      trigger("Выход");
    else
      window->close();

    std::vector<QString> asked;
    for (const auto& box : boxes.boxes) {
      EXPECT_EQ(box.kind, "question");
      EXPECT_EQ(box.title, "Выход");
      asked.push_back(box.text);
    }
    EXPECT_EQ(asked, c.yes ? std::vector<QString>{QString::fromUtf8(c.asked)} : std::vector<QString>{});
    const bool stays = c.yes == false;
    EXPECT_EQ(window->isVisible(), stays);
    EXPECT_EQ(access().polling(), c.polling);
    EXPECT_EQ(access().poll_timer().isActive(), c.polling && stays);
    EXPECT_EQ(access().recorded().time.size(), c.samples);
  }
}

// F1 hands the help page to the desktop; when nothing opens it, a warning gives the file's path.
TEST_F(Frame, HelpThatCannotOpenSaysSoWithTheFilesPath) {
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath("app/help.html");
  for (const bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "opens" : "does not open");
    make_window();
    boxes.urls_open = opens;
    const test::LogCapture capture;
    trigger("Помощь");
    EXPECT_EQ(boxes.opened_urls, std::vector<QUrl>{QUrl::fromLocalFile(path)});
    if (opens) {
      EXPECT_TRUE(boxes.boxes.empty());
      EXPECT_TRUE(warnings(capture).empty());
      continue;
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].kind, "warning");
    EXPECT_EQ(boxes.boxes[0].title, "Помощь");
    EXPECT_EQ(boxes.boxes[0].text, "Не удалось открыть страницу помощи. Откройте файл помощи в браузере:\n" +
                                       QDir::toNativeSeparators(path));
    EXPECT_EQ(warnings(capture), std::vector<std::string>{"Help page could not be opened: " +
                                                          QDir::toNativeSeparators(path).toStdString()});
  }
}

}  // namespace
}  // namespace varnolo

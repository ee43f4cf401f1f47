#include "app/window/main_window.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

#include "window/fake_dialogs.hpp"
#include "window/main_window_access.hpp"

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

}  // namespace
}  // namespace varnolo

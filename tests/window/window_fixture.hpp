#pragma once

// A fresh main window for each test, with scripted dialogs and no stored settings.

#include <QApplication>
#include <QSettings>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

#include "app/window/main_window.hpp"
#include "window/fake_dialogs.hpp"
#include "window/main_window_access.hpp"

namespace varnolo::test {

// The platform's double-click interval at `milliseconds` while this lives (0: every click counts).
class ShortDoubleClicks {
 public:
  explicit ShortDoubleClicks(int milliseconds = 20) { QApplication::setDoubleClickInterval(milliseconds); }
  ~ShortDoubleClicks() { QApplication::setDoubleClickInterval(_before); }
  ShortDoubleClicks(const ShortDoubleClicks&) = delete;
  ShortDoubleClicks& operator=(const ShortDoubleClicks&) = delete;

 private:
  int _before = QApplication::doubleClickInterval();
};

class WindowTest : public ::testing::Test {
 public:
  void SetUp() override { make_window(); }

  // Replaces the window with a new one over an empty settings store.
  void make_window() {
    window.reset();
    boxes = {};
    QSettings(QStringLiteral("Varnolo"), QStringLiteral("Varnolo")).clear();
    window = std::make_unique<MainWindow>();
    window->set_dialogs(std::make_unique<FakeDialogs>(boxes));
  }

  // The window's widget with that object name (a test failure when there is none).
  template <class W>
  W* find(const char* name) {
    auto* widget = window->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  MainWindowAccess access() { return MainWindowAccess{*window}; }

  // Double-clicks the address-space tree's one item named `name`.
  void double_click(const char* name) {
    auto* tree = find<QTreeWidget>("opc_tree");
    const auto items = tree->findItems(QString::fromLatin1(name), Qt::MatchExactly | Qt::MatchRecursive, 0);
    ASSERT_EQ(items.size(), 1) << name;
    emit tree->itemDoubleClicked(items.front(), 0);
  }

  FakeDialogs::Log boxes;
  std::unique_ptr<MainWindow> window;
};

}  // namespace varnolo::test

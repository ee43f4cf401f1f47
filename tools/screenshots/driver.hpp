#pragma once

// Drives the main window through a list of steps (steps.cpp), as a user would, then saves a picture
// of the window with each tab in front. Used by scripts/screenshots.sh under a virtual display.

#include <QString>

#include <chrono>
#include <functional>
#include <vector>

#include "window/fake_dialogs.hpp"
#include "window/main_window_access.hpp"

namespace varnolo::screenshots {

class Driver {
 public:
  explicit Driver(MainWindow& window) : window(window), access{window} {}

  MainWindow& window;
  MainWindowAccess access;

  // The child widget of the window with that object name; throws when there is none.
  template <class W>
  W* find(const char* name) const {
    auto* widget = window.findChild<W*>(QString::fromLatin1(name));
    if (widget == nullptr) throw std::runtime_error(std::string("no widget named ") + name);
    return widget;
  }
  void click(const char* button) const;
  // Double-clicks the tree item whose name is `name` exactly.
  void double_click_tree_item(const char* name) const;
  void set_text(const char* line_edit, const QString& text) const;
  void set_value(const char* spin_box, double value) const;

  // What the window's dialogs showed (they answer "Нет" to every question), and the folder of the pictures.
  test::FakeDialogs::Log* boxes = nullptr;
  QString folder;
  // Saves a picture of `widget` as `name`.png in the folder.
  void save_picture(QWidget& widget, const QString& name) const;
};

struct Step {
  const char* what;  // for the log of the run
  std::function<void(Driver&)> action;
  std::chrono::milliseconds wait_after{0};  // the event loop runs (polling goes on) meanwhile
};

// The steps, in order; each tab's steps follow the ones it builds on.
std::vector<Step> steps(std::chrono::seconds polling);

}  // namespace varnolo::screenshots

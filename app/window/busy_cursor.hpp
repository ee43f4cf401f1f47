#pragma once

// The busy cursor over the whole application while a long computation holds the window's thread.

#include <QGuiApplication>

namespace varnolo {

// Shows the busy cursor for as long as it lives, and the cursor before it again however the scope
// is left.
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace varnolo

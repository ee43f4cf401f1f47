// The entry point of the window's test programs: a headless Qt application whose settings, log and
// archive folders lie in a temporary folder of this run, never in the user's own.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_folder.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const varnolo::test::TempFolder home;
  for (const char* name : {"HOME", "LOCALAPPDATA", "APPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    setenv(name, home.path().c_str(), 1);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}

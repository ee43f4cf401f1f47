#include <QApplication>

#include "app/window/main_window.hpp"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  varnolo::MainWindow window;
  window.show();
  return application.exec();
}

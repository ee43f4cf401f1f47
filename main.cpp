// The program's entry point: logging, the application object, the main window and the event loop.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

#include <cstdio>
#include <exception>

#include "app/core/logging_setup.hpp"
#include "app/opc/opc_errors.hpp"
#include "app/window/main_window.hpp"

int main(int argc, char** argv) {
  try {
    varnolo::_setup_logging();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnolo"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QString icon = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("app/icon.png"));
    if (QFileInfo::exists(icon)) QApplication::setWindowIcon(QIcon(icon));

    varnolo::MainWindow window;
    window.show();
    return application.exec();
  } catch (...) {
    // A failed start: the log may not exist yet, so the reason goes to standard error.
    std::fprintf(stderr, "varnolo: start failed: %s\n", varnolo::error_message(std::current_exception()).c_str());
    return 1;
  }
}

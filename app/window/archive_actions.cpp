#include "app/window/main_window.hpp"

// Placeholder: this tab is not built yet.

namespace varnolo {

void MainWindow::_save_archive() {}
void MainWindow::_load_archives() {}
void MainWindow::_identify_multi_archive() {}
void MainWindow::_clear_archives() {}

}  // namespace varnolo

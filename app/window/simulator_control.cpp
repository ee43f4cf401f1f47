#include "app/window/main_window.hpp"

// Placeholder: this tab is not built yet.

namespace varnolo {

void MainWindow::_toggle_simulator() {}
void MainWindow::_start_simulator() {}
void MainWindow::_stop_simulator() {}

}  // namespace varnolo

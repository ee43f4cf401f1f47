#include "app/window/main_window.hpp"

// Placeholder: this tab is not built yet.

namespace varnolo {

QWidget* MainWindow::_create_simulation_tab() { return new QWidget(); }
void MainWindow::_do_full_simulation() {}

}  // namespace varnolo

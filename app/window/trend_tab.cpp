#include "app/window/main_window.hpp"

// Placeholder: this tab is not built yet.

namespace varnolo {

QWidget* MainWindow::_create_trend_tab() { return new QWidget(); }
void MainWindow::_write_sp() {}
void MainWindow::_write_co() {}
void MainWindow::_toggle_polling() {}
void MainWindow::_poll_opc() {}

}  // namespace varnolo

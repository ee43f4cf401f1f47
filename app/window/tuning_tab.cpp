#include "app/window/main_window.hpp"

// Placeholder: this tab is not built yet.

namespace varnolo {

QWidget* MainWindow::_create_tuning_tab() { return new QWidget(); }
void MainWindow::_do_calculate() {}
void MainWindow::_select_settings(const PIDSettings&) {}
void MainWindow::_on_robustness_changed(int) {}
void MainWindow::_apply_robustness() {}
void MainWindow::_update_recommendation() {}
void MainWindow::_adjust_settings(double) {}
void MainWindow::_do_quick_simulation() {}

}  // namespace varnolo

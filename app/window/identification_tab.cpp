#include "app/window/main_window.hpp"

// Placeholder: this tab is not built yet.

namespace varnolo {

QWidget* MainWindow::_create_identification_tab() { return new QWidget(); }
void MainWindow::_do_identify() {}
void MainWindow::_on_model_changed() {}
void MainWindow::_update_model_curve() {}
Scales MainWindow::_current_scales() const { return {}; }
void MainWindow::_reset_model() {}

}  // namespace varnolo

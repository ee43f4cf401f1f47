#include "app/window/main_window.hpp"

// Placeholder: this tab is not built yet.

namespace varnolo {

void MainWindow::_apply_pid_to_opc() {}

}  // namespace varnolo

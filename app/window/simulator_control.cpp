#include "app/window/main_window.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <stdexcept>
#include <string>

#include "app/core/log.hpp"
#include "app/opc/opc_errors.hpp"
#include "app/window/simulator_thread.hpp"
#include "app/window/slot_guard.hpp"

namespace varnolo {

namespace {

spdlog::logger& ui_log() { return *log::get("varnolo.ui"); }

// The longest the window waits for the simulator's server to come up (or fail to).
constexpr std::chrono::seconds start_wait{5};

}  // namespace

void MainWindow::_toggle_simulator() {
  run_guarded("_toggle_simulator", [&] {
    if (_sim_running)
      _stop_simulator();
    else
      _start_simulator();
  });
}

void MainWindow::_start_simulator() {
  run_guarded("_start_simulator", [&] {
    try {
      ui_log().info("Starting built-in loop simulator...");
      _release_sim_thread();  // the thread of an earlier, failed start
      _sim_thread = std::make_unique<SimulatorThread>(_sim_port);
      _sim_thread->start();
      // The thread says whether its server came up; a start that neither serves nor fails in time is
      // stopped and counts as failed.
      const SimulatorState state = _sim_thread->wait_for_start(start_wait);
      if (state != SimulatorState::SERVING) {
        std::string error = _sim_thread->error_text();
        if (error.empty()) error = "the server did not start within " + std::to_string(start_wait.count()) + " s";
        _sim_thread->stop_simulator();
        throw std::runtime_error(error);
      }
      const QString url = QStringLiteral("opc.tcp://127.0.0.1:%1/").arg(_sim_thread->bound_port());
      _sim_running = true;
      _btn_sim->setText(QStringLiteral("Остановить симулятор"));
      _status_label->setText(QStringLiteral("Симулятор запущен на ") + url);
      _url_edit->setText(url);
      ui_log().info("Simulator thread started");
    } catch (...) {
      const std::string error = error_message(std::current_exception());
      ui_log().error("Failed to start simulator: {}", error);
      _dialogs->warning(this, QStringLiteral("Ошибка"),
                        QStringLiteral("Не удалось запустить симулятор: ") + QString::fromStdString(error));
    }
  });
}

void MainWindow::_stop_simulator() {
  run_guarded("_stop_simulator", [&] {
    if (_sim_thread) {
      ui_log().info("Stopping simulator thread...");
      _sim_thread->stop_simulator();
      _release_sim_thread();
    }
    _sim_running = false;
    _btn_sim->setText(QStringLiteral("Запустить симулятор"));
    ui_log().info("Simulator stopped");
  });
}

void MainWindow::_release_sim_thread() {
  if (!_sim_thread) return;
  if (_sim_thread->isRunning()) {
    // Its stop ran out of time: the window keeps it as a child, and the thread's own end waits for it.
    _sim_thread.release()->setParent(this);
  } else {
    _sim_thread.reset();
  }
}

}  // namespace varnolo

/*
 * Forwards each call to one member of the window and keeps no state besides the reference.
 * Accessors that return a reference or pointer give a test the window's live object, so a change
 * made through them is seen by the next action; actions such as do_connect or poll_opc run the
 * window's own code at once.
 */
#pragma once

// The tests' one door into the window's private state; each tab's tests add what they read.

#include "app/window/main_window.hpp"
#include "app/window/simulator_thread.hpp"

#include <QTreeWidgetItem>

namespace varnolo {

// The window must outlive this struct. Access to private members works only while MainWindow names
// this struct as a friend, so the two names must change together.
struct MainWindowAccess {
  MainWindow& window;

  // Frame and shared state.
  AsyncHelper& async() { return window._async; }
  OpcClient& opc() { return window._opc; }
  LoopConfig& config() { return window._config; }
  ProcessModel& model() { return window._model; }
  TransientData& recorded() { return window._recorded; }
  std::vector<LoadedArchive>& loaded_archives() { return window._loaded_archives; }
  PIDSettings& base_settings() { return window._base_settings; }
  PIDSettings& expert_settings() { return window._expert_settings; }
  // Returns the optional itself, so a test can fill or reset it, and must check that it holds a
  // value before reading one.
  std::optional<PIDSettings>& raw_settings() { return window._raw_settings; }
  bool sim_running() const { return window._sim_running; }
  bool polling() const { return window._polling; }
  QTimer& poll_timer() { return window._poll_timer; }
  QLabel* status_label() { return window._status_label; }
  QSettings& settings() { return *window._settings; }

  // Connection tab.
  void do_connect() { window._do_connect(); }
  void do_browse() { window._do_browse(); }
  // Fills the tree from its invisible root, so the given nodes become top-level items.
  void populate_tree(const std::vector<BrowseNode>& nodes) {
    window._populate_tree(window._opc_tree->invisibleRootItem(), nodes);
  }

  // Trends tab and polling.
  void toggle_polling() { window._toggle_polling(); }
  // Runs one poll without waiting for the timer, so a test that calls it three times while polling
  // gets three samples.
  void poll_opc() { window._poll_opc(); }
  void write_sp() { window._write_sp(); }
  void write_co() { window._write_co(); }
  TrendChart* trend_chart() { return window._trend_chart; }
  // Moving the start back makes the next sample look late: 18.0 less leaves a gap of over 18 s in
  // the recorded times.
  double& record_start_time() { return window._record_start_time; }

  // Built-in simulator.
  void set_sim_port(int port) { window._sim_port = port; }
  // The window keeps ownership; the result is null while it holds no thread.
  SimulatorThread* sim_thread() { return window._sim_thread.get(); }
  void toggle_simulator() { window._toggle_simulator(); }

  // Identification tab.
  TrendChart* ident_chart() { return window._ident_chart; }
  Scales current_scales() const { return window._current_scales(); }
  // Tuning tab.
  QComboBox* law_combo() { return window._law_combo; }
  QTableWidget* results_table() { return window._results_table; }
  QLabel* recommend_label() { return window._recommend_label; }
  QSlider* robust_slider() { return window._robust_slider; }
  QLabel* robust_label() { return window._robust_label; }
  QDoubleSpinBox* kp_spin() { return window._kp_spin; }
  QDoubleSpinBox* ti_spin() { return window._ti_spin; }
  QDoubleSpinBox* td_spin() { return window._td_spin; }
  QPushButton* btn_calculate() { return window._btn_calculate; }
  QPushButton* btn_weaken() { return window._btn_weaken; }
  QPushButton* btn_strengthen() { return window._btn_strengthen; }
  QPushButton* btn_apply_pid() { return window._btn_apply_pid; }
  SimulationChart* tuning_chart() { return window._tuning_chart; }
  void apply_pid_to_opc() { window._apply_pid_to_opc(); }
  // Static because the search uses just the given tree and tag, so it needs no window.
  static MainWindow::PidNodes find_pid_nodes(const std::vector<BrowseNode>& tree, const std::string& pv_tag) {
    return MainWindow::_find_pid_nodes(tree, pv_tag);
  }

  // Simulation tab.
  QComboBox* sim_disturbance_combo() { return window._sim_disturbance_combo; }
  QDoubleSpinBox* sim_magnitude_spin() { return window._sim_magnitude_spin; }
  QComboBox* sim_noise_combo() { return window._sim_noise_combo; }
  QDoubleSpinBox* sim_noise_amp() { return window._sim_noise_amp; }
  QSpinBox* sim_duration_spin() { return window._sim_duration_spin; }
  QLabel* sim_ko_label() { return window._sim_ko_label; }
  QLabel* sim_kp_label() { return window._sim_kp_label; }
  QPushButton* btn_simulate() { return window._btn_simulate; }
  QTableWidget* metrics_table() { return window._metrics_table; }
  SimulationChart* sim_chart() { return window._sim_chart; }
};

}  // namespace varnolo

#pragma once

// The tests' one door into the window's private state; each tab's tests add what they read.

#include "app/window/main_window.hpp"
#include "app/window/simulator_thread.hpp"

#include <QTreeWidgetItem>

namespace varnolo {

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
  std::optional<PIDSettings>& raw_settings() { return window._raw_settings; }
  bool sim_running() const { return window._sim_running; }
  bool polling() const { return window._polling; }
  QTimer& poll_timer() { return window._poll_timer; }
  QSettings& settings() { return *window._settings; }

  // Connection tab.
  void do_connect() { window._do_connect(); }
  void do_browse() { window._do_browse(); }
  void populate_tree(const std::vector<BrowseNode>& nodes) {
    window._populate_tree(window._opc_tree->invisibleRootItem(), nodes);
  }

  // Trends tab and polling.
  void toggle_polling() { window._toggle_polling(); }
  void poll_opc() { window._poll_opc(); }
  void write_sp() { window._write_sp(); }
  void write_co() { window._write_co(); }
  TrendChart* trend_chart() { return window._trend_chart; }

  // Built-in simulator.
  void set_sim_port(int port) { window._sim_port = port; }
  SimulatorThread* sim_thread() { return window._sim_thread.get(); }
  void toggle_simulator() { window._toggle_simulator(); }

  // Identification tab.
  TrendChart* ident_chart() { return window._ident_chart; }
  Scales current_scales() const { return window._current_scales(); }
};

}  // namespace varnolo

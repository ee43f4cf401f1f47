#pragma once

// The tests' one door into the window's private state; each tab's tests add what they read.

#include "app/window/main_window.hpp"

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

  // Identification tab.
  TrendChart* ident_chart() { return window._ident_chart; }
  Scales current_scales() const { return window._current_scales(); }
};

}  // namespace varnolo

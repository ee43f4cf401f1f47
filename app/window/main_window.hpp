#pragma once

// The program's main window: the owner of every piece of state that lives longer than one user
// action. Its methods are spread over one source file per tab:
//   main_window.cpp          the frame: construction, button row, menu, status bar, closing
//   connection_tab.cpp       server URL, connect, address-space tree, PV/SP/CO fields
//   trend_tab.cpp            live trends, SP/CO writes, polling
//   simulator_control.cpp    start and stop of the built-in simulator
//   identification_tab.cpp   model fit and editing
//   archive_actions.cpp      transient archives: save, load, fit over several
//   tuning_tab.cpp           settings by method, detuning, recommendation card
//   quick_simulation.cpp     the tuning tab's comparison of base and expert settings
//   controller_write.cpp     writing Kp, Ti, Td to the controller
//   simulation_tab.cpp       base against expert settings with quality figures
//   simulation_steps.cpp     the bounded time step of the window's simulations

#include <QMainWindow>
#include <QSettings>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/archive.hpp"
#include "app/core/models.hpp"
#include "app/opc/async_helper.hpp"
#include "app/opc/opc_client.hpp"
#include "app/window/dialogs.hpp"

class QCloseEvent;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QStatusBar;
class QTableWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace varnolo {

class SimulatorThread;
struct ModelCurve;
class SimulationChart;
class TrendChart;

class MainWindow : public QMainWindow {
 public:
  MainWindow();
  ~MainWindow() override;

  // Replaces the window's message boxes and dialogs (tests answer them without a modal loop).
  void set_dialogs(std::unique_ptr<Dialogs> dialogs);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Tests reach the window's state through this one friend.
  friend struct MainWindowAccess;

  // Frame.
  void _setup_menubar();
  void _show_help();
  void _show_developer();
  void _setup_statusbar();
  void _setup_ui();

  // Connection tab.
  QWidget* _create_connection_tab();
  void _do_connect();
  void _do_browse();
  void _populate_tree(QTreeWidgetItem* parent, const std::vector<BrowseNode>& items);
  void _filter_opc_tree(const QString& text);
  void _on_tree_double_click(QTreeWidgetItem* item, int col);
  // The server's whole address-space tree; throws when the listing of its start node failed or the
  // link is gone, so that an empty tree always means an empty server.
  std::vector<BrowseNode> _browse_whole_tree();
  // A tick, a write or a browse found the link to the server gone: polling stops (the recording
  // stays), the connection label and the status bar say so, and the loss is logged once.
  void _on_link_lost(const std::string& reason);

  // Trends tab and polling.
  QWidget* _create_trend_tab();
  void _write_sp();
  void _write_co();
  void _toggle_polling();
  void _poll_opc();
  void _stop_polling();
  // The samples of the recording that no archive holds: how many, and the seconds that they span
  // (each run of consecutive unsaved samples from its first to its last, summed over the runs, so
  // that saved parts between them do not count).
  struct UnsavedSamples {
    std::size_t count = 0;
    double span = 0.0;
  };
  UnsavedSamples _unsaved_samples() const;
  // True when the recording may be dropped: fewer than 10 of its samples are unsaved, or the user
  // answered "Да" to the question `title` with `text`, where %1 stands for the unsaved samples and
  // %2 for their span in seconds. `action` names what was declined in the log.
  bool _confirm_dropping_recording(const QString& title, const QString& text, const char* action);
  // Writes one value to a committed node id ("SP" or "CO"); a write that finds the link gone also
  // reports the loss.
  void _write_tag(const char* name, const std::string& tag, double value);

  // Identification tab.
  QWidget* _create_identification_tab();
  void _do_identify();
  void _on_model_changed();
  void _update_model_curve();
  Scales _current_scales() const;
  void _reset_model();
  // Shows `_model`'s direction in its label.
  void _show_model_direction();
  // Shows `_model`'s Ko, To and tau in the spin boxes without copying them back.
  void _show_model_parameters();
  // Warns and returns false unless the PV scale's min lies below its max.
  bool _accept_scales(const Scales& scales);
  // Copies of the recorded samples inside the identification chart's range (all of them while the
  // chart does not show the current recording, or when fewer than 10 lie in the range).
  TransientData _selected_recording() const;
  // Whether the identification chart shows the current recording (not an older one or an archive).
  bool _ident_chart_shows_recording() const;
  // `selection` on an even time grid; none, after a warning naming the gap, when it holds an outage.
  std::optional<TransientData> _even_selection(const TransientData& selection);
  // Draws the model's response to the CO deviation of the samples over them; returns the curve.
  ModelCurve _draw_model_curve(const TransientData& samples, const Scales& scales);

  // Transient archives.
  void _save_archive();
  void _load_archives();
  void _identify_multi_archive();
  void _clear_archives();

  // Tuning tab: settings by method, detuning and recommendation card, quick simulation.
  QWidget* _create_tuning_tab();
  void _do_calculate();
  void _select_settings(const PIDSettings& settings);
  void _on_robustness_changed(int value);
  void _apply_robustness();
  void _update_recommendation();
  // A settings field changed (by hand or by the program): the card and the simulation tab's
  // "Кп/Ти/Тд:" row show the fields' values.
  void _on_settings_edited();
  void _adjust_settings(double factor);
  void _do_quick_simulation();

  // Writing settings to the controller.
  void _apply_pid_to_opc();
  // The node ids of the one controller's "Kp", "Ti" and "Td" variables in a browsed tree: the object
  // that holds the variable `pv_tag` when it has all three, else the only object that has all three.
  struct PidNodes {
    std::string kp, ti, td;  // empty when no controller was chosen
    std::string object;      // the chosen object's browse name
    int candidates = 0;      // objects with all three variables
  };
  static PidNodes _find_pid_nodes(const std::vector<BrowseNode>& tree, const std::string& pv_tag);

  // Simulation tab.
  QWidget* _create_simulation_tab();
  void _do_full_simulation();

  // Built-in simulator.
  void _toggle_simulator();
  void _start_simulator();
  void _stop_simulator();
  // Lets go of the simulator thread: a finished one is deleted, one still running stays with the
  // window, whose end waits for it.
  void _release_sim_thread();

  // ---- State shared by the tabs.
  AsyncHelper _async;
  OpcClient _opc;
  std::unique_ptr<SimulatorThread> _sim_thread;
  bool _sim_running = false;
  bool _polling = false;
  QTimer _poll_timer;
  double _record_start_time = 0.0;
  std::unique_ptr<QSettings> _settings;
  LoopConfig _config;
  ProcessModel _model;
  TransientData _recorded;
  std::vector<LoadedArchive> _loaded_archives;
  PIDSettings _base_settings;
  PIDSettings _expert_settings;
  std::optional<PIDSettings> _raw_settings;
  std::unique_ptr<Dialogs> _dialogs;

  // ---- Frame widgets.
  QPushButton* _btn_sim = nullptr;
  QPushButton* _btn_poll = nullptr;
  QTabWidget* _tabs = nullptr;
  QStatusBar* _status = nullptr;
  QLabel* _status_label = nullptr;

  // ---- Connection tab widgets.
  QLineEdit* _url_edit = nullptr;
  QComboBox* _security_combo = nullptr;
  QLineEdit* _user_edit = nullptr;
  QLineEdit* _pass_edit = nullptr;
  QPushButton* _btn_connect = nullptr;
  QLabel* _connect_status = nullptr;
  QLineEdit* _pv_tag_edit = nullptr;
  QLineEdit* _sp_tag_edit = nullptr;
  QLineEdit* _co_tag_edit = nullptr;
  QPushButton* _btn_browse = nullptr;
  QLineEdit* _tree_filter = nullptr;
  QTreeWidget* _opc_tree = nullptr;
  bool _link_lost = false;  // the loss of the current connection has been reported

  // ---- Trends tab widgets.
  QLabel* _trend_guide = nullptr;
  QDoubleSpinBox* _sp_write_spin = nullptr;
  QPushButton* _btn_write_sp = nullptr;
  QDoubleSpinBox* _co_write_spin = nullptr;
  QPushButton* _btn_write_co = nullptr;
  TrendChart* _trend_chart = nullptr;
  // When polling was last started or stopped (monotonic seconds): a second click of a double click
  // does not toggle it back.
  std::optional<double> _poll_toggled_at;
  // The parts of the recording written to archives, each by the times of its first and last sample
  // (set by the archive save): a sample was saved when its time lies in one of them.
  std::vector<std::pair<double, double>> _recorded_saved;

  // ---- Built-in simulator.
  // The port the simulator serves on (tests pick 0: a free port of the system's choice).
  int _sim_port = 4840;

  // ---- Identification tab widgets.
  QComboBox* _transient_type_combo = nullptr;
  QComboBox* _object_type_combo = nullptr;
  QDoubleSpinBox* _pv_min_spin = nullptr;
  QDoubleSpinBox* _pv_max_spin = nullptr;
  QLineEdit* _pv_unit_edit = nullptr;
  QPushButton* _btn_identify = nullptr;
  QLabel* _model_type_label = nullptr;
  QLabel* _model_formula_label = nullptr;
  QLabel* _model_direction_label = nullptr;
  QDoubleSpinBox* _ko_spin = nullptr;
  QDoubleSpinBox* _to_spin = nullptr;
  QDoubleSpinBox* _tau_spin = nullptr;
  QPushButton* _btn_recalc = nullptr;
  QPushButton* _btn_reset_model = nullptr;
  QListWidget* _archive_list = nullptr;
  TrendChart* _ident_chart = nullptr;
  // The start of polling (`_record_start_time`) of the recording that the chart shows; none while it
  // shows nothing or an archive.
  std::optional<double> _ident_chart_recording;

  // ---- Tuning tab widgets.
  QComboBox* _law_combo = nullptr;
  QPushButton* _btn_calculate = nullptr;
  QTableWidget* _results_table = nullptr;
  QLabel* _recommend_label = nullptr;
  QSlider* _robust_slider = nullptr;
  QLabel* _robust_label = nullptr;
  QDoubleSpinBox* _kp_spin = nullptr;
  QDoubleSpinBox* _ti_spin = nullptr;
  QDoubleSpinBox* _td_spin = nullptr;
  QPushButton* _btn_weaken = nullptr;
  QPushButton* _btn_strengthen = nullptr;
  QPushButton* _btn_apply_pid = nullptr;
  SimulationChart* _tuning_chart = nullptr;

  // ---- Simulation tab widgets.
  QComboBox* _sim_disturbance_combo = nullptr;
  QDoubleSpinBox* _sim_magnitude_spin = nullptr;
  QComboBox* _sim_noise_combo = nullptr;
  QDoubleSpinBox* _sim_noise_amp = nullptr;
  QSpinBox* _sim_duration_spin = nullptr;
  QLabel* _sim_ko_label = nullptr;
  QLabel* _sim_kp_label = nullptr;
  QPushButton* _btn_simulate = nullptr;
  QTableWidget* _metrics_table = nullptr;
  SimulationChart* _sim_chart = nullptr;
};

}  // namespace varnolo

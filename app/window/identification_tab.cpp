/*
 * Turns the recording in _recorded into the model in _model and keeps boxes, labels and chart in
 * step with it. A fit cuts the samples with _selected_recording, puts them on an even time grid
 * with _even_selection, refuses those without a usable change, and only then replaces _model. The
 * redraw button takes the same path to the samples but draws the edited model instead of fitting
 * one. _ident_chart_recording remembers which recording the chart shows, and so whether its
 * selector may be used. _create_identification_tab must run first, since the other methods use the
 * widgets it makes.
 */
#include "app/window/main_window.hpp"

// The identification tab: fits a first-order model with dead time to the part of the recording
// selected on the tab's chart, shows it, lets the user edit Ko, To and tau, and draws its response
// over PV. The archive group at the bottom is wired to archive_actions.cpp.

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <optional>

#include "app/core/identifier.hpp"
#include "app/core/log.hpp"
#include "app/core/number_text.hpp"
#include "app/window/busy_cursor.hpp"
#include "app/window/chart_widget.hpp"
#include "app/window/dialogs.hpp"
#include "app/window/model_curve.hpp"
#include "app/window/slot_guard.hpp"

namespace varnolo {

namespace {

// The fit needs this many recorded samples, and a selection holding fewer is widened to all of them.
constexpr std::size_t kMinSamples = 10;

// The transient-type selector's items, in index order.
constexpr std::array<TransientType, 4> kTransientTypes{TransientType::STEP_SP, TransientType::STEP_CO_OPEN,
                                                       TransientType::PULSE_SP, TransientType::PULSE_CO};

const QString kFormula = QStringLiteral("Wo(s) = Ko·e^(-τs) / (To·s + 1)");

const QString kScaleTip = QStringLiteral(
    "Шкала PV в инженерных единицах. PV нормируется к 0..100% перед идентификацией (SUPCON-стиль), чтобы Ko "
    "стал безразмерным и PB рассчитался корректно. Для температуры 0..150°C поставьте min=0, max=150, ед.=°C.");

std::shared_ptr<spdlog::logger> ui_log() { return log::get("varnolo.ui"); }

// The text is read as UTF-8, so the Cyrillic and Greek literals joined with numbers below survive
// the conversion.
QString q(const std::string& text) { return QString::fromStdString(text); }

// The range is set here, before a caller sets a value: Qt's default range of 0 to 99.99 would
// clamp the PV maximum of 100 to 99.99. The box has no parent yet; the layout it is added to hands
// it to the page.
QDoubleSpinBox* make_spin(const char* name, double minimum, double maximum, int decimals) {
  auto* spin = new QDoubleSpinBox();
  spin->setObjectName(QString::fromLatin1(name));
  spin->setRange(minimum, maximum);
  spin->setDecimals(decimals);
  return spin;
}

QPushButton* make_button(const char* name, const QString& text) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

// Refuses, with a warning box and a WARNING line, a selection that holds nothing to identify: no
// change of the variable that carries the transient, or CO held under a set-point transient.
bool refuse_without_change(Dialogs& dialogs, QWidget* parent, const TransientData& selection) {
  // Judged on the samples that the fit would get, after the even grid, not on the raw recording.
  const MissingChange missing = missing_change(selection);
  if (missing == MissingChange::NONE) return false;
  const bool sp_carries =
      selection.transient_type == TransientType::STEP_SP || selection.transient_type == TransientType::PULSE_SP;
  QString text;
  // A CO verdict is answered first, whatever the transient type, with the text about a loop in
  // manual. For the other verdicts the type picks the text: STEP_SP and PULSE_SP ask for a change
  // of SP, STEP_CO_OPEN and PULSE_CO for a change of CO.
  if (missing == MissingChange::CO) {
    ui_log()->warn("Identification refused: CO does not change in the selection, the loop is held in manual");
    text = QStringLiteral(
        "В выбранном участке выход регулятора (CO) не меняется: контур, по-видимому, в ручном режиме, и PV не "
        "зависит от CO, модель определить нельзя. Запишите переходный процесс в автоматическом режиме.");
  } else if (sp_carries) {
    ui_log()->warn("Identification refused: SP does not change in the selection, there is no step to identify");
    text = QStringLiteral(
        "В выбранном участке задание (SP) не меняется: нет изменения, по которому можно определить модель. "
        "Выберите участок с изменением SP.");
  } else {
    ui_log()->warn("Identification refused: CO does not change in the selection, there is no step to identify");
    text = QStringLiteral(
        "В выбранном участке выход регулятора (CO) не меняется: нет изменения, по которому можно определить "
        "модель. Выберите участок с изменением CO.");
  }
  dialogs.warning(parent, QStringLiteral("Ошибка идентификации"), text);
  // True means refused and already reported, so the caller only has to stop.
  return true;
}

}  // namespace

// Builds the page, stores in members the widgets that later methods read, and connects the
// buttons. The page is returned without a parent, so the caller has to place it; the group box and
// the chart become its children through page_layout at the end.
QWidget* MainWindow::_create_identification_tab() {
  auto* page = new QWidget();
  auto* page_layout = new QHBoxLayout(page);

  auto* group = new QGroupBox(QStringLiteral("Параметры идентификации"));
  auto* layout = new QVBoxLayout(group);

  auto* guide = new QLabel(QStringLiteral(
      "<b>Инструкция:</b> 1) Задайте <b>Шкалу PV</b> (min/max в инженерных единицах процесса — например 0..150 "
      "для температуры). CO жёстко 0..100% как в SUPCON. 2) Выделите мышью участок переходного процесса на "
      "графике (от момента ступеньки SP до выхода на стационар). 3) Нажмите <b>Идентификация</b>. 4) Проверьте "
      "совпадение модели (оранжевая) с PV (синяя). <br><i>Ko будет безразмерным (как в SUPCON), это нужно для "
      "корректного расчёта PB.</i>"));
  guide->setWordWrap(true);
  guide->setStyleSheet(
      QStringLiteral("background: #EEF4FF; border: 1px solid #B0C4DE; border-radius: 4px; padding: 6px; color: #333;"));
  layout->addWidget(guide);

  auto* setup = new QFormLayout();
  _transient_type_combo = new QComboBox();
  _transient_type_combo->setObjectName(QStringLiteral("transient_type_combo"));
  // The order must match kTransientTypes, because _do_identify turns the chosen index straight
  // into a type: index 1, the open-loop curve, gives STEP_CO_OPEN. An item added, removed or moved
  // here needs the same change there, or the fit runs under the wrong type.
  _transient_type_combo->addItems(
      {QStringLiteral("Ступенчатое изменение задания (SP)"), QStringLiteral("Кривая разгона (CO, разомкнутый контур)"),
       QStringLiteral("Импульсное изменение задания"), QStringLiteral("Импульсное изменение CO")});
  setup->addRow(QStringLiteral("Тип процесса:"), _transient_type_combo);

  // Read by nothing: every fit yields a self-regulating model.
  _object_type_combo = new QComboBox();
  _object_type_combo->setObjectName(QStringLiteral("object_type_combo"));
  _object_type_combo->addItems(
      {QStringLiteral("Автоопределение"), QStringLiteral("С самовыравниванием"), QStringLiteral("Интегральный")});
  setup->addRow(QStringLiteral("Тип объекта:"), _object_type_combo);

  auto* scale_row = new QHBoxLayout();
  // The two bounds are independent boxes, so a minimum at or above the maximum can be typed. It is
  // caught by _accept_scales when a fit or a redraw is asked for, not here.
  _pv_min_spin = make_spin("pv_min_spin", -1000000000.0, 1000000000.0, 3);
  _pv_min_spin->setValue(0.0);
  _pv_min_spin->setToolTip(kScaleTip);
  _pv_max_spin = make_spin("pv_max_spin", -1000000000.0, 1000000000.0, 3);
  _pv_max_spin->setValue(100.0);
  _pv_max_spin->setToolTip(kScaleTip);
  _pv_unit_edit = new QLineEdit(QStringLiteral("%"));
  _pv_unit_edit->setObjectName(QStringLiteral("pv_unit_edit"));
  _pv_unit_edit->setMaximumWidth(50);
  _pv_unit_edit->setToolTip(QStringLiteral("Единицы измерения PV (только для отображения)"));
  scale_row->addWidget(new QLabel(QStringLiteral("min:")));
  scale_row->addWidget(_pv_min_spin);
  scale_row->addWidget(new QLabel(QStringLiteral("max:")));
  scale_row->addWidget(_pv_max_spin);
  scale_row->addWidget(new QLabel(QStringLiteral("ед.:")));
  scale_row->addWidget(_pv_unit_edit);
  setup->addRow(QStringLiteral("Шкала PV:"), scale_row);
  layout->addLayout(setup);

  _btn_identify = make_button("btn_identify", QStringLiteral("Идентификация"));
  QObject::connect(_btn_identify, &QPushButton::clicked, this, &MainWindow::_do_identify);
  layout->addWidget(_btn_identify);

  layout->addWidget(new QLabel(QStringLiteral("<b>Модель объекта</b>")));

  auto* model_form = new QFormLayout();
  _model_type_label = new QLabel(QStringLiteral("—"));
  _model_type_label->setObjectName(QStringLiteral("model_type_label"));
  _model_formula_label = new QLabel();
  _model_formula_label->setObjectName(QStringLiteral("model_formula_label"));
  _model_direction_label = new QLabel(QStringLiteral("—"));
  _model_direction_label->setObjectName(QStringLiteral("model_direction_label"));
  _model_direction_label->setToolTip(
      QStringLiteral("Direct: при росте PV регулятор увеличивает CO (SUPCON SWPN=OFF). Reverse: при росте PV "
                     "регулятор уменьшает CO (SWPN=ON). Определяется автоматически по знаку ΔPV/ΔCO."));
  // Ko may be negative, for a process whose PV falls as CO rises. To stops at 0.01, so an edited
  // time constant cannot be zero or negative, while tau may be 0, a model without dead time.
  _ko_spin = make_spin("ko_spin", -1000.0, 1000.0, 4);
  _to_spin = make_spin("to_spin", 0.01, 100000.0, 2);
  _tau_spin = make_spin("tau_spin", 0.0, 100000.0, 2);
  model_form->addRow(QStringLiteral("Тип:"), _model_type_label);
  model_form->addRow(QStringLiteral("Формула:"), _model_formula_label);
  model_form->addRow(QStringLiteral("Направление:"), _model_direction_label);
  model_form->addRow(QStringLiteral("Ko:"), _ko_spin);
  model_form->addRow(QStringLiteral("To:"), _to_spin);
  model_form->addRow(QStringLiteral("τ:"), _tau_spin);
  layout->addLayout(model_form);

  // The boxes start from the current model. An edit copies only its own box into the model, so the
  // rounded or clamped value that another box shows never overwrites the model's. The direction
  // label keeps its dash until a model is fitted.
  _show_model_parameters();
  // An edit changes the model but not the chart: the drawn curve stays as it was until "Пересчёт"
  // is pressed or a new fit is made.
  QObject::connect(_ko_spin, &QDoubleSpinBox::valueChanged, this,
                   [this](double value) { run_guarded("_on_model_changed", [&] { _model.K = value; }); });
  QObject::connect(_to_spin, &QDoubleSpinBox::valueChanged, this,
                   [this](double value) { run_guarded("_on_model_changed", [&] { _model.T1 = value; }); });
  QObject::connect(_tau_spin, &QDoubleSpinBox::valueChanged, this,
                   [this](double value) { run_guarded("_on_model_changed", [&] { _model.tau = value; }); });

  auto* model_buttons = new QHBoxLayout();
  _btn_recalc = make_button("btn_recalc", QStringLiteral("Пересчёт"));
  QObject::connect(_btn_recalc, &QPushButton::clicked, this, &MainWindow::_update_model_curve);
  model_buttons->addWidget(_btn_recalc);
  _btn_reset_model = make_button("btn_reset_model", QStringLiteral("Сброс"));
  QObject::connect(_btn_reset_model, &QPushButton::clicked, this, &MainWindow::_reset_model);
  model_buttons->addWidget(_btn_reset_model);
  layout->addLayout(model_buttons);

  auto* archive_group = new QGroupBox(QStringLiteral("Архив переходных процессов"));
  auto* archive_layout = new QVBoxLayout(archive_group);
  auto* save = make_button("btn_save_archive", QStringLiteral("Сохранить в архив"));
  QObject::connect(save, &QPushButton::clicked, this, &MainWindow::_save_archive);
  archive_layout->addWidget(save);
  auto* load = make_button("btn_load_archives", QStringLiteral("Загрузить архив(ы)..."));
  QObject::connect(load, &QPushButton::clicked, this, &MainWindow::_load_archives);
  archive_layout->addWidget(load);
  _archive_list = new QListWidget();
  _archive_list->setObjectName(QStringLiteral("archive_list"));
  _archive_list->setMaximumHeight(120);
  archive_layout->addWidget(_archive_list);
  auto* archive_buttons = new QHBoxLayout();
  auto* multi = make_button("btn_multi_archive", QStringLiteral("Мультиархивная идент."));
  QObject::connect(multi, &QPushButton::clicked, this, &MainWindow::_identify_multi_archive);
  archive_buttons->addWidget(multi);
  auto* clear = make_button("btn_clear_archives", QStringLiteral("Очистить"));
  QObject::connect(clear, &QPushButton::clicked, this, &MainWindow::_clear_archives);
  archive_buttons->addWidget(clear);
  archive_layout->addLayout(archive_buttons);
  layout->addWidget(archive_group);
  layout->addStretch();

  _ident_chart = new TrendChart();
  _ident_chart->setObjectName(QStringLiteral("ident_chart"));
  // Stretch factors 1 and 3 share the width so that the chart gets about three quarters of it.
  page_layout->addWidget(group, 1);
  page_layout->addWidget(_ident_chart, 3);
  return page;
}

// Runs one fit from the checks to the drawn curve. The refusals all come before _model, the labels
// and the chart are touched, so a refused or failed fit leaves the previous model on screen and in
// use.
void MainWindow::_do_identify() {
  run_guarded("_do_identify", [&] {
    if (_recorded.time.size() < kMinSamples) {
      _dialogs->warning(this, QStringLiteral("Ошибка"),
                        QStringLiteral("Недостаточно данных. Запишите переходный процесс."));
      return;
    }
    // Read once and used for both the fit and the curve, so that the two cannot differ in scale.
    const Scales scales = _current_scales();
    if (!_accept_scales(scales)) return;

    const int type_index = _transient_type_combo->currentIndex();
    // An index of -1, an empty selector, keeps the type the recording already has. The type is
    // stored before _selected_recording runs, because that copies it into the samples, where the
    // checks and the fit find it.
    if (type_index >= 0 && static_cast<std::size_t>(type_index) < kTransientTypes.size())
      _recorded.transient_type = kTransientTypes[static_cast<std::size_t>(type_index)];

    const TransientData data = _selected_recording();
    if (data.time.empty()) return;  // cannot happen: the recording holds at least 10 samples
    // Equal counts mean that every sample was taken, either for want of a selector or because the
    // selection was too small. The selector is then stretched over the recording after the fit.
    const bool took_whole_recording = data.time.size() == _recorded.time.size();
    ui_log()->info("Identification: {} points, PV=[{}..{}], SP=[{}..{}], CO=[{}..{}], type={}", data.time.size(),
                   fixed_text(data.pv.front(), 3), fixed_text(data.pv.back(), 3), fixed_text(data.sp.front(), 3),
                   fixed_text(data.sp.back(), 3), fixed_text(data.co.front(), 3), fixed_text(data.co.back(), 3),
                   data.transient_type);
    const std::optional<TransientData> fitted = _even_selection(data);
    // The order of the two tests matters: a gap leaves fitted empty, and it may be dereferenced
    // only once it is known to hold samples. Both have told the user by the time they refuse.
    if (!fitted || refuse_without_change(*_dialogs, this, *fitted)) return;

    try {
      // Lives only inside the try block, so it is gone before the handler opens its warning box.
      const BusyCursor busy;
      // The assignment happens only when the fit returns; if it throws, _model keeps its old
      // values.
      _model = identify_fopdt(*fitted, scales);
    } catch (const std::exception& error) {
      ui_log()->error("Identification failed: {}", error.what());
      _dialogs->warning(this, QStringLiteral("Ошибка идентификации"), q(error.what()));
      return;
    }
    ui_log()->info("Model identified: K={}, T1={}, tau={}, type={}, reverse={}", fixed_text(_model.K, 6),
                   fixed_text(_model.T1, 2), fixed_text(_model.tau, 2), _model.object_type,
                   _model.reverse ? "True" : "False");

    _model_type_label->setText(QStringLiteral("С самовыравниванием (FOPDT)"));
    _model_formula_label->setText(kFormula);
    _show_model_direction();
    // Fills the boxes without their signals, so _model keeps the full precision of the fit and not
    // the rounded figures on show.
    _show_model_parameters();

    // The whole recording, with the model over the fitted part; a selector left from another
    // recording (or an archive) is placed anew. The selector marks what the fit took, so that the
    // next press fits the same part until the user moves it.
    if (!_ident_chart_shows_recording()) _ident_chart->remove_region_selection();
    _ident_chart->set_data(_recorded.time, _recorded.pv, _recorded.sp, _recorded.co);
    // Has to follow the check above: set earlier, it would make the chart count as showing this
    // recording, and a selector left from another one would stay in place.
    _ident_chart_recording = _record_start_time;
    const ModelCurve curve = _draw_model_curve(*fitted, scales);
    ui_log()->info("Model curve: PV_model [{}..{}], CO deviation (norm) [{}..{}]", fixed_text(curve.pv.front(), 3),
                   fixed_text(curve.pv.back(), 3), fixed_text(curve.co_deviation.front(), 3),
                   fixed_text(curve.co_deviation.back(), 3));
    // A selection that the fit used as it was keeps the user's bounds. If a selector covered only
    // 6 of 600 samples, all 600 were fitted, and the selector is widened from the first sample's
    // time to the last.
    if (TimeRegion* region = _ident_chart->enable_region_selection(); region && took_whole_recording)
      region->set_bounds(data.time.front(), data.time.back());
    _tabs->setCurrentIndex(2);
    _status_label->setText(q("Идентификация: Ko=" + fixed_text(_model.K, 4) + ", To=" + fixed_text(_model.T1, 2) +
                             ", τ=" + fixed_text(_model.tau, 2)));
  });
}

// Copies all three boxes at once, so afterwards the model holds the values as displayed: K and the
// two times at the decimals of their boxes.
void MainWindow::_on_model_changed() {
  run_guarded("_on_model_changed", [&] {
    _model.K = _ko_spin->value();
    _model.T1 = _to_spin->value();
    _model.tau = _tau_spin->value();
  });
}

// Redraws the model without fitting. Unlike a fit it adds no selector, so a chart that it has just
// switched to this recording offers none, and the next fit takes the whole recording.
void MainWindow::_update_model_curve() {
  run_guarded("_update_model_curve", [&] {
    // Comes before the checks, so the values in the boxes reach the model even when no curve can
    // be drawn.
    _on_model_changed();
    // Fewer than two samples span no time, so there is nothing to draw a curve over; this ends
    // quietly, without a box.
    if (_recorded.time.size() < 2) return;
    const Scales scales = _current_scales();
    if (!_accept_scales(scales)) return;
    // Over the part that a fit would take now, like the fit's own curve.
    const std::optional<TransientData> samples = _even_selection(_selected_recording());
    if (!samples) return;
    if (!_ident_chart_shows_recording()) {
      // A selector placed on other data has bounds that mean nothing here, so it goes before the
      // new data is set.
      _ident_chart->remove_region_selection();
      _ident_chart->set_data(_recorded.time, _recorded.pv, _recorded.sp, _recorded.co);
      _ident_chart_recording = _record_start_time;
    }
    _draw_model_curve(*samples, scales);
  });
}

// Only collects the values; callers must pass the result to _accept_scales before using it. CO is
// fixed at 0 to 100 %, and an emptied unit box is read as "%". With PV bounds of 0 and 150, a PV
// of 75 lies at 50 % of the scale.
Scales MainWindow::_current_scales() const {
  const QString unit = _pv_unit_edit->text();
  return Scales{.pv_min = _pv_min_spin->value(),
                .pv_max = _pv_max_spin->value(),
                .pv_unit = unit.isEmpty() ? std::string("%") : unit.toStdString(),
                .co_min = 0.0,
                .co_max = 100.0,
                .co_unit = "%",
                .normalized = true};
}

// Drops the user's edits by fitting again, over the part now selected and under the same checks.
// When that fit is refused, the edited values stay.
void MainWindow::_reset_model() {
  run_guarded("_reset_model", [&] { _do_identify(); });
}

// Shows the flag that the fit set. Edits of Ko leave _model.reverse alone, so the label needs
// refreshing only after a new model is fitted.
void MainWindow::_show_model_direction() {
  _model_direction_label->setText(_model.reverse ? QStringLiteral("<b>Reverse</b> (PV↑ → CO↓), SUPCON: SWPN = ON")
                                                 : QStringLiteral("<b>Direct</b> (PV↑ → CO↑), SUPCON: SWPN = OFF"));
}

// Copies the model into the boxes, never the other way. Without the blockers each setValue would
// emit valueChanged and write the shown figure back: a K of 0.123456 appears as 0.1235 in the
// four-decimal box, and the model would become 0.1235 too. The blockers end with the function, so
// later edits by the user are heard again.
void MainWindow::_show_model_parameters() {
  const QSignalBlocker ko(_ko_spin);
  const QSignalBlocker to(_to_spin);
  const QSignalBlocker tau(_tau_spin);
  _ko_spin->setValue(_model.K);
  _to_spin->setValue(_model.T1);
  _tau_spin->setValue(_model.tau);
}

// Returns false once the user has been told, so callers just stop. Bounds of 0 and 150 pass; 100
// and 100, or 150 and 0, do not.
bool MainWindow::_accept_scales(const Scales& scales) {
  // Equal bounds leave no span to normalise by; inverted ones would turn the gain against the
  // direction, which is decided on the raw SP and CO.
  if (scales.pv_min < scales.pv_max) return true;
  ui_log()->warn("PV scale refused: min {} is not below max {}", number_text(scales.pv_min),
                 number_text(scales.pv_max));
  _dialogs->warning(this, QStringLiteral("Ошибка"),
                    QStringLiteral("Шкала PV: min должен быть меньше max. Задайте min < max."));
  return false;
}

// The start time serves as the recording's identity. Code that puts other data on the chart must
// keep _ident_chart_recording in step, or a selector would be applied to samples it was not placed
// on.
bool MainWindow::_ident_chart_shows_recording() const { return _ident_chart_recording == _record_start_time; }

// Gives the samples on an even time grid, or none after reporting a gap. Only a RecordingGapError
// is handled here; other exceptions go on to the caller. A gap from 12.0 to 19.5 is reported as
// 7.5 s long with both ends, so the user can select around it.
std::optional<TransientData> MainWindow::_even_selection(const TransientData& selection) {
  try {
    return on_even_grid(selection);
  } catch (const RecordingGapError& gap) {
    ui_log()->warn("Identification refused: {}", gap.what());
    _dialogs->warning(
        this, QStringLiteral("Ошибка идентификации"),
        q("В выбранном участке разрыв записи " + fixed_text(gap.to() - gap.from(), 1) + " с (от " +
          fixed_text(gap.from(), 1) + " до " + fixed_text(gap.to(), 1) + " с). Выберите участок без разрыва."));
    return std::nullopt;
  }
}

// Returns a copy of the samples to fit, with the transient type, and leaves the recording
// untouched. The selector decides if it belongs to this recording and covers at least kMinSamples
// samples; otherwise everything is taken, so the result can be wider than what the user marked.
TransientData MainWindow::_selected_recording() const {
  TransientData selected;
  selected.transient_type = _recorded.transient_type;
  // The shortest of the four series sets the limit, so that no index runs past the end of another.
  const std::size_t n =
      std::min({_recorded.time.size(), _recorded.pv.size(), _recorded.sp.size(), _recorded.co.size()});
  // Appends to all four series together for each time that passes the test, so that one index
  // always means one instant.
  const auto take = [&](auto&& keep) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!keep(_recorded.time[i])) continue;
      selected.time.push_back(_recorded.time[i]);
      selected.pv.push_back(_recorded.pv[i]);
      selected.sp.push_back(_recorded.sp[i]);
      selected.co.push_back(_recorded.co[i]);
    }
  };
  // Without a selector (before the first fit of this recording, or with only a model curve drawn
  // over it) the chart's range is merely what it showed last: the whole recording is taken.
  if (_ident_chart_shows_recording() && _ident_chart->region()) {
    const auto [t0, t1] = _ident_chart->get_selected_range();
    // Both ends count as inside, so after the selector is stretched to the first and last sample,
    // those two are still taken.
    take([&](double t) { return t0 <= t && t <= t1; });
    if (selected.time.size() >= kMinSamples) return selected;
    // The few samples already copied must go, or they would appear twice, once ahead of the whole
    // recording. Clearing series by series keeps the transient type set above.
    selected.time.clear(), selected.pv.clear(), selected.sp.clear(), selected.co.clear();
  }
  take([](double) { return true; });
  return selected;
}

// Computes the curve of the present _model at the times of the samples and puts it on the chart.
// The recorded data is not touched, so callers first make sure that the chart shows the right
// recording. The curve is returned for the fit to log its end values.
ModelCurve MainWindow::_draw_model_curve(const TransientData& samples, const Scales& scales) {
  ModelCurve curve = model_curve(_model, scales, samples);
  _ident_chart->set_model_curve(samples.time, curve.pv);
  return curve;
}

}  // namespace varnolo

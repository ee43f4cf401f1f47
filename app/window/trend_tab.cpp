/*
 * Builds the trend page and runs the recording behind it. While polling is on, a poll tick reads
 * PV, SP and CO together, stamps them with seconds since the recording began, and appends them to
 * both the chart and `_recorded`, whose four vectors stay index-aligned. Starting a poll replaces
 * the previous recording, so the unsaved samples are measured first and the user may be asked.
 * Manual SP and CO writes share one path with its own error dialog. Both reads and writes hand
 * over to `_on_link_lost` when an error leaves the client disconnected.
 */
#include "app/window/main_window.hpp"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "app/core/log.hpp"
#include "app/core/number_text.hpp"
#include "app/opc/loop_cycle.hpp"
#include "app/opc/opc_errors.hpp"
#include "app/window/chart_widget.hpp"
#include "app/window/slot_guard.hpp"

namespace varnolo {

namespace {

spdlog::logger& ui_log() { return *log::get("varnolo.ui"); }

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// Seconds on a monotonic clock: the recording's times are differences of these, so a step of the
// wall clock cannot bend a transient.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The poll period; the trend breaks its lines where samples lie more than 2.5 periods apart.
constexpr int poll_period_ms = 1000;

// The range and decimals go first because a spin box clamps and rounds a value as it is set; under
// the default range, whose top is 99.99, a larger start value would be cut. The box has no parent
// until a layout takes it.
QDoubleSpinBox* write_spin(WriteRange range, int decimals, double value) {
  auto* spin = new QDoubleSpinBox();
  spin->setRange(range.lower, range.upper);
  spin->setDecimals(decimals);
  spin->setValue(value);
  return spin;
}

}  // namespace

QWidget* MainWindow::_create_trend_tab() {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);

  _trend_guide = new QLabel(
      QStringLiteral("<b>Порядок работы:</b> 1) Дождитесь стабилизации PV (ровная линия). 2) Измените задание SP на "
                     "контроллере (ступенька 10-30% диапазона). 3) Дождитесь выхода PV на новый стационар. "
                     "4) Перейдите на вкладку <b>Идентификация</b>."));
  _trend_guide->setObjectName(QStringLiteral("trend_guide"));
  _trend_guide->setWordWrap(true);
  QSizePolicy guide_policy = _trend_guide->sizePolicy();  // keeps the height for the width of wrapped text
  guide_policy.setVerticalPolicy(QSizePolicy::Maximum);   // the chart takes the rest of the height
  _trend_guide->setSizePolicy(guide_policy);
  _trend_guide->setStyleSheet(
      QStringLiteral("background: #EEF4FF; border: 1px solid #B0C4DE; border-radius: 4px; padding: 6px; color: #333;"));
  layout->addWidget(_trend_guide);

  auto* row = new QHBoxLayout();
  _sp_write_spin = write_spin(sp_write_range, 2, 50.0);  // the built-in loop's SP, %
  _sp_write_spin->setObjectName(QStringLiteral("sp_write_spin"));
  _btn_write_sp = new QPushButton(QStringLiteral("Записать SP"));
  _btn_write_sp->setObjectName(QStringLiteral("btn_write_sp"));
  QObject::connect(_btn_write_sp, &QPushButton::clicked, this, &MainWindow::_write_sp);
  _co_write_spin = write_spin(co_write_range, 1, 35.0);
  _co_write_spin->setObjectName(QStringLiteral("co_write_spin"));
  _btn_write_co = new QPushButton(QStringLiteral("Записать CO"));
  _btn_write_co->setObjectName(QStringLiteral("btn_write_co"));
  QObject::connect(_btn_write_co, &QPushButton::clicked, this, &MainWindow::_write_co);
  row->addWidget(new QLabel(QStringLiteral("SP:")));
  row->addWidget(_sp_write_spin);
  row->addWidget(_btn_write_sp);
  row->addWidget(new QLabel(QStringLiteral("    CO:")));
  row->addWidget(_co_write_spin);
  row->addWidget(_btn_write_co);
  row->addStretch();
  layout->addLayout(row);

  _trend_chart = new TrendChart();
  _trend_chart->setObjectName(QStringLiteral("trend_chart"));
  // 1000 ms gives 1.0 s here, so a gap of more than 2.5 s between samples breaks the lines.
  _trend_chart->set_sample_period(poll_period_ms / 1000.0);
  _trend_chart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  layout->addWidget(_trend_chart);
  return page;
}

// Handles its own failures so that the user gets a dialog as well as a log line; `run_guarded` in
// the callers catches what still escapes, such as an error thrown while reporting. An empty tag
// stops here, before anything is sent.
void MainWindow::_write_tag(const char* name, const std::string& tag, double value) {
  const QString shown_name = QString::fromLatin1(name);
  if (tag.empty()) {
    _dialogs->warning(this, QStringLiteral("Ошибка"), QStringLiteral("Тег %1 не назначен").arg(shown_name));
    return;
  }
  try {
    _async.run(_opc.write_value(tag, value));
    ui_log().info("Written {}={} to {}", name, number_text(value), tag);
  } catch (...) {
    const std::string error = error_message(std::current_exception());
    ui_log().error("Write {} failed: {}", name, error);
    // A write can fail on a live link too, so the link is treated as lost only when the client
    // says it is disconnected.
    if (!_opc.connected()) _on_link_lost(error);
    _dialogs->warning(this, QStringLiteral("Ошибка"),
                      QStringLiteral("Не удалось записать %1: ").arg(shown_name) + qtext(error));
  }
}

// The tag comes from `_config`, not from the edit field: `_toggle_polling` copies the fields there
// when a start is requested.
void MainWindow::_write_sp() {
  run_guarded("_write_sp", [&] { _write_tag("SP", _config.sp_tag, _sp_write_spin->value()); });
}

void MainWindow::_write_co() {
  run_guarded("_write_co", [&] { _write_tag("CO", _config.co_tag, _co_write_spin->value()); });
}

// Leaves `_recorded` and the chart alone, so a stopped recording can still be used; the next start
// is what replaces it.
void MainWindow::_stop_polling() {
  _poll_timer.stop();
  _polling = false;
  _btn_poll->setText(QStringLiteral("Запустить опрос"));
}

void MainWindow::_toggle_polling() {
  run_guarded("_toggle_polling", [&] {
    // The button's text changes under the cursor: the second click of a double click would toggle
    // polling back (and a start replaces the recording).
    const double now = monotonic_seconds();
    // The clock is in seconds and Qt's interval in milliseconds. With an interval of 400 ms, a
    // click 0.2 s after the last toggle gives 200 < 400 and is ignored. An ignored click does not
    // renew the time stamp, so repeated clicking cannot lock the button.
    if (_poll_toggled_at && (now - *_poll_toggled_at) * 1000.0 < QApplication::doubleClickInterval()) {
      ui_log().debug("Poll toggle ignored: a second click within the double-click interval");
      return;
    }
    if (_polling) {
      _stop_polling();
      _poll_toggled_at = now;
      return;
    }
    _config.pv_tag = _pv_tag_edit->text().trimmed().toStdString();
    _config.sp_tag = _sp_tag_edit->text().trimmed().toStdString();
    _config.co_tag = _co_tag_edit->text().trimmed().toStdString();
    if (_config.pv_tag.empty() || _config.sp_tag.empty() || _config.co_tag.empty()) {
      _dialogs->warning(this, QStringLiteral("Ошибка"), QStringLiteral("Укажите теги PV, SP, CO"));
      return;
    }
    // Asked before anything is cleared: a refusal leaves the chart, the samples and their saved
    // ranges as they were.
    if (!_confirm_dropping_recording(
            QStringLiteral("Новая запись"),
            QStringLiteral("Начать новую запись? Текущая запись (%1 точек, %2 с) не сохранена и будет заменена."),
            "New recording"))
      return;
    _record_start_time = monotonic_seconds();
    _trend_chart->clear();
    _recorded = TransientData{};
    // The saved ranges are in the old recording's time, which also began near 0. Left in place,
    // they would mark new samples with the same times as already saved.
    _recorded_saved.clear();
    _polling = true;
    _poll_timer.setSingleShot(false);
    _poll_timer.start(poll_period_ms);
    _btn_poll->setText(QStringLiteral("Остановить опрос"));
    _tabs->setCurrentIndex(1);
    // Read afresh because the question above may have stayed open for seconds: measured from
    // `now`, the double-click interval could already be over.
    _poll_toggled_at = monotonic_seconds();
  });
}

// Counts the samples outside every saved range (both ends inclusive) and adds up the time between
// neighbouring unsaved ones, leaving out the saved stretches. For times 0 to 5 at 1 s steps with
// 2..3 saved, the samples 0, 1, 4 and 5 give a count of 4 and a span of 1 + 1 = 2 s, not 5.
MainWindow::UnsavedSamples MainWindow::_unsaved_samples() const {
  const auto saved = [&](double t) {
    return std::any_of(_recorded_saved.begin(), _recorded_saved.end(),
                       [t](const std::pair<double, double>& part) { return part.first <= t && t <= part.second; });
  };
  UnsavedSamples unsaved;
  bool in_run = false;  // the previous sample was unsaved too
  double previous = 0.0;
  for (const double t : _recorded.time) {
    if (saved(t)) {
      in_run = false;
      continue;
    }
    ++unsaved.count;
    if (in_run) unsaved.span += t - previous;
    previous = t;
    in_run = true;
  }
  return unsaved;
}

bool MainWindow::_confirm_dropping_recording(const QString& title, const QString& text, const char* action) {
  const UnsavedSamples unsaved = _unsaved_samples();
  // True means go ahead. Up to 9 unsaved samples are dropped without a question; from 10 on the
  // user decides.
  if (unsaved.count < 10) return true;
  if (_dialogs->question(this, title,
                         text.arg(qtext(std::to_string(unsaved.count)), qtext(fixed_text(unsaved.span, 0)))))
    return true;
  ui_log().info("{} declined: the recording ({} unsaved samples) is kept", action, unsaved.count);
  return false;
}

void MainWindow::_poll_opc() {
  run_guarded("_poll_opc", [&] {
    // A tick on a link that is gone (or was never there) fails in the read, with the reason.
    try {
      const std::vector<double> values =
          _async.run(_opc.read_multiple({_config.pv_tag, _config.sp_tag, _config.co_tag}));
      // Taken after the read returns, so the time a slow read needs is part of the sample's time.
      const double t = monotonic_seconds() - _record_start_time;
      // Must come before the indexing below, which relies on three values in the order of the
      // requested tags.
      if (values.size() != 3) throw std::runtime_error("the read gave " + std::to_string(values.size()) + " values");
      const double pv = values[0], sp = values[1], co = values[2];

      // A sample with a failed read (NaN) or a value that is no number at all is dropped whole.
      if (!std::isfinite(pv) || !std::isfinite(sp) || !std::isfinite(co)) {
        ui_log().warn("t={}s poll returned NaN: PV={} SP={} CO={}", fixed_text(t, 1), number_text(pv), number_text(sp),
                      number_text(co));
        _status_label->setText(QStringLiteral("Опрос: NaN — проверьте NodeId тегов"));
        return;
      }
      ui_log().debug("t={}s PV={} SP={} CO={}", fixed_text(t, 1), fixed_text(pv, 4), fixed_text(sp, 4),
                     fixed_text(co, 4));
      _trend_chart->add_point(t, pv, sp, co);
      _recorded.time.push_back(t);
      _recorded.pv.push_back(pv);
      _recorded.sp.push_back(sp);
      _recorded.co.push_back(co);
      _status_label->setText(qtext("Опрос: t=" + fixed_text(t, 0) + "s  PV=" + fixed_text(pv, 3) +
                                   "  SP=" + fixed_text(sp, 3) + "  CO=" + fixed_text(co, 1) + "%"));
    } catch (...) {
      const std::string error = error_message(std::current_exception());
      // On a live link the error is only shown and the timer keeps running, so the next tick tries
      // again.
      if (!_opc.connected()) {
        _on_link_lost(error);
        return;
      }
      ui_log().error("Poll error: {}", error);
      _status_label->setText(QStringLiteral("Ошибка опроса: ") + qtext(error));
    }
  });
}

}  // namespace varnolo

#include "app/window/main_window.hpp"

// Transient archives on the identification tab: saving the selected part of the recording, loading
// archive files into the tab's list, one model fitted over all loaded archives, and clearing the list.

#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QTabWidget>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "app/core/identifier.hpp"
#include "app/core/log.hpp"
#include "app/core/number_text.hpp"
#include "app/window/busy_cursor.hpp"
#include "app/window/chart_widget.hpp"
#include "app/window/model_curve.hpp"
#include "app/window/slot_guard.hpp"

namespace varnolo {

namespace {

std::shared_ptr<spdlog::logger> ui_log() { return log::get("varnolo.ui"); }

QString q(const std::string& text) { return QString::fromStdString(text); }

// The loop's name from its PV node id: the id without one trailing ".PV", ".SV", ".MV", ".SP", ".CO"
// or "&VALUE" (in any letter case); "unknown" for an empty id.
QString loop_name_of(const QString& pv_tag) {
  if (pv_tag.isEmpty()) return QStringLiteral("unknown");
  for (const char* suffix : {".PV", ".SV", ".MV", ".SP", ".CO", "&VALUE"}) {
    const QString ending = QString::fromLatin1(suffix);
    if (pv_tag.endsWith(ending, Qt::CaseInsensitive)) return pv_tag.left(pv_tag.size() - ending.size());
  }
  return pv_tag;
}

// `name` with every character that a file name cannot hold on the desktop's file systems (path
// separators, drive colons, wildcards, quotes, control characters) replaced by an underscore.
QString file_name_safe(QString name) {
  const QString forbidden = QStringLiteral("<>:\"/\\|?*");
  for (QChar& c : name)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || forbidden.contains(c)) c = QLatin1Char('_');
  return name;
}

// The loop names of `archives`, quoted and in order of first appearance, when there are several;
// empty when they all belong to one loop.
std::string loop_names_if_several(const std::vector<LoadedArchive>& archives) {
  std::vector<std::string> names;
  for (const LoadedArchive& archive : archives)
    if (std::find(names.begin(), names.end(), archive.loop_name) == names.end()) names.push_back(archive.loop_name);
  if (names.size() < 2) return {};
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "«" : ", «") + name + "»";
  return text;
}

}  // namespace

void MainWindow::_save_archive() {
  run_guarded("_save_archive", [&] {
    if (_recorded.time.size() < 10) {
      _dialogs->warning(this, QStringLiteral("Ошибка"), QStringLiteral("Нет записанных данных для сохранения."));
      return;
    }
    const QString loop_name = loop_name_of(q(_config.pv_tag));

    const std::optional<QString> description = _dialogs->text(
        this, QStringLiteral("Описание"), QStringLiteral("Описание записи (условия, нагрузка и т.д.):"), loop_name);
    if (!description) return;
    const QString conditions =
        _dialogs->text(this, QStringLiteral("Условия"), QStringLiteral("Режим работы / нагрузка:"), QString())
            .value_or(QString());

    // A copy: polling goes on appending to the recording while the save dialog is open.
    const TransientData data = _selected_recording();

    const QString path = _dialogs->save_file_name(this, QStringLiteral("Сохранить архив"),
                                                  file_name_safe(loop_name) + QStringLiteral(".json"),
                                                  QStringLiteral("JSON архив (*.json)"));
    // Only a path that the user chose is written: without one the archive writer would pick a file
    // of its own.
    if (path.isEmpty()) return;

    try {
      const std::optional<ProcessModel> model = _model.K != 1.0 ? std::optional(_model) : std::nullopt;
      const std::string written = save_archive(data, loop_name.toStdString(), description->toStdString(),
                                               conditions.toStdString(), model, path.toStdString());
      // The copy holds every sample of the recording from its first time to its last (a selection is
      // a time range, and samples that came since lie later): that part counts as saved.
      if (!data.time.empty()) _recorded_saved.emplace_back(data.time.front(), data.time.back());
      const QString shown = q(written);
      _status_label->setText(QStringLiteral("Архив сохранён: ") + QFileInfo(shown).fileName());
      const double duration = data.time.empty() ? 0.0 : data.time.back() - data.time.front();
      _dialogs->information(this, QStringLiteral("Готово"),
                            QStringLiteral("Архив сохранён:\n") + shown + QStringLiteral("\n\nТочек: ") +
                                QString::number(data.time.size()) + QStringLiteral(", Длительность: ") +
                                q(fixed_text(duration, 0)) + QStringLiteral(" сек"));
    } catch (const std::exception& error) {
      ui_log()->error("Archive save failed: {}", error.what());
      _dialogs->warning(this, QStringLiteral("Ошибка"), QStringLiteral("Не удалось сохранить: ") + q(error.what()));
    }
  });
}

void MainWindow::_load_archives() {
  run_guarded("_load_archives", [&] {
    const QStringList paths = _dialogs->open_file_names(this, QStringLiteral("Загрузить архивы"), QString(),
                                                        QStringLiteral("JSON архив (*.json);;Все файлы (*)"));
    if (paths.isEmpty()) return;
    for (const QString& path : paths) {
      try {
        LoadedArchive archive = load_archive(path.toStdString());
        std::string row = archive.description + " (" + std::to_string(archive.data.time.size()) + " точек)";
        if (archive.model)
          row += " K=" + fixed_text(archive.model->K, 3) + " T=" + fixed_text(archive.model->T1, 1) +
                 " τ=" + fixed_text(archive.model->tau, 1);
        const bool empty = archive.data.time.empty();
        _loaded_archives.push_back(std::move(archive));
        _archive_list->addItem(q(row));
        ui_log()->info("Archive loaded: {}", path.toStdString());
        if (empty) {
          ui_log()->warn("Archive {} holds no samples: a fit over the archives will skip it", path.toStdString());
          _dialogs->warning(this, QStringLiteral("Ошибка"),
                            QStringLiteral("Архив ") + path +
                                QStringLiteral(" не содержит точек: мультиархивная идентификация его пропустит."));
        }
      } catch (const std::exception& error) {
        ui_log()->error("Failed to load archive {}: {}", path.toStdString(), error.what());
        _dialogs->warning(this, QStringLiteral("Ошибка"),
                          QStringLiteral("Не удалось загрузить ") + path + QStringLiteral(":\n") + q(error.what()));
      }
    }
    _status_label->setText(QStringLiteral("Загружено архивов: ") + QString::number(_loaded_archives.size()));
  });
}

void MainWindow::_identify_multi_archive() {
  run_guarded("_identify_multi_archive", [&] {
    if (_loaded_archives.empty()) {
      _dialogs->warning(this, QStringLiteral("Ошибка"),
                        QStringLiteral("Нет загруженных архивов.\nЗагрузите архивы кнопкой «Загрузить архив(ы)...»"));
      return;
    }
    // The same PV scale as the single fit, so that the gain is dimensionless for the tuning tab.
    const Scales scales = _current_scales();
    if (!_accept_scales(scales)) return;

    const std::string loops = loop_names_if_several(_loaded_archives);
    if (!loops.empty()) {
      ui_log()->warn("Archives of different loops are fitted together: {}", loops);
      _status_label->setText(q("Внимание: архивы разных контуров: " + loops));
    }

    // Everything that can fail comes before the first change, so that the action completes as a
    // whole or changes nothing.
    MultiArchiveFit fit;
    TransientData shown, fitted;
    ModelCurve curve;
    try {
      const BusyCursor busy;
      fit = identify_multi_fit(_loaded_archives, scales);
      // The last archive that took part: it has samples and no gap.
      shown = _loaded_archives[fit.used.back()].data;
      fitted = on_even_grid(shown);
      curve = model_curve(fit.model, scales, fitted);
    } catch (const std::exception& error) {
      ui_log()->error("Multi-archive identification failed: {}", error.what());
      _dialogs->warning(this, QStringLiteral("Ошибка"),
                        QStringLiteral("Мультиархивная идентификация: ") + q(error.what()));
      return;
    }
    _model = fit.model;
    // The archives that took part; those that could not be fitted are only mentioned.
    const std::size_t count = fit.used.size();
    const std::size_t skipped = _loaded_archives.size() - count;
    ui_log()->info("Multi-archive model: K={}, T1={}, tau={} (from {} archives)", fixed_text(_model.K, 6),
                   fixed_text(_model.T1, 2), fixed_text(_model.tau, 2), count);

    _model_type_label->setText(q("FOPDT (мультиархив, " + std::to_string(count) + " записей)"));
    _model_formula_label->setText(QStringLiteral("Wo(s) = Ko·e^(-τs) / (To·s + 1)"));
    _show_model_direction();
    _show_model_parameters();

    _ident_chart->set_data(shown.time, shown.pv, shown.sp, shown.co);
    _ident_chart->set_model_curve(fitted.time, curve.pv);
    _ident_chart_recording.reset();
    _tabs->setCurrentIndex(2);
    std::string status = "Мультиархив (" + std::to_string(count) + "): Ko=" + fixed_text(_model.K, 4) +
                         ", To=" + fixed_text(_model.T1, 2) + ", τ=" + fixed_text(_model.tau, 2);
    if (skipped > 0) status += "; пропущено архивов: " + std::to_string(skipped);
    if (!loops.empty()) status += "; внимание: архивы разных контуров: " + loops;
    _status_label->setText(q(status));
  });
}

void MainWindow::_clear_archives() {
  run_guarded("_clear_archives", [&] {
    _loaded_archives.clear();
    _archive_list->clear();
    _status_label->setText(QStringLiteral("Архивы очищены"));
  });
}

}  // namespace varnolo

#include "app/window/main_window.hpp"

// Writing the tuning tab's Kp, Ti and Td to the controller: the variables "Kp", "Ti" and "Td" of one
// controller object, found by browsing the server afresh at every press.

#include <QDoubleSpinBox>
#include <QLabel>

#include <cmath>
#include <functional>
#include <string>

#include "app/core/log.hpp"
#include "app/core/number_text.hpp"
#include "app/window/slot_guard.hpp"
#include "app/window/tuning_helpers.hpp"

namespace varnolo {

namespace {

// One object of the tree with what its own variables offer.
struct ControllerObject {
  std::string name;
  std::string kp, ti, td;
  bool holds_pv = false;
  bool complete() const { return !kp.empty() && !ti.empty() && !td.empty(); }
};

// The object `name` whose children are `children`, as far as the controller write cares.
ControllerObject describe(const std::string& name, const std::vector<BrowseNode>& children, const std::string& pv_tag) {
  ControllerObject object;
  object.name = name;
  for (const BrowseNode& child : children) {
    if (!child.has_value) continue;
    if (child.name == "Kp")
      object.kp = child.node_id;
    else if (child.name == "Ti")
      object.ti = child.node_id;
    else if (child.name == "Td")
      object.td = child.node_id;
    if (!pv_tag.empty() && child.node_id == pv_tag) object.holds_pv = true;
  }
  return object;
}

}  // namespace

MainWindow::PidNodes MainWindow::_find_pid_nodes(const std::vector<BrowseNode>& tree, const std::string& pv_tag) {
  // Every object of the tree, the Objects folder (whose children the tree lists) first, in browse order.
  std::vector<ControllerObject> complete;
  const std::function<void(const std::string&, const std::vector<BrowseNode>&)> visit =
      [&](const std::string& name, const std::vector<BrowseNode>& children) {
        ControllerObject object = describe(name, children, pv_tag);
        if (object.complete()) complete.push_back(std::move(object));
        for (const BrowseNode& child : children)
          if (!child.children.empty()) visit(child.name, child.children);
      };
  visit("Objects", tree);

  PidNodes found;
  found.candidates = static_cast<int>(complete.size());
  const ControllerObject* chosen = nullptr;
  for (const ControllerObject& object : complete)
    if (object.holds_pv) {
      chosen = &object;
      break;
    }
  if (chosen == nullptr && complete.size() == 1) chosen = &complete.front();
  if (chosen != nullptr) {
    found.kp = chosen->kp;
    found.ti = chosen->ti;
    found.td = chosen->td;
    found.object = chosen->name;
  }
  return found;
}

void MainWindow::_apply_pid_to_opc() {
  run_guarded("_apply_pid_to_opc", [&] {
    const QString title = QStringLiteral("Ошибка");
    if (!_opc.connected()) {
      _dialogs->warning(this, title, QStringLiteral("Нет подключения к OPC UA"));
      return;
    }
    const double kp = _kp_spin->value();
    const double ti = _ti_spin->value();
    const double td = _td_spin->value();

    // A controller must never receive a gain of the wrong sign or a value that is not a number.
    if (!std::isfinite(kp) || !std::isfinite(ti) || !std::isfinite(td)) {
      _dialogs->warning(this, title,
                        QStringLiteral("Настройки не записаны: Кп, Ти и Тд должны быть конечными числами "
                                       "(Кп = %1, Ти = %2, Тд = %3).")
                            .arg(fixed_qtext(kp, 4), fixed_qtext(ti, 2), fixed_qtext(td, 3)));
      return;
    }
    if (!(kp > 0.0)) {
      _dialogs->warning(this, title,
                        QStringLiteral("Настройки не записаны: Кп = %1, а должен быть больше 0.\n"
                                       "Направление действия регулятора задаётся переключателем SWPN, а не знаком Кп.")
                            .arg(fixed_qtext(kp, 4)));
      return;
    }

    try {
      // An empty tree of a dead link or a refused listing must not read as "no controller".
      const std::vector<BrowseNode> tree = _browse_whole_tree();
      const PidNodes nodes = _find_pid_nodes(tree, _config.pv_tag);
      if (nodes.candidates == 0) {
        _dialogs->warning(this, title,
                          QStringLiteral("Не найдены переменные Kp/Ti/Td в дереве OPC.\nЗапись настроек "
                                         "поддерживается для встроенного симулятора."));
        return;
      }
      if (nodes.kp.empty()) {
        _dialogs->warning(this, title,
                          QStringLiteral("Переменные Kp/Ti/Td есть у нескольких объектов OPC (%1), и ни один из них "
                                         "не содержит тег PV контура.\nНастройки не записаны: назначьте тег PV и "
                                         "запустите опрос, чтобы выбрать регулятор.")
                              .arg(nodes.candidates));
        return;
      }

      // A press can be a stray click: nothing reaches a live controller before the user says yes.
      const QString object = QString::fromStdString(nodes.object);
      if (!_dialogs->question(this, QStringLiteral("Подтверждение"),
                              QStringLiteral("Записать в контроллер %1: Kp=%2, Ti=%3, Td=%4?")
                                  .arg(object, fixed_qtext(kp, 4), fixed_qtext(ti, 2), fixed_qtext(td, 3)))) {
        log::get("varnolo.ui")
            ->info("PID write to {} cancelled: Kp={}, Ti={}, Td={} not written", nodes.object, fixed_text(kp, 4),
                   fixed_text(ti, 2), fixed_text(td, 3));
        return;
      }

      _async.run(_opc.write_value(nodes.kp, kp));
      _async.run(_opc.write_value(nodes.ti, ti));
      _async.run(_opc.write_value(nodes.td, td));

      log::get("varnolo.ui")
          ->info("PID written to OPC: Kp={}, Ti={}, Td={}", fixed_text(kp, 4), fixed_text(ti, 2), fixed_text(td, 3));
      _status_label->setText(QStringLiteral("Записано в контроллер: Кп=%1  Ти=%2  Тд=%3")
                                 .arg(fixed_qtext(kp, 4), fixed_qtext(ti, 2), fixed_qtext(td, 3)));
      _dialogs->information(this, QStringLiteral("Готово"),
                            QStringLiteral("Настройки записаны в контроллер:\nКп = %1\nТи = %2\nТд = %3\n\n"
                                           "Измените SP на вкладке Тренды, чтобы проверить.")
                                .arg(fixed_qtext(kp, 4), fixed_qtext(ti, 2), fixed_qtext(td, 3)));
    } catch (const std::exception& error) {
      log::get("varnolo.ui")->error("Apply PID failed: {}", error.what());
      if (!_opc.connected()) _on_link_lost(error.what());
      _dialogs->warning(this, title,
                        QStringLiteral("Не удалось записать настройки: %1").arg(QString::fromUtf8(error.what())));
    }
  });
}

}  // namespace varnolo

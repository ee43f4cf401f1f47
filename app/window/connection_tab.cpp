/*
 * Builds the connection page and runs its actions: test the connection, load the OPC UA tree,
 * search it, and copy a double-clicked node's id into the PV, SP or CO field. A successful connect
 * enables browsing and polling and clears the lost-link flag. Browsing fetches the complete node
 * list before it touches the widget, so a failure keeps the old tree. Failures end up in the
 * labels and the log, and browse failures also in a dialog. The lost-link flag decides which
 * status text stays and keeps the loss from being logged twice.
 */
#include "app/window/main_window.hpp"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <functional>
#include <optional>
#include <stdexcept>

#include "app/core/log.hpp"
#include "app/opc/opc_errors.hpp"
#include "app/window/slot_guard.hpp"

namespace varnolo {

namespace {

spdlog::logger& ui_log() { return *log::get("varnolo.ui"); }

std::string utf8(const QString& text) { return text.toStdString(); }

QString qtext(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The page is returned without a parent, so the caller must place it in a widget that will own it.
// Everything created here ends up under the page through its layouts, so the member pointers are
// borrowed and die with the page.
QWidget* MainWindow::_create_connection_tab() {
  auto* page = new QWidget();
  auto* layout = new QHBoxLayout(page);

  auto* connection = new QGroupBox(QStringLiteral("Настройка подключения"));
  auto* form = new QFormLayout(connection);

  _url_edit = new QLineEdit(QStringLiteral("opc.tcp://127.0.0.1:4840/"));
  _url_edit->setObjectName(QStringLiteral("url_edit"));
  form->addRow(QStringLiteral("URL сервера:"), _url_edit);

  _security_combo = new QComboBox();
  _security_combo->setObjectName(QStringLiteral("security_combo"));
  // The selected text itself is passed to the OPC connect call in _do_connect, so rewording or
  // translating these entries changes the argument, not just the display.
  _security_combo->addItems({QStringLiteral("None"), QStringLiteral("Sign"), QStringLiteral("Sign & Encrypt")});
  form->addRow(QStringLiteral("Защита:"), _security_combo);

  _user_edit = new QLineEdit();
  _user_edit->setObjectName(QStringLiteral("user_edit"));
  _user_edit->setPlaceholderText(QStringLiteral("Анонимный"));
  form->addRow(QStringLiteral("Пользователь:"), _user_edit);

  _pass_edit = new QLineEdit();
  _pass_edit->setObjectName(QStringLiteral("pass_edit"));
  _pass_edit->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Пароль:"), _pass_edit);

  _btn_connect = new QPushButton(QStringLiteral("Проверить подключение"));
  _btn_connect->setObjectName(QStringLiteral("btn_connect"));
  QObject::connect(_btn_connect, &QPushButton::clicked, this, &MainWindow::_do_connect);
  form->addRow(_btn_connect);

  // The outcome of the last attempt: it may carry a URL or the server's words, so never markup.
  _connect_status = new QLabel();
  _connect_status->setObjectName(QStringLiteral("connect_status"));
  _connect_status->setTextFormat(Qt::PlainText);
  _connect_status->setWordWrap(true);
  form->addRow(_connect_status);

  form->addRow(new QLabel());
  form->addRow(new QLabel(QStringLiteral("<b>Переменные контура</b>")));

  _pv_tag_edit = new QLineEdit();
  _pv_tag_edit->setObjectName(QStringLiteral("pv_tag_edit"));
  _pv_tag_edit->setPlaceholderText(QStringLiteral("Выберите из дерева или введите NodeId"));
  form->addRow(QStringLiteral("PV:"), _pv_tag_edit);
  _sp_tag_edit = new QLineEdit();
  _sp_tag_edit->setObjectName(QStringLiteral("sp_tag_edit"));
  form->addRow(QStringLiteral("SP:"), _sp_tag_edit);
  _co_tag_edit = new QLineEdit();
  _co_tag_edit->setObjectName(QStringLiteral("co_tag_edit"));
  form->addRow(QStringLiteral("CO:"), _co_tag_edit);

  auto* tree_group = new QGroupBox(QStringLiteral("Дерево OPC UA"));
  auto* tree_layout = new QVBoxLayout(tree_group);

  _btn_browse = new QPushButton(QStringLiteral("Загрузить дерево"));
  _btn_browse->setObjectName(QStringLiteral("btn_browse"));
  // Stays disabled until _do_connect succeeds for the first time.
  _btn_browse->setEnabled(false);
  QObject::connect(_btn_browse, &QPushButton::clicked, this, &MainWindow::_do_browse);
  tree_layout->addWidget(_btn_browse);

  _tree_filter = new QLineEdit();
  _tree_filter->setObjectName(QStringLiteral("tree_filter"));
  _tree_filter->setPlaceholderText(QStringLiteral("Поиск по имени или NodeId..."));
  QObject::connect(_tree_filter, &QLineEdit::textChanged, this, &MainWindow::_filter_opc_tree);
  tree_layout->addWidget(_tree_filter);

  _opc_tree = new QTreeWidget();
  _opc_tree->setObjectName(QStringLiteral("opc_tree"));
  _opc_tree->setColumnCount(3);
  // The column order is relied on elsewhere: _populate_tree writes name, NodeId and type to
  // columns 0, 1 and 2, while the filter and the double-click read columns 0 and 1.
  _opc_tree->setHeaderLabels({QStringLiteral("Имя"), QStringLiteral("NodeId"), QStringLiteral("Тип")});
  _opc_tree->setColumnWidth(0, 200);
  QObject::connect(_opc_tree, &QTreeWidget::itemDoubleClicked, this, &MainWindow::_on_tree_double_click);
  tree_layout->addWidget(_opc_tree);

  layout->addWidget(connection);
  layout->addWidget(tree_group);
  return page;
}

// Everything after the connect call depends on it not throwing. A failed attempt therefore saves
// no URL, enables no button and leaves the lost-link flag as it was; only the label under the form
// reports it.
void MainWindow::_do_connect() {
  run_guarded("_do_connect", [&] {
    const QString url = _url_edit->text().trimmed();
    ui_log().info("Connecting to OPC UA: {}", utf8(url));
    try {
      _async.run(_opc.connect(utf8(url), utf8(_security_combo->currentText()), utf8(_user_edit->text()),
                              utf8(_pass_edit->text())));
      // Only the trimmed URL is stored, and only once it has worked; the user name and password
      // are not written to the settings here.
      _settings->setValue(QStringLiteral("opc_url"), url);
      _connect_status->setText(QStringLiteral("Подключение доступно"));
      _connect_status->setStyleSheet(QStringLiteral("color: green; font-weight: bold;"));
      _btn_browse->setEnabled(true);
      _btn_poll->setEnabled(true);
      // Re-arms _on_link_lost, so that the next loss is logged again.
      _link_lost = false;
      _status_label->setText(QStringLiteral("Подключено: ") + url);
      ui_log().info("OPC UA connected: {}", utf8(url));
    } catch (...) {
      const std::string error = error_message(std::current_exception());
      _connect_status->setText(QStringLiteral("Ошибка: ") + qtext(error));
      _connect_status->setStyleSheet(QStringLiteral("color: red;"));
      ui_log().error("OPC UA connect failed ({}): {}", utf8(url), error);
    }
  });
}

void MainWindow::_do_browse() {
  run_guarded("_do_browse", [&] {
    ui_log().info("Browsing OPC UA tree...");
    try {
      // A listing that failed, or a link that went away during the browse, leaves the tree as it was.
      const std::vector<BrowseNode> nodes = _browse_whole_tree();
      _opc_tree->clear();
      // Text left from an earlier search would sit above an unfiltered tree. Clearing it emits
      // textChanged if there was any, which runs _filter_opc_tree over the still empty tree and
      // hides nothing.
      _tree_filter->clear();
      _populate_tree(_opc_tree->invisibleRootItem(), nodes);
      _opc_tree->expandAll();
      ui_log().info("OPC tree loaded, top-level nodes: {}", _opc_tree->topLevelItemCount());
    } catch (...) {
      const std::string error = error_message(std::current_exception());
      ui_log().error("OPC browse failed: {}", error);
      // Must come before the flag is tested below: _on_link_lost sets the flag and writes its own
      // status text, which the general browse message would otherwise overwrite.
      if (!_opc.connected()) _on_link_lost(error);
      const QString text = QStringLiteral("Не удалось загрузить дерево: ") + qtext(error);
      if (!_link_lost) _status_label->setText(text);  // a lost link keeps its own status text
      _dialogs->warning(this, QStringLiteral("Ошибка"), text);
    }
  });
}

// Returns nodes only if the link is still up and no browse error was recorded; otherwise it
// throws, even when some nodes did arrive. The link is tested first, with a fallback text because
// a dropped link need not have left a browse error.
std::vector<BrowseNode> MainWindow::_browse_whole_tree() {
  std::vector<BrowseNode> nodes = _async.run(_opc.browse_tree());
  if (!_opc.connected()) throw std::runtime_error(_opc.last_browse_error().value_or("Not connected"));
  if (const std::optional<std::string>& refused = _opc.last_browse_error()) throw std::runtime_error(*refused);
  return nodes;
}

// Can be called repeatedly for one outage: the labels take the newest reason each time, but the
// warning is logged only on the first call after a successful connect.
void MainWindow::_on_link_lost(const std::string& reason) {
  if (_polling) _stop_polling();
  _connect_status->setText(QStringLiteral("Нет подключения: ") + qtext(reason));
  _connect_status->setStyleSheet(QStringLiteral("color: red;"));
  _status_label->setText(QStringLiteral("Соединение потеряно: ") + qtext(reason));
  if (!_link_lost) ui_log().warn("OPC UA connection lost: {}", reason);
  _link_lost = true;
}

// Adds the nodes under the parent in list order, then recurses into their children, so the call
// depth equals the depth of the tree. Existing items are kept, which is why _do_browse clears the
// tree first.
void MainWindow::_populate_tree(QTreeWidgetItem* parent, const std::vector<BrowseNode>& items) {
  for (const BrowseNode& node : items) {
    auto* item = new QTreeWidgetItem(parent);
    item->setText(0, qtext(node.name));
    item->setText(1, qtext(node.node_id));
    item->setText(2, node.has_value ? QStringLiteral("Var") : QStringLiteral("Obj"));
    if (node.has_value) item->setForeground(0, QBrush(QColor(QStringLiteral("#3678F5"))));
    if (!node.children.empty()) _populate_tree(item, node.children);
  }
}

// Ignores case and surrounding spaces, so a search of blanks counts as empty and shows everything
// again. A matching parent does not reveal its children: each child needs a match of its own or a
// visible item below it.
void MainWindow::_filter_opc_tree(const QString& text) {
  run_guarded("_filter_opc_tree", [&] {
    const QString needle = text.toLower().trimmed();

    // Only undoes the hiding; branches that a search expanded stay expanded.
    const std::function<void(QTreeWidgetItem*)> show_all = [&](QTreeWidgetItem* item) {
      item->setHidden(false);
      for (int i = 0; i < item->childCount(); ++i) show_all(item->child(i));
    };
    // Visible when the item matches or has a visible item below it; every child is visited.
    const std::function<bool(QTreeWidgetItem*)> filter_item = [&](QTreeWidgetItem* item) {
      const bool matches = item->text(0).toLower().contains(needle) || item->text(1).toLower().contains(needle);
      bool visible_child = false;
      // The recursive call has to be the left operand. With the operands swapped, || would skip
      // the remaining siblings after the first visible child, and they would keep the hidden state
      // of the previous search.
      for (int i = 0; i < item->childCount(); ++i) visible_child = filter_item(item->child(i)) || visible_child;
      const bool visible = matches || visible_child;
      item->setHidden(!visible);
      if (visible) item->setExpanded(true);
      return visible;
    };

    for (int i = 0; i < _opc_tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = _opc_tree->topLevelItem(i);
      if (needle.isEmpty())
        show_all(item);
      else
        filter_item(item);
    }
  });
}

// A field whose letters occur in the node's name wins, even if it is already filled; otherwise the
// first empty field is taken. For example, "Loop1_sp" replaces SP, while "TT-101" goes to SP when
// PV is filled and SP is empty.
void MainWindow::_on_tree_double_click(QTreeWidgetItem* item, int /*col*/) {
  run_guarded("_on_tree_double_click", [&] {
    if (item == nullptr) return;
    const QString node_id = item->text(1);
    ui_log().info("Double-click: raw node_id from tree = \"{}\"", utf8(node_id));
    const QString name = item->text(0).toUpper();

    struct Field {
      QLineEdit* edit;
      const char* pair;  // the letters sought in the name, also the field's name in the log
    };
    // The order sets the priority in both searches: a name containing both PV and CO goes to PV.
    // The match is a plain substring test, so "Control" counts as CO.
    const Field fields[] = {{_pv_tag_edit, "PV"}, {_sp_tag_edit, "SP"}, {_co_tag_edit, "CO"}};
    const Field* target = nullptr;
    for (const Field& field : fields) {
      if (name.contains(QLatin1String(field.pair))) {
        target = &field;
        break;
      }
    }
    // Does nothing if the name already chose a field; the null test also keeps the first empty
    // field from being replaced by a later one.
    for (const Field& field : fields) {
      if (target == nullptr && field.edit->text().isEmpty()) target = &field;
    }
    // No letters matched and all three fields are filled, so nothing is overwritten.
    if (target == nullptr) return;
    target->edit->setText(node_id);
    ui_log().info("{} tag set: {}", target->pair, utf8(node_id));
  });
}

}  // namespace varnolo

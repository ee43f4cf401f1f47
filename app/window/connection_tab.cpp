#include "app/window/main_window.hpp"

#include <QLineEdit>

// Placeholder: this tab is not built yet.

namespace varnolo {

QWidget* MainWindow::_create_connection_tab() {
  auto* page = new QWidget();
  _url_edit = new QLineEdit(page);
  _url_edit->setObjectName(QStringLiteral("url_edit"));
  return page;
}
void MainWindow::_do_connect() {}
void MainWindow::_do_browse() {}
void MainWindow::_filter_opc_tree(const QString&) {}
void MainWindow::_on_tree_double_click(QTreeWidgetItem*, int) {}
void MainWindow::_populate_tree(QTreeWidgetItem*, const std::vector<BrowseNode>&) {}

}  // namespace varnolo

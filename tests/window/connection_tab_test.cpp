/*
 * Drives the main window's connection controls, node tree and tag fields, then checks what the
 * widgets show. The connection tests type into the edits, call do_connect() and read labels,
 * buttons, settings and client state as soon as it returns, so an attempt has to finish inside
 * that call. The tree tests pass nodes to populate_tree() or add items by hand and need no server.
 * Widgets are looked up by object name, so those names are part of what the tests rely on.
 */
#include "app/window/main_window.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>
#include <set>
#include <string>

#include "opc/simulator_host.hpp"
#include "window/window_fixture.hpp"

namespace varnolo {
namespace {

class ConnectionTab : public test::WindowTest {};

// One failed attempt: the error in red in the connection label, nothing enabled, nothing stored.
void expect_failed_attempt(test::WindowTest& t, MainWindow& window, const std::string& cause) {
  auto* status = window.findChild<QLabel*>("connect_status");
  EXPECT_TRUE(status->text().startsWith("Ошибка: ")) << status->text().toStdString();
  // An empty cause is contained in every text, so cases that pass "" check only the prefix above.
  EXPECT_TRUE(status->text().contains(QString::fromStdString(cause), Qt::CaseInsensitive))
      << status->text().toStdString() << " lacks " << cause;
  EXPECT_EQ(status->styleSheet(), "color: red;");
  EXPECT_FALSE(window.findChild<QPushButton*>("btn_browse")->isEnabled());
  EXPECT_FALSE(window.findChild<QPushButton*>("btn_poll")->isEnabled());
  EXPECT_EQ(window.findChild<QLabel*>("status_label")->text(), "Не подключено");
  // Holds only while no attempt has succeeded with these settings, because a successful one stores
  // opc_url.
  EXPECT_FALSE(t.access().settings().contains("opc_url"));
  EXPECT_FALSE(t.access().opc().connected());
  EXPECT_TRUE(t.boxes.boxes.empty());
}

TEST_F(ConnectionTab, FailedConnectionsShowTheErrorAndChangeNothingElse) {
  const test::RefusingPort refused;
  // A listener that takes the TCP connection and never answers: the client's own time-out ends it.
  asio::io_context io;
  // Port 0 lets the system pick a free port. Nothing accepts and io is never run: the listen queue
  // alone completes the TCP handshake, and the client then waits for a reply that does not come.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string silent_url = "opc.tcp://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/";

  // The simulator takes anonymous users only.
  test::SimulatorHost anonymous_only;

  struct Case {
    const char* name;
    std::string url;
    QString security;
    QString user;
    std::string cause;  // a word that the error names
  };
  const std::string bad_url = "OPC UA connection failed: Invalid OPC UA endpoint URL";
  // The blank URL is quoted back as '', so it is trimmed before it is parsed. The "Sign" case uses
  // the refused port, yet its error must name the mode and not merely the failed connection.
  const Case cases[] = {
      {"refused port", refused.url(), "None", "", ""},
      {"malformed URL", "http//nowhere", "None", "", bad_url + " 'http//nowhere'"},
      {"empty URL", "   ", "None", "", bad_url + " ''"},
      {"security mode the client does not offer", refused.url(), "Sign", "", "Sign"},
      {"listener that never answers", silent_url, "None", "", ""},
      // Never an anonymous session under a typed user name, with or without a password.
      {"user name with an empty password", anonymous_only.url(), "None", "operator", "does not accept user names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that an error text left by the previous case cannot satisfy the
    // checks.
    make_window();
    find<QLineEdit>("url_edit")->setText(QString::fromStdString(c.url));
    // In a combo box that is not editable, setCurrentText() changes nothing when no entry matches,
    // so "Sign" has to be in the list for its case to test anything.
    find<QComboBox>("security_combo")->setCurrentText(c.security);
    find<QLineEdit>("user_edit")->setText(c.user);
    access().do_connect();
    expect_failed_attempt(*this, *window, c.cause);
    const QString shown = find<QLabel>("connect_status")->text();
    EXPECT_TRUE(shown.startsWith("Ошибка: OPC UA connection failed: ")) << shown.toStdString();
  }
}

TEST_F(ConnectionTab, ConnectsToTheTrimmedUrlAndKeepsItAfterALaterFailure) {
  test::SimulatorHost host;
  const QString url = QString::fromStdString(host.url());
  auto* url_edit = find<QLineEdit>("url_edit");
  // The spaces must vanish from the status text and the stored setting, while the edit keeps
  // exactly what was typed.
  url_edit->setText("  " + url + " ");
  access().do_connect();

  auto* status = find<QLabel>("connect_status");
  EXPECT_EQ(status->text(), "Подключение доступно");
  EXPECT_EQ(status->styleSheet(), "color: green; font-weight: bold;");
  EXPECT_TRUE(find<QPushButton>("btn_browse")->isEnabled());
  EXPECT_TRUE(find<QPushButton>("btn_poll")->isEnabled());
  EXPECT_EQ(find<QLabel>("status_label")->text(), "Подключено: " + url);
  EXPECT_EQ(access().settings().value("opc_url").toString(), url);
  EXPECT_EQ(url_edit->text(), "  " + url + " ");

  // The next start of the window shows the stored URL.
  EXPECT_EQ(MainWindow().findChild<QLineEdit*>("url_edit")->text(), url);

  // A failed attempt while connected turns only the connection label into an error. The first
  // session, its buttons, its status text and its stored URL stay as they were.
  const test::RefusingPort refused;
  url_edit->setText(QString::fromStdString(refused.url()));
  access().do_connect();
  EXPECT_TRUE(status->text().startsWith("Ошибка: "));
  EXPECT_TRUE(find<QPushButton>("btn_browse")->isEnabled());
  EXPECT_TRUE(find<QPushButton>("btn_poll")->isEnabled());
  EXPECT_EQ(find<QLabel>("status_label")->text(), "Подключено: " + url);
  EXPECT_EQ(access().settings().value("opc_url").toString(), url);
  EXPECT_TRUE(access().opc().connected());
}

// The text is not a valid URL, so the error quotes it back into the label. With Qt's default
// AutoText format the label would render the tags and show bold type.
TEST_F(ConnectionTab, TextsFromOutsideAreShownAsPlainText) {
  find<QLineEdit>("url_edit")->setText("<b>bold</b>");
  access().do_connect();
  for (const char* name : {"connect_status", "status_label"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find<QLabel>(name)->textFormat(), Qt::PlainText);
  }
  EXPECT_TRUE(find<QLabel>("connect_status")->text().contains("<b>bold</b>"));
}

// A small address space: an object with a matching name over children that do not match by name.
std::vector<BrowseNode> sample_tree() {
  // Nodes built with "2" and true are expected to show as "Var" in the tree, those with "1" and
  // false as "Obj".
  auto var = [](std::string name, std::string id) { return BrowseNode{name, id, "2", true, {}}; };
  BrowseNode pic{
      "PIC001", "ns=2;s=PIC001", "1", false, {var("PV", "ns=2;i=11"), var("SP", "ns=2;i=12"), var("Kp", "ns=2;i=14")}};
  BrowseNode folder{"LoopSimulator", "ns=2;s=LoopSimulator", "1", false, {pic}};
  BrowseNode server{"Server", "i=2253", "1", false, {var("ServerStatus", "i=2256")}};
  return {folder, server};
}

std::set<std::string> visible_names(QTreeWidget& tree) {
  std::set<std::string> names;
  for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
    bool shown = true;
    // isHidden() tells only the item's own flag, so the walk up to the root also rules out items
    // below a hidden parent. A collapsed parent does not count as hidden.
    for (QTreeWidgetItem* item = *it; item; item = item->parent()) shown = shown && !item->isHidden();
    if (shown) names.insert((*it)->text(0).toStdString());
  }
  return names;
}

TEST_F(ConnectionTab, TreeShowsNodesAndFiltersByNameOrNodeId) {
  access().populate_tree(sample_tree());
  auto* tree = find<QTreeWidget>("opc_tree");
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  QTreeWidgetItem* pic = tree->topLevelItem(0)->child(0);
  EXPECT_EQ(pic->text(2), "Obj");
  EXPECT_EQ(pic->child(0)->text(1), "ns=2;i=11");
  EXPECT_EQ(pic->child(0)->text(2), "Var");
  EXPECT_EQ(pic->child(0)->foreground(0).color(), QColor("#3678F5"));
  EXPECT_NE(pic->foreground(0).color(), QColor("#3678F5"));

  struct Case {
    const char* filter;
    std::set<std::string> visible;
  };
  const std::set<std::string> all{"LoopSimulator", "PIC001", "PV", "SP", "Kp", "Server", "ServerStatus"};
  // A match keeps its ancestors visible: "  kP " is trimmed, matches Kp in any letter case and
  // leaves PIC001 and LoopSimulator above it. "i=12" matches only the node id of SP.
  const Case cases[] = {
      {"", all},
      {"   ", all},
      {"  kP ", {"LoopSimulator", "PIC001", "Kp"}},
      {"i=12", {"LoopSimulator", "PIC001", "SP"}},
      {"pic001", {"LoopSimulator", "PIC001"}},  // a matching object hides its children that do not match
      {"var", {}},                              // the kind column is not searched
      {"status", {"Server", "ServerStatus"}},
      {"nothing like it", {}},
  };
  auto* filter = find<QLineEdit>("tree_filter");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // The edit's own change signal runs the filter. All cases share one tree, so each filter must
    // also bring back what the last one hid: SP is hidden by "  kP " and returns for "i=12".
    filter->setText(QString::fromUtf8(c.filter));
    EXPECT_EQ(visible_names(*tree), c.visible);
    // Blank filters are left out, as the test sets no rule for expansion without a filter.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if (!(*it)->isHidden() && QString(c.filter).trimmed().size() > 0) {
        EXPECT_TRUE((*it)->isExpanded());
      }
  }
}

TEST_F(ConnectionTab, DoubleClickAssignsByNameElseToTheFirstEmptyField) {
  struct Case {
    const char* name;
    const char* before[3];  // PV, SP, CO before the double click
    const char* after[3];
  };
  const Case cases[] = {
      {"SP_PV", {"", "", ""}, {"id", "", ""}},      // PV is tested first
      {"loop.sp", {"x", "", ""}, {"x", "id", ""}},  // any letter case
      {"Cooler", {"", "", ""}, {"", "", "id"}},     // c and o side by side
      {"PV", {"old", "s", "c"}, {"id", "s", "c"}},  // by name replaces what the field held
      {"Kp", {"", "", ""}, {"id", "", ""}},         // no pair: the first empty field
      {"Kp", {"  ", "", ""}, {"  ", "id", ""}},     // spaces count as filled
      {"Kp", {"a", "b", ""}, {"a", "b", "id"}},
      {"Kp", {"a", "b", "c"}, {"a", "b", "c"}},  // all filled: nothing changes
      {"Регулятор", {"", "", ""}, {"id", "", ""}},
  };
  auto* tree = find<QTreeWidget>("opc_tree");
  QLineEdit* fields[] = {find<QLineEdit>("pv_tag_edit"), find<QLineEdit>("sp_tag_edit"),
                         find<QLineEdit>("co_tag_edit")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 3; ++i) fields[i]->setText(QString::fromUtf8(c.before[i]));
    // The tree owns the item, and items pile up over the cases. The leading space in " id" shows
    // that the node id reaches the field untrimmed.
    auto* item = new QTreeWidgetItem(tree, {QString::fromUtf8(c.name), " id", "Obj"});
    emit tree->itemDoubleClicked(item, 0);
    for (int i = 0; i < 3; ++i) {
      // "id" in the table stands for " id"; other entries, such as the two spaces, are compared as
      // written.
      const QString expected = QString::fromUtf8(c.after[i]) == "id" ? " id" : QString::fromUtf8(c.after[i]);
      EXPECT_EQ(fields[i]->text(), expected) << "field " << i;
    }
  }
}

}  // namespace
}  // namespace varnolo

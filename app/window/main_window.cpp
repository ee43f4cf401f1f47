/*
 * Builds the frame around the tabs and controls how the window ends. The constructor's order
 * matters: _setup_ui makes the tabs, menu and status bar follow, and the stored server URL goes
 * into its field last, once that field exists. Buttons and menu actions lead to member slots.
 * Closing settles the fate of the recording first, then stops polling, disconnects and stops the
 * simulator.
 */
#include "app/window/main_window.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/log.hpp"
#include "app/window/simulator_thread.hpp"
#include "app/window/slot_guard.hpp"

namespace varnolo {

namespace {

// Port 4840 is also the default of _sim_port, so an unchanged URL points at the built-in simulator
// on the same machine.
constexpr const char* default_url = "opc.tcp://127.0.0.1:4840/";

}  // namespace

MainWindow::MainWindow() : QMainWindow(nullptr), _dialogs(std::make_unique<QtDialogs>()) {
  setWindowTitle(QStringLiteral("Varnolo"));
  setMinimumSize(1200, 800);
  QObject::connect(&_poll_timer, &QTimer::timeout, this, &MainWindow::_poll_opc);
  _settings = std::make_unique<QSettings>(QStringLiteral("Varnolo"), QStringLiteral("Varnolo"));

  _setup_ui();
  _setup_menubar();
  _setup_statusbar();

  // The default applies only while the key "opc_url" is absent; a stored empty string comes back
  // as it is.
  const QString url = _settings->value(QStringLiteral("opc_url"), QString::fromUtf8(default_url)).toString();
  _url_edit->setText(url);
  log::get("varnolo.ui")->info("MainWindow initialized, saved URL: {}", url.toStdString());
}

// Defined here, where simulator_thread.hpp is included: the header only declares SimulatorThread,
// and the unique_ptr needs the complete type to delete it.
MainWindow::~MainWindow() = default;

// Takes ownership and destroys the previous dialogs. The pointer must not be null, since the help
// and developer slots use _dialogs unchecked.
void MainWindow::set_dialogs(std::unique_ptr<Dialogs> dialogs) { _dialogs = std::move(dialogs); }

void MainWindow::_setup_ui() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* layout = new QVBoxLayout(central);

  auto* buttons = new QHBoxLayout();
  _btn_sim = new QPushButton(QStringLiteral("Запустить симулятор"));
  _btn_sim->setObjectName(QStringLiteral("btn_sim"));
  QObject::connect(_btn_sim, &QPushButton::clicked, this, &MainWindow::_toggle_simulator);
  buttons->addWidget(_btn_sim);
  _btn_poll = new QPushButton(QStringLiteral("Запустить опрос"));
  _btn_poll->setObjectName(QStringLiteral("btn_poll"));
  _btn_poll->setEnabled(false);
  QObject::connect(_btn_poll, &QPushButton::clicked, this, &MainWindow::_toggle_polling);
  buttons->addWidget(_btn_poll);
  buttons->addStretch();
  layout->addLayout(buttons);

  _tabs = new QTabWidget();
  _tabs->setObjectName(QStringLiteral("tabs"));
  layout->addWidget(_tabs);
  _tabs->addTab(_create_connection_tab(), QStringLiteral("Подключение"));
  _tabs->addTab(_create_trend_tab(), QStringLiteral("Тренды"));
  _tabs->addTab(_create_identification_tab(), QStringLiteral("Идентификация"));
  _tabs->addTab(_create_tuning_tab(), QStringLiteral("Расчёт настроек"));
  // The widgets of this tab are still null while the four tabs before it are built, so a signal
  // fired during their construction must not touch them unchecked.
  _tabs->addTab(_create_simulation_tab(), QStringLiteral("Моделирование"));
}

void MainWindow::_setup_menubar() {
  QMenu* menu = menuBar()->addMenu(QStringLiteral("О программе"));

  auto* help = new QAction(QStringLiteral("Помощь"), this);
  help->setShortcut(QKeySequence(QStringLiteral("F1")));
  QObject::connect(help, &QAction::triggered, this, &MainWindow::_show_help);
  menu->addAction(help);
  menu->addSeparator();

  auto* developer = new QAction(QStringLiteral("Разработчик"), this);
  QObject::connect(developer, &QAction::triggered, this, &MainWindow::_show_developer);
  menu->addAction(developer);
  menu->addSeparator();

  auto* quit = new QAction(QStringLiteral("Выход"), this);
  quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  // Goes through close() so that the menu and Ctrl+Q pass the same question and shutdown in
  // closeEvent as the window's own close button.
  QObject::connect(quit, &QAction::triggered, this, &QWidget::close);
  menu->addAction(quit);
}

void MainWindow::_setup_statusbar() {
  _status = new QStatusBar(this);
  setStatusBar(_status);
  _status_label = new QLabel(QStringLiteral("Не подключено"));
  _status_label->setObjectName(QStringLiteral("status_label"));
  // Without this, QLabel guesses the format, and a message holding angle brackets could be
  // rendered as markup.
  _status_label->setTextFormat(Qt::PlainText);
  _status->addWidget(_status_label);
}

void MainWindow::_show_help() {
  run_guarded("_show_help", [&] {
    // Resolved against the program's own directory, so the page is found whatever the working
    // directory is.
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("app/help.html"));
    if (_dialogs->open_url(QUrl::fromLocalFile(path))) return;
    const QString shown = QDir::toNativeSeparators(path);
    log::get("varnolo.ui")->warn("Help page could not be opened: {}", shown.toStdString());
    _dialogs->warning(this, QStringLiteral("Помощь"),
                      QStringLiteral("Не удалось открыть страницу помощи. Откройте файл помощи в браузере:\n") + shown);
  });
}

void MainWindow::_show_developer() {
  run_guarded("_show_developer", [&] {
    _dialogs->about(this, QStringLiteral("О программе"),
                    QStringLiteral("<h2>Varnolo</h2><p>Программа настройки ПИД-регуляторов</p>"
                                   "<p>Версия 1.2.1</p><hr>"
                                   "<p>Вопросы и замечания: в системе учёта задач проекта.</p>"));
  });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Only a declined question sets this to false and keeps the window open.
  bool closing = true;
  run_guarded("closeEvent", [&] {
    // Asked before anything stops: a "Нет" leaves the window as it was, polling included.
    closing = _confirm_dropping_recording(
        QStringLiteral("Выход"),
        QStringLiteral("Выйти из программы? Запись (%1 точек, %2 с) не сохранена и будет потеряна."), "Quit");
    if (!closing) return;
    _poll_timer.stop();
    if (_opc.connected()) {
      try {
        _async.run(_opc.disconnect());
      } catch (...) {
        // A failed disconnect does not keep the window open.
      }
    }
    // Stopped after the disconnect, because the client may be connected to this very simulator.
    // The catch above lets this step run even when the disconnect throws.
    _stop_simulator();
  });
  if (closing)
    event->accept();
  else
    event->ignore();
}

}  // namespace varnolo

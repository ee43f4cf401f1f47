// Starts the window, runs the steps of steps.cpp on the event loop, then saves one picture per tab:
//   varnolo_screenshots OUTPUT_FOLDER [POLLING_SECONDS]

#include "driver.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <memory>

#include "app/core/logging_setup.hpp"
#include "app/opc/opc_errors.hpp"
#include "window/fake_dialogs.hpp"

namespace varnolo::screenshots {

// QPushButton::click() does nothing on a disabled button, so a step that clicks too early passes
// without effect; only a missing button throws.
void Driver::click(const char* button) const { find<QPushButton>(button)->click(); }

void Driver::double_click_tree_item(const char* name) const {
  auto* tree = find<QTreeWidget>("opc_tree");
  const auto items = tree->findItems(QString::fromLatin1(name), Qt::MatchExactly | Qt::MatchRecursive, 0);
  if (items.isEmpty()) throw std::runtime_error(std::string("no tree item named ") + name);
  // The emitted signal carries no mouse events, so the current item has to be set by hand for
  // slots that read it. With several matches the first one is taken.
  tree->setCurrentItem(items.front());
  emit tree->itemDoubleClicked(items.front(), 0);
}

void Driver::set_text(const char* line_edit, const QString& text) const { find<QLineEdit>(line_edit)->setText(text); }

// Qt clamps the value to the spin box's range and rounds it to its decimals without an error.
void Driver::set_value(const char* spin_box, double value) const { find<QDoubleSpinBox>(spin_box)->setValue(value); }

void Driver::save_picture(QWidget& widget, const QString& name) const {
  QDir().mkpath(folder);
  const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
  if (!widget.grab().save(path)) throw std::runtime_error("cannot write " + path.toStdString());
  std::fprintf(stderr, "screenshots: saved %s\n", qPrintable(path));
}

namespace {

// Runs the steps one after another on the event loop, then saves the pictures and quits.
class Run {
 public:
  Run(MainWindow& window, test::FakeDialogs::Log& boxes, QString folder, std::vector<Step> steps)
      : _driver(window), _steps(std::move(steps)) {
    _driver.boxes = &boxes;
    _driver.folder = std::move(folder);
  }

  int failures = 0;

  // Each call runs one step and schedules the next call, so the event loop keeps polling and
  // painting between steps. The call after the last step saves the pictures and closes the window.
  void next() {
    if (_index == _steps.size()) {
      _save_pictures();
      // The recording went to no archive: the window asks before it closes, and the run lets it go.
      _driver.boxes->question_answers = {true};
      const bool closed = _driver.window.close();
      // Only the exit question is dropped from the log, since main() fails the run for any box
      // left in it.
      std::vector<test::ShownBox>& shown = _driver.boxes->boxes;
      if (!shown.empty() && shown.back().kind == QStringLiteral("question") &&
          shown.back().title == QStringLiteral("Выход"))
        shown.pop_back();
      // A closed last window ends the event loop by Qt's default; a refused close would leave it
      // running, hence the explicit quit.
      if (!closed) {
        ++failures;
        std::fprintf(stderr, "screenshots: the window did not close\n");
        QApplication::quit();
      }
      return;
    }
    // The index moves on before the action runs, so a step that throws is counted and the run
    // continues with the one after it.
    const Step& step = _steps[_index++];
    std::fprintf(stderr, "screenshots: %s\n", step.what);
    try {
      step.action(_driver);
    } catch (...) {
      ++failures;
      std::fprintf(stderr, "screenshots: step failed: %s\n", error_message(std::current_exception()).c_str());
    }
    // The wait starts once the action has returned and lasts at least 50 ms: a step with no
    // wait_after gets 50, one with 500ms gets 500.
    QTimer::singleShot(std::max<int>(50, static_cast<int>(step.wait_after.count())), [this] { next(); });
  }

 private:
  void _save_pictures() {
    auto* tabs = _driver.find<QTabWidget>("tabs");
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      // Lets the newly shown tab lay itself out and paint before it is grabbed.
      QApplication::processEvents();
      try {
        _driver.save_picture(_driver.window, QStringLiteral("%1_%2").arg(i + 1).arg(_file_names[i]));
      } catch (...) {
        ++failures;
        std::fprintf(stderr, "screenshots: %s\n", error_message(std::current_exception()).c_str());
      }
    }
  }

  Driver _driver;
  std::vector<Step> _steps;
  std::size_t _index = 0;
  // Indexed by tab position, so there must be a name for every tab, in tab order; tab 0 is saved
  // as 1_connection.png.
  const char* _file_names[5] = {"connection", "trends", "identification", "tuning", "simulation"};
};

}  // namespace
}  // namespace varnolo::screenshots

int main(int argc, char** argv) {
  using namespace varnolo;
  if (argc < 2) {
    std::fprintf(stderr, "usage: varnolo_screenshots OUTPUT_FOLDER [POLLING_SECONDS]\n");
    return 2;
  }
  try {
    _setup_logging();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnolo"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Text that is not a number reads as 0 and becomes 3. With 3, steps() polls 1 s before the SP
    // step and 2 s after it; with 240, 20 s and 220 s.
    const int polling = argc > 2 ? std::max(3, std::atoi(argv[2])) : 240;

    // Declared before the window and the run, so it outlives both; the run keeps a pointer to it.
    test::FakeDialogs::Log boxes;
    MainWindow window;
    window.set_dialogs(std::make_unique<test::FakeDialogs>(boxes));
    window.resize(1280, 860);
    window.show();
    screenshots::Run run(window, boxes, QString::fromLocal8Bit(argv[1]),
                         screenshots::steps(std::chrono::seconds(polling)));
    QTimer::singleShot(300, [&run] { run.next(); });
    const int status = application.exec();
    for (const auto& box : boxes.boxes)
      std::fprintf(stderr, "screenshots: the window showed %s \"%s\": %s\n", qPrintable(box.kind),
                   qPrintable(box.title), qPrintable(box.text));
    // A dialog that no step took out of the log fails the run, even when every step passed.
    return status != 0 || run.failures != 0 || !boxes.boxes.empty() ? 1 : 0;
  } catch (...) {
    std::fprintf(stderr, "screenshots: %s\n", error_message(std::current_exception()).c_str());
    return 1;
  }
}

/*
 * Shows the program's modal boxes and pickers through Qt's own widgets; warnings, information and
 * questions block until the user answers. Warnings and information share one helper, while a
 * question is built by question_box and run by QtDialogs::question, so its buttons can be examined
 * without showing it.
 */
#include "app/window/dialogs.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace varnolo {

namespace {

void plain_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  // Left to itself Qt guesses the format, and an error holding "<b>5</b>" would be rendered as
  // markup instead of shown as written.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
  plain_box(parent, QMessageBox::Warning, title, text);
}

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
  plain_box(parent, QMessageBox::Information, title, text);
}

void QtDialogs::about(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::about(parent, title, text);
}

std::unique_ptr<QMessageBox> question_box(QWidget* parent, const QString& title, const QString& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  box->setTextFormat(Qt::PlainText);
  box->addButton(QStringLiteral("Да"), QMessageBox::YesRole);
  QPushButton* no = box->addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
  box->setDefaultButton(no);
  box->setEscapeButton(no);
  return box;
}

bool QtDialogs::question(QWidget* parent, const QString& title, const QString& text) {
  const std::unique_ptr<QMessageBox> box = question_box(parent, title, text);
  box->exec();
  // For buttons added by text and role the result of exec is opaque, so the answer is read from
  // the clicked button's role. Escape and closing the box count as a click on "Нет".
  return box->buttonRole(box->clickedButton()) == QMessageBox::YesRole;
}

QString QtDialogs::save_file_name(QWidget* parent, const QString& caption, const QString& path, const QString& filter) {
  return QFileDialog::getSaveFileName(parent, caption, path, filter);
}

QStringList QtDialogs::open_file_names(QWidget* parent, const QString& caption, const QString& folder,
                                       const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
}

std::optional<QString> QtDialogs::text(QWidget* parent, const QString& title, const QString& label,
                                       const QString& initial) {
  bool ok = false;
  QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
  // An accepted empty line comes back as an empty string; only a cancel, which leaves ok false,
  // gives none.
  if (!ok) return std::nullopt;
  return answer;
}

bool QtDialogs::open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace varnolo

#pragma once

// Dialogs that record what the window asked and answer from a script, so no test blocks on a modal box.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <optional>
#include <vector>

#include "app/window/dialogs.hpp"

namespace varnolo::test {

struct ShownBox {
  QString kind;  // "warning", "information", "about" or "question"
  QString title;
  QString text;
};

class FakeDialogs final : public Dialogs {
 public:
  // What the window showed, oldest first. Shared with the test: the window owns the dialogs.
  struct Log {
    std::vector<ShownBox> boxes;
    std::deque<QString> save_answers;
    std::deque<QStringList> open_answers;
    std::deque<std::optional<QString>> text_answers;
    std::deque<bool> question_answers;    // "Да" is true; with none left the answer is "Нет"
    std::vector<QString> save_proposals;  // the path each save dialog proposed
    std::vector<QUrl> opened_urls;        // what was handed to the desktop, whether it opened or not
    bool urls_open = true;                // whether the desktop opens them
  };

  explicit FakeDialogs(Log& log) : _log(log) {}

  void warning(QWidget*, const QString& title, const QString& text) override {
    _log.boxes.push_back({"warning", title, text});
  }
  void information(QWidget*, const QString& title, const QString& text) override {
    _log.boxes.push_back({"information", title, text});
  }
  void about(QWidget*, const QString& title, const QString& text) override {
    _log.boxes.push_back({"about", title, text});
  }
  bool question(QWidget*, const QString& title, const QString& text) override {
    _log.boxes.push_back({"question", title, text});
    if (_log.question_answers.empty()) return false;
    const bool answer = _log.question_answers.front();
    _log.question_answers.pop_front();
    return answer;
  }
  QString save_file_name(QWidget*, const QString&, const QString& path, const QString&) override {
    _log.save_proposals.push_back(path);
    if (_log.save_answers.empty()) return {};
    QString answer = _log.save_answers.front();
    _log.save_answers.pop_front();
    return answer;
  }
  QStringList open_file_names(QWidget*, const QString&, const QString&, const QString&) override {
    if (_log.open_answers.empty()) return {};
    QStringList answer = _log.open_answers.front();
    _log.open_answers.pop_front();
    return answer;
  }
  std::optional<QString> text(QWidget*, const QString&, const QString&, const QString& initial) override {
    if (_log.text_answers.empty()) return initial;
    // The answer is taken apart: a copy of the whole optional draws a false warning from GCC.
    const bool given = _log.text_answers.front().has_value();
    QString answer = given ? *_log.text_answers.front() : QString();
    _log.text_answers.pop_front();
    if (!given) return std::nullopt;
    return answer;
  }
  bool open_url(const QUrl& url) override {
    _log.opened_urls.push_back(url);
    return _log.urls_open;
  }

 private:
  Log& _log;
};

}  // namespace varnolo::test

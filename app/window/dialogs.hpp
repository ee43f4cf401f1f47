#pragma once

// The window's modal boxes and dialogs, and its hand-over of pages to the desktop, behind one small
// interface so that tests can answer them without a modal event loop or a browser. The window owns
// one `Dialogs`; tests hand it a recorder.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QMessageBox;
class QUrl;
class QWidget;

namespace varnolo {

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Message boxes. `text` is shown as plain text: it may carry an error, a path, a URL or a
  // server's words.
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  // The about box; `text` is rich text of the program's own.
  virtual void about(QWidget* parent, const QString& title, const QString& text) = 0;
  // A question answered "Да" (true) or "Нет" (false); `text` is plain text. Closing the box answers
  // "Нет", and so does a stray Enter: "Нет" is the default button.
  virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;

  // File dialogs: the chosen path(s), empty when the user cancelled.
  virtual QString save_file_name(QWidget* parent, const QString& caption, const QString& path,
                                 const QString& filter) = 0;
  virtual QStringList open_file_names(QWidget* parent, const QString& caption, const QString& folder,
                                      const QString& filter) = 0;

  // A one-line text dialog: the text, or none when the user cancelled.
  virtual std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                                      const QString& initial) = 0;

  // Hands `url` to the desktop's handler for it (a browser for a page); false when none took it.
  virtual bool open_url(const QUrl& url) = 0;
};

// The box that `QtDialogs::question` shows, built but not shown: a question with the buttons "Да" and
// "Нет", "Нет" the default and the escape button.
std::unique_ptr<QMessageBox> question_box(QWidget* parent, const QString& title, const QString& text);

// The real, modal dialogs of Qt.
class QtDialogs final : public Dialogs {
 public:
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void information(QWidget* parent, const QString& title, const QString& text) override;
  void about(QWidget* parent, const QString& title, const QString& text) override;
  bool question(QWidget* parent, const QString& title, const QString& text) override;
  QString save_file_name(QWidget* parent, const QString& caption, const QString& path, const QString& filter) override;
  QStringList open_file_names(QWidget* parent, const QString& caption, const QString& folder,
                              const QString& filter) override;
  std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                              const QString& initial) override;
  bool open_url(const QUrl& url) override;
};

}  // namespace varnolo

// Stands in for the browser (or the desktop's mail program): registered as
// the handler of the given URL schemes (http and https unless told), it
// records what would have been opened. Removes itself when destroyed.
#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <vector>

class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  explicit UrlRecorder(const QStringList& schemes = {"http", "https"}) : schemes_(schemes) {
    for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~UrlRecorder() override {
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
  }
  std::vector<QUrl> Opened;

 public slots:
  void open(const QUrl& url) { Opened.push_back(url); }

 private:
  QStringList schemes_;
};

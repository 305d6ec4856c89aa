// Stands in for the browser: registered as the handler of http and https
// URLs, it records what would have been opened. Removes itself when destroyed.
#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <vector>

class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  UrlRecorder() {
    QDesktopServices::setUrlHandler("http", this, "open");
    QDesktopServices::setUrlHandler("https", this, "open");
  }
  ~UrlRecorder() override {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
  }
  std::vector<QUrl> Opened;

 public slots:
  void open(const QUrl& url) { Opened.push_back(url); }
};

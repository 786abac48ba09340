#pragma once

#include "Downloader.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CookieJar;
class QUrl;

// A client's downloads on libcurl's multi interface, driven by Qt's event loop: one easy handle
// for every download, the reply read as it comes, the cookies kept, and the response handed to
// the continuation on the next turn of the loop, never from inside curl.
class CurlDownloader : public QObject, public Downloader {
  Q_OBJECT

public:
  CurlDownloader();
  ~CurlDownloader() override;

  void Get(const PageUrl &uri, DownloadSettings settings, Continuation continuation) override;
  bool Busy() const override { return transfer != nullptr; }
  void Prepare() override;

private:
  struct CurlState; // made on the first download
  struct Transfer;

  std::optional<HttpError> makeHandles();
  std::optional<HttpError> start();
  QByteArray cookieHeaderFor(const QUrl &url) const;
  void onTransferDone(void *easy, int result);
  void onMultiFailed(const QString &message);
  void onDataArrived();
  void onReadTimeout();
  void end(HttpResponse response);
  void deliver();

  DownloadSettings settings;      // the latest download's
  CookieJar *cookieJar = nullptr; // created on the first reply
  std::unique_ptr<CurlState> curl;
  std::unique_ptr<Transfer> transfer;
  // The read limit: every byte that comes, head and body alike, starts it anew.
  QTimer readTimer;
  QElapsedTimer lastData;
  // Hands the response over on the next turn of the loop: a zero timer, which unlike a posted
  // call needs no wake-up of the loop, which is running anyway.
  QTimer deliveryTimer;
};

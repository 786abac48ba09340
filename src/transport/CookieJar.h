#pragma once

#include <QByteArray>
#include <QNetworkCookieJar>

#include <vector>

// The client's cookie store: Qt's jar (parsing, domain, path, expiry and public-suffix rules)
// with bounds on what a portal can make it keep and so send back. Past the bound on a host's
// cookies, expired ones go first, then the oldest, as browsers do (RFC 6265, section 5.3,
// leaves the policy to the agent), so that a new session cookie is always kept.
class CookieJar : public QNetworkCookieJar {
  Q_OBJECT

public:
  // RFC 6265's minimums for what a client should hold, used as the most it holds.
  static constexpr qsizetype MaxCookieSize = 4096; // name, value and attributes of one
  static constexpr qsizetype MaxCookiesPerHost = 50;

  using QNetworkCookieJar::QNetworkCookieJar;

  // Stores the cookies of a reply's Set-Cookie values, as far as they may apply to url.
  void StoreFromReply(const std::vector<QByteArray> &setCookies, const QUrl &url);
  // The value of the Cookie request header for url: every cookie that applies, joined by
  // "; "; empty when none does.
  QByteArray CookieHeaderFor(const QUrl &url) const;

  bool setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url) override;

private:
  void purgeExpired();
  void evictOldestOf(const QString &host);
  qsizetype cookiesOfHost(const QString &host) const;
};

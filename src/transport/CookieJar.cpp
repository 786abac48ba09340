#include "CookieJar.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkCookie>
#include <QUrl>

#include <algorithm>

namespace {
// A name or value with a control character in it could split the Cookie request line.
bool isSafeToSendBack(const QNetworkCookie &cookie) {
  const auto hasControl = [](const QByteArray &bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  };
  return !hasControl(cookie.name()) && !hasControl(cookie.value());
}

// A cookie's domain as a name: Qt keeps a leading dot on the domains that include subdomains.
QString bareDomain(const QNetworkCookie &cookie) {
  QString domain = cookie.domain();
  if (domain.startsWith(u'.'))
    domain.remove(0, 1);
  return domain;
}

// On an address, a Domain attribute can name nothing but the address itself (RFC 6265,
// section 5.1.3); Qt's jar would match its tail as if it were a name.
bool mayApplyToHost(const QNetworkCookie &cookie, const QString &host) {
  if (QHostAddress(host).isNull() || cookie.domain().isEmpty())
    return true;
  return bareDomain(cookie) == host;
}

bool domainMatches(const QString &host, const QNetworkCookie &cookie) {
  const QString domain = bareDomain(cookie);
  return host == domain || host.endsWith(u'.' + domain);
}
} // namespace

void CookieJar::StoreFromReply(const std::vector<QByteArray> &setCookies, const QUrl &url) {
  for (const QByteArray &value : setCookies)
    setCookiesFromUrl(QNetworkCookie::parseCookies(value), url);
}

QByteArray CookieJar::CookieHeaderFor(const QUrl &url) const {
  QList<QByteArray> pairs;
  for (const QNetworkCookie &cookie : cookiesForUrl(url))
    pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
  return pairs.join("; ");
}

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url) {
  bool stored = false;
  for (const QNetworkCookie &cookie : cookies) {
    // A plain-HTTP reply cannot set a Secure cookie (RFC 6265bis, section 5.6); Qt's jar
    // already sends one only over HTTPS.
    if (!isSafeToSendBack(cookie) || cookie.toRawForm().size() > MaxCookieSize ||
        !mayApplyToHost(cookie, url.host()) || (cookie.isSecure() && url.scheme() != u"https"))
      continue;
    QNetworkCookie normalized = cookie;
    normalized.normalize(url);
    purgeExpired();
    const QList<QNetworkCookie> all = allCookies();
    const bool replacesOne = std::any_of(all.begin(), all.end(), [&](const QNetworkCookie &old) {
      return old.hasSameIdentifier(normalized);
    });
    if (!replacesOne && cookiesOfHost(url.host()) >= MaxCookiesPerHost)
      evictOldestOf(url.host());
    stored |= QNetworkCookieJar::setCookiesFromUrl({cookie}, url);
  }
  return stored;
}

// An expired cookie is never sent again: it must not hold a place that a live one needs.
void CookieJar::purgeExpired() {
  QList<QNetworkCookie> all = allCookies();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const auto expired = [&now](const QNetworkCookie &cookie) {
    return !cookie.isSessionCookie() && cookie.expirationDate() <= now;
  };
  if (std::any_of(all.begin(), all.end(), expired)) {
    all.removeIf(expired);
    setAllCookies(all);
  }
}

// The jar keeps its cookies in the order they came, so the first of the host's is the oldest.
void CookieJar::evictOldestOf(const QString &host) {
  const QList<QNetworkCookie> all = allCookies();
  const auto oldest = std::find_if(all.begin(), all.end(), [&](const QNetworkCookie &cookie) {
    return domainMatches(host, cookie);
  });
  if (oldest != all.end())
    deleteCookie(*oldest);
}

qsizetype CookieJar::cookiesOfHost(const QString &host) const {
  const QList<QNetworkCookie> all = allCookies();
  return std::count_if(all.begin(), all.end(),
                       [&](const QNetworkCookie &cookie) { return domainMatches(host, cookie); });
}

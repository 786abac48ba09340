#pragma once

#include "HttpError.h"

#include <QString>
#include <QUrl>

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

// What a transfer knows of its failure once it has ended, gathered from curl and the reply
// reader; Error() words it. The words come from these facts alone, so that every one of them can
// be tried without a socket.
struct CurlFailure {
  CURLcode result = CURLE_OK;
  // curl's own sentence: its error buffer, or its word for the code when the buffer is empty.
  QString curlSentence;
  bool curlSaidWhy = true; // the error buffer held a sentence
  QUrl portal;
  std::string proxy;           // the proxy's URL as curl was given it; empty for none
  bool proxyUserGiven = false; // a user name (and password) went to the proxy
  std::string caCertificates;  // the private CA bundle; empty for the system's store
  // What the reader made of the reply: why it stopped it, or the status of a whole reply that
  // is no success.
  std::optional<HttpError> replyError;
  std::string statusLine; // of the latest head the reader saw, a refused tunnel's included
  long osError = 0;       // errno of the failed call; 0 when none
  long verifyResult = -1; // OpenSSL's verdict on the portal's certificate
  long proxyVerifyResult = -1;
  long connectCode = 0;    // the proxy's status code for CONNECT; 0 when none came
  long newConnections = 0; // connections the transfer opened
  bool connected = false;
  std::chrono::milliseconds connectTimeout{};
  std::chrono::milliseconds requestTimeout{};
  std::chrono::seconds retryAfter{}; // curl's reading of Retry-After; 0 for none

  HttpError Error() const;

private:
  std::optional<HttpError> proxysOwn() const;
  HttpError belowHttp() const;
  HttpError throughProxy(HttpError error) const;
  bool proxyAnswersInPlace() const;
  QString withAccountPointer(const QString &refusal) const;
  QString noCaOfTheBundle() const;
  QString proxyName() const;
  QString fallback() const;
};

// A reply that sent nothing for the read limit.
HttpError ReadLimitRanOut(const QUrl &portal, std::chrono::milliseconds limit);

#pragma once

#include "HttpError.h"

#include <QByteArray>

#include <cstddef>
#include <optional>
#include <string>

// What one download ended with, as data: the reply's body as received, the charset it
// declares and the most its decoded text may take; or the error.
class HttpResponse {
public:
  HttpResponse(std::string bytes, QByteArray charset, std::size_t maxTextSize)
      : bytes(std::move(bytes)), charset(std::move(charset)), maxTextSize(maxTextSize) {}
  HttpResponse(HttpError error) : failure(std::move(error)) {}

  bool ok() const { return !failure; }
  // Why there is no body; only for a response that is not ok().
  const HttpError &error() const { return *failure; }

  // The body's bytes as they came; empty for an error.
  const std::string &Bytes() const { return bytes; }
  // The charset parameter of the reply's Content-Type, unquoted; empty when it names none.
  const QByteArray &Charset() const { return charset; }
  // The most memory the body's text may take once decoded (the client's MaxTextSize).
  std::size_t MaxTextSize() const { return maxTextSize; }

private:
  std::string bytes;
  QByteArray charset;
  std::size_t maxTextSize = 0;
  std::optional<HttpError> failure;
};

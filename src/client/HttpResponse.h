#pragma once

#include "HttpError.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What one download ended with: the reply's body as received and the charset it declares, or
// the error. Decoded text never takes more memory than maxTextSize: a text that would is an
// error saying so.
class HttpResponse {
public:
  // An unknown charset, or none, is read as UTF-8.
  HttpResponse(std::string bytes, const QByteArray &charset, std::size_t maxTextSize);
  HttpResponse(HttpError error) : failure(std::move(error)) {}

  bool ok() const { return !failure; }
  // Why there is no body; only for a response that is not ok().
  const HttpError &error() const { return *failure; }

  // The body's bytes as they came; empty for an error.
  const std::string &Bytes() const { return bytes; }

  // Whether every ASCII byte of the body stands for that ASCII character in its charset, and
  // no other byte does (UTF-8 and the ASCII-compatible single-byte charsets). Then ASCII text can
  // be searched for in Bytes(), and a piece cut out of them at ASCII characters decodes to what
  // decoding the whole and cutting would give.
  bool KeepsAscii() const { return keepsAscii; }
  // Decodes a piece of Bytes() that ASCII characters (or the body's ends) stand around; for
  // a body that KeepsAscii().
  Result<QString> Decode(std::string_view piece) const;
  // The whole body, decoded.
  Result<QString> Text() const;

private:
  std::string bytes;
  QByteArray charset; // one that Qt knows
  bool keepsAscii = false;
  std::size_t maxTextSize = 0;
  std::optional<HttpError> failure;
};

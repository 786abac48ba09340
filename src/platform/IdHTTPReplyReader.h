#pragma once

#include "platform/IdException.h"
#include "platform/IdHTTPResponse.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One reply as the client reads it, from the header lines and body bytes that the transport
// hands over: what of the head it keeps, and the body, decoded as it arrives from the charset
// that the head declares into the program's text (UTF-8), up to a cap on the bytes received
// (curl caps the head). It knows nothing of curl, so that it can be fed bytes directly.
class TIdHTTPReplyReader {
public:
  explicit TIdHTTPReplyReader(std::size_t maxBodySize) : maxBodySize(maxBodySize) {}

  // Each returns false to stop the transfer; the reason then stands in Failure().
  bool AddHeaderLine(std::string_view line);
  bool AddBody(std::string_view bytes, long status);

  std::exception_ptr Failure() const { return failure; }
  // The Set-Cookie values of the final reply head, as sent.
  const std::vector<QByteArray> &SetCookies() const { return setCookies; }

  // What a reply that arrived whole comes to: its body, or the status error. Hands the body
  // over, so it is called once.
  TIdHTTPResponse TakeResponse(long status);

private:
  void startBody();
  void appendDecoded(std::string_view bytes);

  std::size_t maxBodySize;
  // Of the latest head: interim (1xx) replies come first and are replaced by the final one.
  std::string statusLine;
  std::vector<QByteArray> setCookies;
  QByteArray contentType;
  std::size_t contentLength = 0;

  bool bodyStarted = false;
  std::optional<QStringDecoder> decoder; // none: the bytes are kept as they came
  QStringEncoder encoder{QStringEncoder::Utf8};
  std::vector<QChar> utf16;
  std::vector<char> utf8;
  std::size_t received = 0;
  std::string body;
  std::exception_ptr failure;
};

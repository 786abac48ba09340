#pragma once

#include "platform/IdHTTPResponse.h"

#include <QByteArray>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// The body as the program's text, UTF-8, decoded from the charset that contentType declares;
// the bytes stay as sent when it declares none, or one that is unknown.
std::string DecodedBody(const std::string &body, std::string_view contentType);

// One reply as the client reads it, from the header lines and body bytes that the transport
// hands over: what of the head it keeps, and the body up to a cap (curl caps the head). It
// knows nothing of curl, so that it can be fed bytes directly.
class TIdHTTPReply {
public:
  explicit TIdHTTPReply(std::size_t maxBodySize) : maxBodySize(maxBodySize) {}

  // Each returns false to stop the transfer; the reason then stands in Failure().
  bool AddHeaderLine(std::string_view line);
  bool AddBody(std::string_view bytes, long status);

  std::exception_ptr Failure() const { return failure; }
  // The Set-Cookie values of the final reply head, as sent.
  const std::vector<QByteArray> &SetCookies() const { return setCookies; }

  // What a reply that arrived whole comes to: its decoded body, or the status error.
  TIdHTTPResponse Response(long status, std::string_view contentType) const;

private:
  std::size_t maxBodySize;
  // Of the latest head: interim (1xx) replies come first and are replaced by the final one.
  std::string statusLine;
  std::vector<QByteArray> setCookies;
  std::string body;
  std::exception_ptr failure;
};

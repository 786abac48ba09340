#pragma once

#include "HttpError.h"
#include "HttpResponse.h"

#include <QByteArray>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One reply as the client reads it, from the header lines and body bytes that the transport
// hands over. It checks the status line itself, keeps of the final head what the client uses
// (the status, Set-Cookie, the charset, the framing) and the body's bytes up to a cap; of an
// error reply it reads no more than a small drain allowance. It knows nothing of curl, so that
// it can be fed bytes directly.
class ReplyReader {
public:
  // How much of an error reply's body is read and thrown away, so that the connection stays
  // good for the next request after an ordinary error page.
  static constexpr std::size_t DrainAllowance = 64 * 1024;
  // Long enough for any real status line; an absurd one is cut before it becomes a message.
  static constexpr std::size_t MaxStatusLineKept = 1024;

  // The body is read up to maxBodySize bytes; the response decodes it into at most
  // maxTextSize bytes of text.
  ReplyReader(std::size_t maxBodySize, std::size_t maxTextSize)
      : maxBodySize(maxBodySize), maxTextSize(maxTextSize) {}

  // Each returns false to stop the transfer; the reason then stands in Failure().
  bool AddHeaderLine(std::string_view line);
  bool AddBody(std::string_view bytes);

  const std::optional<HttpError> &Failure() const { return failure; }
  // The Set-Cookie values of the final reply head, as sent.
  const std::vector<QByteArray> &SetCookies() const { return setCookies; }
  // The status line of the latest head, cut to MaxStatusLineKept.
  const std::string &StatusLine() const { return statusLine; }

  // What a reply that arrived whole comes to: its body, or the status error. Hands the body
  // over, so it is called once.
  HttpResponse TakeResponse();

private:
  struct Header {
    enum class Name { SetCookie, ContentType, ContentLength, TransferEncoding, Other };
    Name name;
    QByteArray value;
  };

  void startHead(std::string_view line);
  void readHeader(std::string_view line);
  void keepPending();
  void keepContentLength(const QByteArray &value);
  bool endHead();
  bool isSuccess() const;
  HttpError statusError() const;
  bool fail(HttpError error);

  std::size_t maxBodySize;
  std::size_t maxTextSize;

  enum class Stage { StatusLine, Head, Body };
  Stage stage = Stage::StatusLine;
  // Of the latest head: interim (1xx) replies and a tunnel's come first and are replaced by the
  // final one.
  std::string statusLine;
  std::optional<int> status;     // none when the status line is not HTTP/d.d and three digits
  std::optional<Header> pending; // the latest header line, which a folded line continues
  std::vector<QByteArray> setCookies;
  QByteArray contentType;
  std::optional<std::size_t> contentLength;
  bool chunked = false;

  bool bodyBegun = false;
  std::size_t drained = 0;
  std::string body;
  std::optional<HttpError> failure;
};

/*
 * Gathers one HTTP reply piece by piece and turns it into a response. Header lines come first, a
 * new status line dropping the cookies of the head before it; body bytes then pile up undecoded
 * until the transfer ends, when Response() decodes them together or builds the status error. The
 * two Add methods keep what is thrown in failure and return false. Response() does not look at
 * failure, so a caller asks Failure() first.
 */
#include "platform/IdHTTPReply.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>

namespace {
// Long enough for any real status line; an absurd one is cut before it becomes a message.
constexpr std::size_t MaxStatusLineKept = 1024;

bool isSuccess(long status) {
  return status >= 200 && status <= 299;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // The casts matter: tolower() is undefined for a negative char, which a byte beyond
           // ASCII can be.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// The charset parameter of a Content-Type value, without quotes; empty when there is none.
QByteArray charsetOf(std::string_view contentType) {
  const QList<QByteArray> parameters =
      QByteArray(contentType.data(), qsizetype(contentType.size())).split(';');
  // Element 0 is the media type. In text/html; charset="utf-8" element 1 trims to charset="utf-8",
  // and dropping 8 characters and the quotes leaves utf-8.
  for (qsizetype i = 1; i < parameters.size(); ++i) {
    const QByteArray parameter = parameters[i].trimmed();
    if (parameter.toLower().startsWith("charset="))
      return parameter.mid(8).trimmed().replace('"', QByteArray());
  }
  return {};
}

} // namespace

std::string DecodedBody(const std::string &body, std::string_view contentType) {
  const QByteArray charset = charsetOf(contentType);
  if (charset.isEmpty())
    return body;
  QStringDecoder decoder(charset.constData());
  if (!decoder.isValid())
    return body;
  // Decoding the whole body at once keeps a multi-byte character intact even if it arrived split
  // over two AddBody() calls.
  const QString text = decoder(QByteArrayView(body.data(), qsizetype(body.size())));
  return text.toStdString();
}

bool TIdHTTPReply::AddHeaderLine(std::string_view line) {
  try {
    if (line.starts_with("HTTP/")) {
      statusLine = withoutLineEnd(line).substr(0, MaxStatusLineKept);
      setCookies.clear();
    } else if (startsWithNoCase(line, "Set-Cookie:")) {
      // 11 is the length of "Set-Cookie:"; the space after the colon stays in the value.
      const std::string_view value = withoutLineEnd(line.substr(11));
      setCookies.emplace_back(value.data(), qsizetype(value.size()));
    }
    return true;
  } catch (...) {
    failure = std::current_exception();
    return false;
  }
}

bool TIdHTTPReply::AddBody(std::string_view bytes, long status) {
  if (!isSuccess(status))
    return true; // an error reply's body is not wanted; reading it keeps the connection
  try {
    // The body never exceeds the cap, so this subtraction cannot wrap, while a sum of the sizes
    // could. With a cap of 100 and 90 bytes held, 10 more pass and 11 fail.
    if (bytes.size() > maxBodySize - body.size())
      throw EIdTransportError("The reply body is larger than " + std::to_string(maxBodySize) +
                              " bytes");
    body.append(bytes);
    return true;
  } catch (...) {
    failure = std::current_exception();
    return false;
  }
}

TIdHTTPResponse TIdHTTPReply::Response(long status, std::string_view contentType) const {
  if (!isSuccess(status))
    return TIdHTTPResponse(std::make_exception_ptr(EIdHTTPProtocolException(status, statusLine)));
  return TIdHTTPResponse(DecodedBody(body, contentType));
}

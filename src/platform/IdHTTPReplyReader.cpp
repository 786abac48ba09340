#include "platform/IdHTTPReplyReader.h"

#include <QList>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {
// Long enough for any real status line; an absurd one is cut before it becomes a message.
constexpr std::size_t MaxStatusLineKept = 1024;

bool isSuccess(long status) {
  return status >= 200 && status <= 299;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// The value of a header line if it is the named header, or nothing.
std::optional<QByteArray> headerValue(std::string_view line, std::string_view name) {
  if (!startsWithNoCase(line, name) || line.size() <= name.size() || line[name.size()] != ':')
    return std::nullopt;
  const std::string_view value = withoutLineEnd(line.substr(name.size() + 1));
  return QByteArray(value.data(), qsizetype(value.size())).trimmed();
}

// The charset parameter of a Content-Type value, without quotes; empty when there is none.
QByteArray charsetOf(const QByteArray &contentType) {
  const QList<QByteArray> parameters = contentType.split(';');
  for (qsizetype i = 1; i < parameters.size(); ++i) {
    const QByteArray parameter = parameters[i].trimmed();
    if (parameter.toLower().startsWith("charset="))
      return parameter.mid(8).trimmed().replace('"', QByteArray());
  }
  return {};
}
} // namespace

bool TIdHTTPReplyReader::AddHeaderLine(std::string_view line) {
  try {
    if (line.starts_with("HTTP/")) {
      statusLine = withoutLineEnd(line).substr(0, MaxStatusLineKept);
      setCookies.clear();
      contentType.clear();
      contentLength = 0;
    } else if (auto cookie = headerValue(line, "Set-Cookie")) {
      setCookies.push_back(std::move(*cookie));
    } else if (auto type = headerValue(line, "Content-Type")) {
      contentType = std::move(*type);
    } else if (auto length = headerValue(line, "Content-Length")) {
      std::from_chars(length->cbegin(), length->cend(), contentLength);
    }
    return true;
  } catch (...) {
    failure = std::current_exception();
    return false;
  }
}

void TIdHTTPReplyReader::startBody() {
  bodyStarted = true;
  if (const QByteArray charset = charsetOf(contentType); !charset.isEmpty()) {
    QStringDecoder declared(charset.constData());
    if (declared.isValid())
      decoder.emplace(std::move(declared));
  }
  // The declared length, where it is within the cap, saves the copies of a growing buffer. A
  // single-byte charset's letters beyond ASCII take two bytes of UTF-8.
  const bool mayGrow = decoder && qstricmp(decoder->name(), "UTF-8") != 0;
  body.reserve(std::min(contentLength, maxBodySize) * (mayGrow ? 2 : 1));
}

void TIdHTTPReplyReader::appendDecoded(std::string_view bytes) {
  // Slice by slice through two buffers that the slices share: the text's passage through
  // UTF-16 then takes neither much memory beside the body nor an allocation per slice.
  constexpr std::size_t Slice = 1024;
  for (std::size_t at = 0; at < bytes.size(); at += Slice) {
    const std::string_view slice = bytes.substr(at, Slice);
    utf16.resize(std::size_t(decoder->requiredSpace(qsizetype(slice.size()))));
    const QChar *textEnd = decoder->appendToBuffer(
        utf16.data(), QByteArrayView(slice.data(), qsizetype(slice.size())));
    const QStringView text(utf16.data(), textEnd);
    utf8.resize(std::size_t(encoder.requiredSpace(text.size())));
    const char *utf8End = encoder.appendToBuffer(utf8.data(), text);
    body.append(utf8.data(), std::size_t(utf8End - utf8.data()));
  }
}

bool TIdHTTPReplyReader::AddBody(std::string_view bytes, long status) {
  if (!isSuccess(status))
    return true; // an error reply's body is not wanted; reading it keeps the connection
  try {
    if (bytes.size() > maxBodySize - received)
      throw EIdTransportError("The reply body is larger than " + std::to_string(maxBodySize) +
                              " bytes");
    received += bytes.size();
    if (!bodyStarted)
      startBody();
    if (decoder)
      appendDecoded(bytes);
    else
      body.append(bytes);
    return true;
  } catch (...) {
    failure = std::current_exception();
    return false;
  }
}

TIdHTTPResponse TIdHTTPReplyReader::TakeResponse(long status) {
  if (!isSuccess(status))
    return TIdHTTPResponse(std::make_exception_ptr(EIdHTTPProtocolException(status, statusLine)));
  return TIdHTTPResponse(std::move(body));
}

#include "ReplyReader.h"

#include "Translations.h"

#include <QList>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <new>

using Translations::translate;

namespace {
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

QByteArray bytesOf(std::string_view text) {
  return QByteArray(text.data(), qsizetype(text.size()));
}

// The status code of a status line of the form HTTP/d.d SP ddd, followed by a space and the
// reason or by nothing (RFC 9112, section 4); none for any other line.
std::optional<int> statusCodeOf(std::string_view line) {
  if (line.size() < 12 || !line.starts_with("HTTP/") || !isDigit(line[5]) || line[6] != '.' ||
      !isDigit(line[7]) || line[8] != ' ' || !isDigit(line[9]) || !isDigit(line[10]) ||
      !isDigit(line[11]) || (line.size() > 12 && line[12] != ' '))
    return std::nullopt;
  return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back()))
    text.remove_suffix(1);
  return text;
}

// The charset parameter of a Content-Type value, without quotes; empty when there is none.
// Read in place: every reply has one, and a page may be smaller than a parse that copies.
QByteArray charsetOf(const QByteArray &contentType) {
  std::string_view rest(contentType.constData(), std::size_t(contentType.size()));
  for (std::size_t semicolon; (semicolon = rest.find(';')) != rest.npos;) {
    rest.remove_prefix(semicolon + 1);
    const std::string_view parameter = trimmed(rest.substr(0, rest.find(';')));
    constexpr std::string_view name = "charset=";
    if (parameter.size() >= name.size() && equalsNoCase(parameter.substr(0, name.size()), name))
      return bytesOf(trimmed(parameter.substr(name.size()))).replace('"', QByteArray());
  }
  return {};
}
} // namespace

bool ReplyReader::fail(HttpError error) {
  failure = std::move(error);
  return false;
}

// Called from curl's callbacks, so nothing may escape: memory running out fails the download.
bool ReplyReader::AddHeaderLine(std::string_view line) {
  try {
    const std::string_view content = withoutLineEnd(line);
    switch (stage) {
    case Stage::StatusLine:
      startHead(content);
      return true;
    case Stage::Head:
      if (content.empty())
        return endHead();
      readHeader(content);
      return !failure;
    case Stage::Body:
      // A status line right after a head starts the next head: a reply that came through a
      // tunnel whose head curl handed over, or one after a head curl took for interim. Once
      // the body has begun, what comes are the trailers of a chunked body, of which nothing is
      // used, cookies included.
      if (!bodyBegun && statusCodeOf(content))
        startHead(content);
      return true;
    }
  } catch (const std::bad_alloc &) {
    return fail(HttpError::Limit(translate("Client", "memory ran out while reading the reply")));
  }
  return false;
}

// Only the first line of a head is its status line, whatever later lines start with.
void ReplyReader::startHead(std::string_view line) {
  statusLine = line.substr(0, MaxStatusLineKept);
  status = statusCodeOf(line);
  pending.reset();
  setCookies.clear();
  contentType.clear();
  contentLength.reset();
  chunked = false;
  stage = Stage::Head;
}

void ReplyReader::readHeader(std::string_view line) {
  // A line that starts with a space or a tab continues the one before it (obs-fold): it is
  // unfolded into one value.
  if (line.front() == ' ' || line.front() == '\t') {
    if (pending && pending->name != Header::Name::Other)
      pending->value += ' ' + bytesOf(trimmed(line));
    return;
  }
  keepPending();
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return;
  const std::string_view name = line.substr(0, colon);
  Header::Name kind = Header::Name::Other;
  if (equalsNoCase(name, "Set-Cookie"))
    kind = Header::Name::SetCookie;
  else if (equalsNoCase(name, "Content-Type"))
    kind = Header::Name::ContentType;
  else if (equalsNoCase(name, "Content-Length"))
    kind = Header::Name::ContentLength;
  else if (equalsNoCase(name, "Transfer-Encoding"))
    kind = Header::Name::TransferEncoding;
  // The value of a header that nothing here uses is not kept.
  pending = Header{kind, kind == Header::Name::Other ? QByteArray()
                                                     : bytesOf(trimmed(line.substr(colon + 1)))};
}

void ReplyReader::keepPending() {
  if (!pending)
    return;
  const Header header = *std::exchange(pending, std::nullopt);
  switch (header.name) {
  case Header::Name::SetCookie:
    setCookies.push_back(header.value);
    break;
  case Header::Name::ContentType:
    contentType = header.value;
    break;
  case Header::Name::ContentLength:
    keepContentLength(header.value);
    break;
  case Header::Name::TransferEncoding:
    chunked = header.value.split(',').last().trimmed().toLower() == "chunked";
    break;
  case Header::Name::Other:
    break;
  }
}

// Two different lengths leave the body's end to a guess (RFC 9112, section 6.3): an error. The
// same length given twice, or as a list, is one length.
void ReplyReader::keepContentLength(const QByteArray &value) {
  for (const QByteArray &item : value.split(',')) {
    const QByteArray digits = item.trimmed();
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(digits.cbegin(), digits.cend(), length);
    if (error != std::errc() || end != digits.cend())
      continue; // curl refuses a length it cannot read
    if (contentLength && *contentLength != length) {
      fail(HttpError::Transport(
          translate("Client", "the reply gives two different Content-Length values")));
      return;
    }
    contentLength = length;
  }
}

bool ReplyReader::isSuccess() const {
  return status && *status >= 200 && *status <= 299;
}

// An interim reply (1xx, but for 101, which would hand the connection over) is followed by
// another head. An error reply's body is read only when it is framed and small, else the
// transfer stops here and the error is its status line, at once.
bool ReplyReader::endHead() {
  keepPending();
  if (status && *status >= 100 && *status <= 199 && *status != 101) {
    stage = Stage::StatusLine;
    return true;
  }
  stage = Stage::Body;
  if (isSuccess())
    return true;
  if (failure)
    return false;
  if (chunked || (contentLength && *contentLength <= DrainAllowance))
    return true;
  return fail(statusError());
}

bool ReplyReader::AddBody(std::string_view bytes) {
  bodyBegun = true;
  try {
    if (!isSuccess()) {
      drained += bytes.size();
      if (drained <= DrainAllowance)
        return true;
      return fail(statusError());
    }
    if (bytes.size() > maxBodySize - body.size()) {
      return fail(HttpError::Limit(translate("Client", "the reply body is larger than %1")
                                       .arg(Translations::size(qint64(maxBodySize)))));
    }
    if (body.empty() && contentLength)
      body.reserve(std::min(*contentLength, maxBodySize));
    body.append(bytes);
    return true;
  } catch (const std::bad_alloc &) {
    return fail(HttpError::Limit(translate("Client", "memory ran out while reading the reply")));
  }
}

// Where it points is curl's to say, which keeps the final head's headers apart.
HttpError ReplyReader::statusError() const {
  return {HttpError::Kind::Protocol, QString::fromStdString(statusLine), status.value_or(0), {}, {},
          HttpError::Cause::Other};
}

// Only a reply whose status line we read as a success is one: curl reads some lines that are
// none ("Http/1.1 500", "HTTP/1.1 200OK", "HTTP/1.1 2000 OK") as a status it acts on.
HttpResponse ReplyReader::TakeResponse() {
  if (!isSuccess())
    return statusError();
  return HttpResponse(std::move(body), charsetOf(contentType), maxTextSize);
}

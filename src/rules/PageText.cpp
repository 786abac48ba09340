#include "PageText.h"

#include "Translations.h"

#include <QStringDecoder>

#include <algorithm>
#include <climits>
#include <optional>

using Translations::translate;

namespace {
enum class Decoded { Quote, Page };

HttpError tooLarge(Decoded what, std::size_t limit) {
  const QString size = Translations::size(qint64(std::min<std::size_t>(limit, LLONG_MAX)));
  return HttpError::Limit((what == Decoded::Quote
                               ? translate("PageText", "the quote is larger than %1 once decoded")
                               : translate("PageText", "the page is larger than %1 once decoded"))
                              .arg(size));
}

// The decoder for a charset that Qt knows, returned as a prvalue so that it is built where the
// caller keeps it: Qt 6.4's ICU decoders must never be moved or copied. Without a byte-order
// mark, UTF-16 and UTF-32 are big-endian (RFC 2781).
QStringDecoder decoderFor(const QByteArray &charset, std::string_view bytes,
                          QStringDecoder::Flags flags) {
  const auto startsWith = [bytes](std::string_view mark) { return bytes.starts_with(mark); };
  const QByteArray name = charset.toUpper();
  if (name == "UTF-16" && !startsWith("\xfe\xff") && !startsWith("\xff\xfe"))
    return QStringDecoder(QStringDecoder::Utf16BE, flags);
  if (name == "UTF-32" && !startsWith({"\0\0\xfe\xff", 4}) && !startsWith({"\xff\xfe\0\0", 4}))
    return QStringDecoder(QStringDecoder::Utf32BE, flags);
  return QStringDecoder(charset.constData(), flags);
}

bool isAsciiTransparent(const QStringDecoder &decoder, const QByteArray &charset) {
  // ICU names a few charsets by nothing but what was asked for.
  const QByteArray name =
      QByteArray(decoder.name() ? decoder.name() : charset.constData()).toUpper();
  return name == "UTF-8" || name == "US-ASCII" || name.startsWith("ISO-8859-") ||
         name.startsWith("WINDOWS-125") || name == "WINDOWS-874" || name == "KOI8-R" ||
         name == "KOI8-U" || name == "IBM866" || name == "MACINTOSH";
}

// What a declared charset comes to: the name it is decoded by, and whether it keeps ASCII.
struct CharsetReading {
  QByteArray declared;
  QByteArray name;
  bool keepsAscii = false;
};

// Reading a charset opens an ICU converter, which costs more than a small page does; a portal
// declares the same charset on every page, so the latest reading is kept.
const CharsetReading &readCharset(const QByteArray &declared) {
  thread_local std::optional<CharsetReading> latest;
  if (latest && latest->declared == declared)
    return *latest;
  const QByteArray name = declared.isEmpty() ? QByteArrayLiteral("UTF-8") : declared;
  const QStringDecoder decoder(name.constData());
  latest = decoder.isValid() ? CharsetReading{declared, name, isAsciiTransparent(decoder, name)}
                             : CharsetReading{declared, QByteArrayLiteral("UTF-8"), true};
  return *latest;
}

// The stateless decoder of a charset that keeps ASCII, kept for the next piece in the same
// charset: it holds no state from one call to the next. Built in place, never moved.
QStringDecoder &pieceDecoderFor(const QByteArray &charset) {
  thread_local QByteArray latestCharset;
  thread_local std::optional<QStringDecoder> latest;
  if (!latest || latestCharset != charset) {
    latest.reset();
    latest.emplace(charset.constData(),
                   QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    latestCharset = charset;
  }
  return *latest;
}
} // namespace

PageText::PageText(const HttpResponse &page)
    : bytes(page.Bytes()), maxTextSize(page.MaxTextSize()) {
  const CharsetReading &reading = readCharset(page.Charset());
  charset = reading.name;
  keepsAscii = reading.keepsAscii;
}

Result<QString> PageText::Decode(std::string_view piece) const {
  // Each byte gives at most one UTF-16 unit in these charsets.
  if (piece.size() * sizeof(QChar) > maxTextSize)
    return tooLarge(Decoded::Quote, maxTextSize);
  // A piece starts in the middle of the body, so a byte-order mark in it is text. The byte
  // before it is ASCII, so the decoder starts in the state it has there in the whole body. The
  // ASCII byte after it is decoded with it and dropped again, so that a sequence cut at the
  // piece's end ends as it does in the whole body; decoders differ on how they end one at the
  // end of their input (ICU's UTF-8 drops it, Qt's gives U+FFFD).
  const char *end = piece.data() + piece.size();
  const bool followed = piece.data() >= bytes.data() && end < bytes.data() + bytes.size() &&
                        static_cast<unsigned char>(*end) < 0x80;
  QStringDecoder &decoder = pieceDecoderFor(charset);
  QString text = decoder(QByteArrayView(piece.data(), qsizetype(piece.size() + followed)));
  if (followed)
    text.chop(1);
  return text;
}

Result<QString> PageText::Whole() const {
  const std::string &body = bytes;
  QStringDecoder decoder = decoderFor(charset, body, QStringDecoder::Flag::Default);
  const qsizetype limit = qsizetype(maxTextSize / sizeof(QChar));
  const QByteArrayView whole(body.data(), qsizetype(body.size()));
  // In one call where the text surely fits: Qt's own decoders then see no slice boundary.
  if (decoder.requiredSpace(whole.size()) <= limit)
    return QString(decoder(whole));
  // Else in fixed slices, checked against the limit before the text grows past it; the
  // buffer grows geometrically, up to the limit.
  constexpr qsizetype Slice = 64 * 1024;
  QString text;
  qsizetype used = 0;
  for (qsizetype at = 0; at < whole.size(); at += Slice) {
    const QByteArrayView slice = whole.sliced(at, std::min(Slice, whole.size() - at));
    const qsizetype needed = used + decoder.requiredSpace(slice.size());
    if (needed > limit)
      return tooLarge(Decoded::Page, maxTextSize);
    if (needed > text.size())
      text.resize(std::clamp(text.size() * 2, needed, limit));
    used = decoder.appendToBuffer(text.data() + used, slice) - text.constData();
  }
  text.truncate(used);
  return text;
}

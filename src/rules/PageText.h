#pragma once

#include "HttpResponse.h"

#include <QString>

#include <string_view>

// How the text of a downloaded page is read from its bytes, in the charset the page declares
// (an unknown one, or none, is read as UTF-8). Decoded text never takes more memory than the
// page's MaxTextSize(): a text that would is an error saying so.
class PageText {
public:
  // The page is read where it stands: it must outlive this.
  explicit PageText(const HttpResponse &page);

  // Whether every ASCII byte of the body stands for that ASCII character in its charset, and
  // no other byte does (UTF-8 and the ASCII-compatible single-byte charsets). Then ASCII text
  // can be searched for in the bytes, and a piece cut out of them at ASCII characters decodes
  // to what decoding the whole and cutting would give.
  bool KeepsAscii() const { return keepsAscii; }
  // Decodes a piece of the bytes that ASCII characters (or the body's ends) stand around; for
  // a body that KeepsAscii().
  Result<QString> Decode(std::string_view piece) const;
  // The whole body, decoded.
  Result<QString> Whole() const;

private:
  const std::string &bytes;
  QByteArray charset; // one that Qt knows
  bool keepsAscii = false;
  std::size_t maxTextSize = 0;
};

#include "Messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {
bool isControl(char16_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f);
}

// The characters that set the direction of what follows them (embeddings, overrides, isolates
// and the marks): from a server or a file they could reverse or move the program's own words
// around them in a bidi-aware terminal, bar or box.
bool isBidiControl(char16_t c) {
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Each UTF-16 unit of text as it is, but for lone surrogates, which become U+FFFD, and, with
// escapeControls, control characters, which become \xHH.
QString cleaned(QStringView text, bool escapeControls) {
  // Most texts (every quote a portal shows) need nothing changed: one pass, one copy.
  if (std::none_of(text.begin(), text.end(), [escapeControls](QChar c) {
        return c.isSurrogate() ||
               (escapeControls && (isControl(c.unicode()) || isBidiControl(c.unicode())));
      }))
    return text.toString();
  QString clean;
  clean.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      clean += c;
      clean += text[++i];
    } else if (c.isSurrogate()) {
      clean += QChar::ReplacementCharacter;
    } else if (escapeControls && isControl(c.unicode())) {
      clean += QStringLiteral("\\x") + QString::number(c.unicode(), 16).rightJustified(2, u'0');
    } else if (escapeControls && isBidiControl(c.unicode())) {
      clean += QStringLiteral("\\u") + QString::number(c.unicode(), 16).rightJustified(4, u'0');
    } else {
      clean += c;
    }
  }
  return clean;
}
} // namespace

QString ValidText(QStringView text) {
  return cleaned(text, false);
}

QString DisplaySafeText(QStringView text) {
  return cleaned(text, true);
}

QByteArray TerminalSafeText(QStringView text) {
  return DisplaySafeText(text).toUtf8();
}

namespace {
bool standardOutputWasClosed = false;
} // namespace

void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // open() takes the lowest free descriptor, which is this one.
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd)
      std::_Exit(1); // nothing to say it on, nor anything sound to go on with
    standardOutputWasClosed |= fd == STDOUT_FILENO;
  }
}

bool StandardOutputWasClosed() {
  return standardOutputWasClosed;
}

void WriteErrorLine(QStringView text) {
  std::fprintf(stderr, "quotes: %s\n", TerminalSafeText(text).constData());
}

void InstallMessageHandler() {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
    WriteErrorLine(message);
  });
}

// Fuzzes the settings file's reader, from the file's bytes to the keys it takes and the
// warnings it writes to stderr.
#include "Messages.h"
#include "SettingsFile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace {
// A warning names one line's excerpts, never the whole of a long line: no more than the
// longest sentence around two excerpts.
constexpr qsizetype LongestWarning = 400;

bool terminalSafe(const QByteArray &line) {
  for (const char byte : line)
    if (std::uint8_t(byte) < 0x20 || byte == 0x7f)
      return false;
  return QString::fromUtf8(line).toUtf8() == line;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > std::size_t(SettingsFile::MaxSize))
    return 0; // refused before it is read
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  SettingsFile settings;
  qsizetype lines = bytes.count('\n') + 1;
  settings.TakeLines(bytes, [lines](int line, const QString &warning) {
    if (line < 1 || line > lines || warning.size() > LongestWarning ||
        !terminalSafe(TerminalSafeText(warning)))
      __builtin_trap();
  });
  // A value is what one line gave, with no line break in it.
  for (const std::optional<QString> &value : {settings.host, settings.cacert, settings.proxy})
    if (value && (value->contains(u'\n') || value->size() > SettingsFile::MaxSize))
      __builtin_trap();
  return 0;
}

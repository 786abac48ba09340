#pragma once

#include "EarlyExit.h"

#include <QString>

#include <functional>
#include <optional>

// The settings file, $XDG_CONFIG_HOME/quotes/quotes.conf (~/.config when XDG_CONFIG_HOME is
// unset or, as the XDG base directory specification says, not an absolute path). It is input
// like any other: only a regular file of at most MaxSize bytes is read, never a FIFO or a
// device; lines are key=value, with # and ; comments; a key the program does not know, one
// under a [section] and one given twice (the last counts) each get a warning naming the file,
// the line and the key. The keys are host=, cacert= and proxy=.
struct SettingsFile {
  static constexpr qsizetype MaxSize = 64 * 1024;

  QString path;
  std::optional<QString> host;   // host=, as written
  std::optional<QString> cacert; // cacert=
  std::optional<QString> proxy;  // proxy=; empty is none
  bool readableByOthers = false; // by its group or by everyone

  // Where the file is looked for.
  static QString Path();
  // Reads the file; a missing file is no settings. A file that is there and cannot be used is
  // refused, with exit code 2 and why.
  static OrEarlyExit<SettingsFile> Read();
  // Takes the keys from the file's bytes, as Read does once it has them, with no system call,
  // so that it can be fuzzed; warn is given each warning with the number of its line.
  void TakeLines(const QByteArray &bytes, const std::function<void(int, const QString &)> &warn);
};

// A value for a message: at most its first 80 characters, with its length when it is longer.
QString ExcerptOf(const QString &value);

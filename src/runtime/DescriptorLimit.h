#pragma once

#include <QString>

#include <optional>

// The open files a process of the program may need at once: its standard descriptors, its
// modules held from start, the event loop's, the display's, the transport's sockets and a
// shared watch's peers, with room to spare. Below it, the event loop or libcurl fail in ways
// that name neither the limit nor the remedy.
inline constexpr int FewestDescriptors = 64;

// Raises the process's limit of open files to FewestDescriptors where it is lower and the hard
// limit allows; where it does not, why the program cannot run, in the user's words.
std::optional<QString> MakeRoomForDescriptors();

// What to say of a file that could not be opened for want of descriptors (EMFILE, ENFILE): the
// limit that was reached, and how to raise it.
QString DescriptorsShort(const QString &file, int error);

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// The text with every lone surrogate (a UTF-16 page cut in the middle of a pair) as U+FFFD, so
// that it has a UTF-8 form that strict readers take.
QString ValidText(QStringView text);

// Valid text with every control character (C0, DEL and C1) as \xHH and every bidi control
// (U+202E RIGHT-TO-LEFT OVERRIDE, the isolates, the marks) as \uHHHH: whatever a server or a
// file put into it, it stays one line of visible text that cannot reorder the words around it.
// Escaped rather than isolated (U+2068 … U+2069): the program's lines are made in many places
// and told only here, where the outside text in them is no longer told apart; an escape keeps
// each character visible, where an isolate would hide a control that a script then copies.
QString DisplaySafeText(QStringView text);

// DisplaySafeText as UTF-8, for a terminal or a script.
QByteArray TerminalSafeText(QStringView text);

// The one writer of the program's stderr: "quotes: " and the text, control characters escaped,
// on a line of its own.
void WriteErrorLine(QStringView text);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no socket or
// file the program opens later takes one of them (curl's socket pair would take a closed
// stdout, and the quotes would go into it), and remembers whether stdout was closed. First
// thing at start.
void OpenClosedStandardDescriptors();
// Whether the program started with its stdout closed: there is nowhere to write the quotes.
bool StandardOutputWasClosed();

// Sends Qt's own messages (warnings of its platform plugins, of QStandardPaths, …) through
// WriteErrorLine, so that every line the program writes to stderr starts the same way. Needs
// no application object.
void InstallMessageHandler();

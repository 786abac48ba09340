#pragma once

#include <QString>

// The system's reason for an error number (errno), as a part after a colon: in the language the
// program speaks, from the C library's own catalog for it ("в соединении отказано"), or in the C
// locale's English ("connection refused") when the program speaks English. Always valid UTF-8,
// whatever the user's character set: the reason is asked for in the UTF-8 variant of the
// locale, and where the system has none, it is English rather than a transliteration or
// mojibake; English too where gettext would take a third language from LANGUAGE. Lower case
// after the colon, by the one first-letter rule (PartAfterColon).
QString SystemReason(int error);

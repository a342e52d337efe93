// Fonts registered for this process only.
#pragma once

#include <QByteArray>
#include <QString>

constexpr unsigned FR_PRIVATE = 0x10;   // usable only by this process, gone when it ends
constexpr unsigned FR_NOT_ENUM = 0x20;  // not listed by font enumeration

// The Windows flags for a registration.
unsigned font_flags(bool is_private, bool enumerable);

// Registers the font file at `fontpath` and tells whether at least one font
// was added. The byte form is a path in the system's ANSI code page.
bool load_font(const QByteArray& fontpath, bool is_private = true, bool enumerable = false);
bool load_font(const QString& fontpath, bool is_private = true, bool enumerable = false);

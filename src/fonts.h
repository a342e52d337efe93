// Fonts registered for this process only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <string>

constexpr unsigned FR_PRIVATE = 0x10;   // usable only by this process, gone when it ends
constexpr unsigned FR_NOT_ENUM = 0x20;  // not listed by font enumeration

// The Windows flags for a registration.
unsigned font_flags(bool is_private, bool enumerable);

// How load_font reaches the system: the platform layer's two registration
// calls, which tests replace to see what a registration hands over.
struct FontRegistrar {
    int (*narrow)(const std::string& path_bytes, unsigned flags);
    int (*wide)(const std::string& path, unsigned flags);
};
extern FontRegistrar font_registrar;

// Registers the font file at `fontpath` and tells whether at least one font
// was added. The byte form is a path in the system's ANSI code page.
bool load_font(const QByteArray& fontpath, bool is_private = true, bool enumerable = false);
bool load_font(const QString& fontpath, bool is_private = true, bool enumerable = false);

// Start-up steps 3 and 4: the two bundled fonts, "resources/..." in the
// working directory, registered with load_font before the application object
// exists.
void load_bundled_fonts();
// Hands the bundled fonts to Qt's own font database as application fonts;
// call once the application object exists. Windows lists a font registered
// with FR_NOT_ENUM to no process, the registering one included, and Qt learns
// the system's fonts by listing them: without this no window would get Roboto
// there. Returns Qt's ids of the fonts, -1 for a file Qt could not load; none
// where Qt lists the registered fonts already (fontconfig).
QList<int> add_bundled_fonts_to_qt();

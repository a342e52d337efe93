#include "fonts.h"

#include "platform.h"

unsigned font_flags(bool is_private, bool enumerable)
{
    return (is_private ? FR_PRIVATE : 0u) | (enumerable ? 0u : FR_NOT_ENUM);
}

bool load_font(const QByteArray& fontpath, bool is_private, bool enumerable)
{
    return platform::add_font_resource_narrow(fontpath.toStdString(), font_flags(is_private, enumerable)) > 0;
}

// On Windows a font added with FR_NOT_ENUM stays invisible to Qt's font
// database, which enumerates; a Windows build must also hand the two files
// to QFontDatabase::addApplicationFont for the windows to find the families.
bool load_font(const QString& fontpath, bool is_private, bool enumerable)
{
    return platform::add_font_resource_wide(fontpath.toStdString(), font_flags(is_private, enumerable)) > 0;
}

/*
 * Registers the bundled font files with the system through the replaceable font_registrar, then
 * offers the same paths to Qt unless the toolkit already lists fonts added that way. The paths are
 * relative, so both steps depend on the working directory.
 */
#include "fonts.h"

#include "platform.h"

#include <QFontDatabase>

namespace {
const QString BUNDLED_FONTS[] = {QStringLiteral("resources/RobotoSlab-VariableFont_wght.ttf"),
                                 QStringLiteral("resources/Roboto-Regular.ttf")};
}

FontRegistrar font_registrar = {platform::add_font_resource_narrow, platform::add_font_resource_wide};

unsigned font_flags(bool is_private, bool enumerable)
{
    // The two arguments work in opposite senses: the defaults, private and not enumerable, give
    // 0x10 | 0x20 = 0x30.
    return (is_private ? FR_PRIVATE : 0u) | (enumerable ? 0u : FR_NOT_ENUM);
}

bool load_font(const QByteArray& fontpath, bool is_private, bool enumerable)
{
    return font_registrar.narrow(fontpath.toStdString(), font_flags(is_private, enumerable)) > 0;
}

bool load_font(const QString& fontpath, bool is_private, bool enumerable)
{
    return font_registrar.wide(fontpath.toStdString(), font_flags(is_private, enumerable)) > 0;
}

void load_bundled_fonts()
{
    for (const QString& path : BUNDLED_FONTS)
        load_font(path);
}

QList<int> add_bundled_fonts_to_qt()
{
    QList<int> ids;
    // An empty list here means nothing was needed, not a failure.
    if (platform::toolkit_lists_added_fonts())
        return ids;  // handing them over again would only parse the files a second time
    for (const QString& path : BUNDLED_FONTS)
        ids << QFontDatabase::addApplicationFont(path);
    return ids;
}

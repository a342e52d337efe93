/*
 * Finds the folder that holds the program's data and reads small named text values from it. A
 * value's path is built on the package data folder, or on the working directory when there is no
 * such folder. Nothing is cached, so each call looks up the base and reads the file anew.
 */
#include "resources.h"

#include "text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

// Where `cmake --install` puts the data, relative to the executable's folder
// (packaging/CMakeLists.txt).
static const char package_data_relative[] = "/../../share/quorvel-tunnel-tool";

QString package_data_dir()
{
    // applicationDirPath() needs the application object; before it exists, resource_path falls
    // back on the working directory.
    if (!QCoreApplication::instance())
        return {};
    return package_data_dir(QCoreApplication::applicationDirPath());
}

QString package_data_dir(const QString& executable_dir)
{
    const QString dir = executable_dir + QLatin1String(package_data_relative);
    if (!QFileInfo(dir + QStringLiteral("/resources")).isDir())
        return {};
    // The ".." parts are removed as text: /usr/lib/x/../../share becomes /usr/share.
    return QDir::cleanPath(QDir::toNativeSeparators(dir));
}

QString resource_path(const QString& relative_path)
{
    QString base = package_data_dir();
    if (base.isEmpty())
        base = QDir::toNativeSeparators(QDir::currentPath());
    // A root directory such as "/" already ends in a separator and must not get a second.
    if (!base.endsWith(QLatin1Char('/')) && !base.endsWith(QDir::separator()))
        base += QDir::separator();
    return base + relative_path;
}

static QString strip_blanks_and_line_feeds(const QString& text)
{
    auto strip = [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char(' '); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && strip(text[begin]))
        ++begin;
    while (end > begin && strip(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<QString> value(const QString& name)
{
    const QString path = resource_path(QStringLiteral("resources/") + name);
    const QFileInfo info(path);
    // exists() follows links, so a dangling link fails it; isSymLink() sends that case on to the
    // read error instead of reporting the value absent.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    if (info.isDir())
        throw ResourceError("resource value '" + name.toStdString() + "' is a folder: " + path.toStdString());

    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // One check covers both a failed open, which leaves `bytes` empty, and a failed read.
    if (file.error() != QFileDevice::NoError)
        throw ResourceError("cannot read resource value '" + name.toStdString() + "': " + file.errorString().toStdString());

    // No byte order mark is recognised, and a sequence cut off at the end
    // is as undecodable as any other.
    QStringDecoder decode(QStringDecoder::System,
                          QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decode(bytes);
    // The decoding runs when the result is converted to QString above, so the error state means
    // something only from here on.
    if (decode.hasError())
        throw ResourceError("resource value '" + name.toStdString() +
                            "' holds bytes that the system code page does not define");
    // Line breaks go first, since the strip does not know CR: "1.2 \r\n" becomes "1.2 \n", then
    // "1.2".
    return strip_blanks_and_line_feeds(with_lf_line_breaks(std::move(text)));
}

QString version_text()
{
    const std::optional<QString> version = value(QStringLiteral("version"));
    return version && !version->isEmpty() ? *version : QStringLiteral("?");
}

// Named resource values, the resource base directory, fonts and the logo
// resize.
#include "fixture.h"
#include "fonts.h"
#include "lanczos.h"
#include "resources.h"

#include <QCoreApplication>
#include <QImage>
#include <QScopeGuard>

#include <utility>

// Checks how resource files become text and paths, how font files are handed to the system, and
// how the logo is resized. Tests that need files create a WorkDir of their own, and relative names
// such as "resources/version" are looked up inside it while it lives. The text, version and flag
// tests take their cases from the _data function of the same name. The flag test also swaps the
// global font_registrar for recording functions and must put it back, since the later font tests
// use the real one.
class TestResources : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void value_strips_outer_blanks_and_makes_line_breaks_lf_data();
    void value_strips_outer_blanks_and_makes_line_breaks_lf();
    void value_absent_when_nothing_is_there();
    void value_that_cannot_be_read_as_text_raises_data();
    void value_that_cannot_be_read_as_text_raises();
    void version_text_falls_back_to_question_mark_data();
    void version_text_falls_back_to_question_mark();
    void resource_path_joins_onto_working_directory();
    void package_data_found_beside_the_executable();
    void font_flags_follow_private_and_enumerable_data();
    void font_flags_follow_private_and_enumerable();
    void load_font_registers_the_bundled_files();
    void load_font_on_missing_or_bad_file_is_false();
    void lanczos_gives_exact_size_and_keeps_flat_colour();
    void lanczos_to_the_same_size_changes_no_pixel();
};

void TestResources::value_strips_outer_blanks_and_makes_line_breaks_lf_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::newRow("CR LF ending") << QByteArray("2.1.0\r\n") << QStringLiteral("2.1.0");
    QTest::newRow("lone CR ending") << QByteArray("2.1.0\r") << QStringLiteral("2.1.0");
    // Only blanks and line breaks are stripped, not white space in general; QString::trimmed()
    // would take the tab as well and fail this row.
    QTest::newRow("tab stays, LF goes") << QByteArray("\t2.1\n") << QStringLiteral("\t2.1");
    QTest::newRow("inner blank stays") << QByteArray("2.1 beta\n") << QStringLiteral("2.1 beta");
    QTest::newRow("leading blanks go") << QByteArray("  secret\n") << QStringLiteral("secret");
    // Nothing remains after stripping, yet the value counts as present: the test asks for
    // has_value() before it compares. An empty file behaves the same.
    QTest::newRow("only blanks and line ends") << QByteArray(" \r\n \n ") << QString();
    QTest::newRow("empty file") << QByteArray() << QString();
    // CR LF counts as one break and a lone CR as another. Replacing each CR by itself would give
    // "a\n\nb\nc".
    QTest::newRow("inner CR LF becomes LF") << QByteArray("a\r\nb\rc") << QStringLiteral("a\nb\nc");
    // From the end the LF and the blank go, then the tab stops the stripping; at the front the
    // form feed stops it at once.
    QTest::newRow("form feed and trailing tab stay") << QByteArray("\fx\t \n") << QStringLiteral("\fx\t");
    QTest::newRow("zero is a value") << QByteArray("0") << QStringLiteral("0");
    // Read in the system's ANSI code page: UTF-8 here, 1252 under wine.
    QTest::newRow("letters beyond ASCII") << QByteArray("Grüße\n") << ansi("Grüße");
    // The literal is in two pieces because a hex escape takes in every hex digit that follows: in
    // one piece, the "1" of "1.0" would become part of the last escape.
    QTest::newRow("byte order mark is kept") << QByteArray("\xEF\xBB\xBF"
                                                           "1.0")
                                             << ansi("\xEF\xBB\xBF"
                                                     "1.0");
}

void TestResources::value_strips_outer_blanks_and_makes_line_breaks_lf()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    WorkDir work;
    work.write(QStringLiteral("resources/default_password"), content);
    // value() takes the bare name and finds the file under resources/ itself.
    const std::optional<QString> read = value(QStringLiteral("default_password"));
    QVERIFY(read.has_value());
    QCOMPARE(*read, expected);
}

void TestResources::value_absent_when_nothing_is_there()
{
    // A fresh WorkDir brings the fonts but neither of these two files, so both lookups must give
    // no value, as opposed to an empty text or an exception.
    WorkDir work;
    QVERIFY(!value(QStringLiteral("version")).has_value());
    QVERIFY(!value(QStringLiteral("default_password")).has_value());
}

// Something is there, so the value is not absent; yet it gives no text.
void TestResources::value_that_cannot_be_read_as_text_raises_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    // The kind tells the test what to put at the path: a directory, a file without read access, or
    // a plain file with these bytes.
    QTest::newRow("a folder") << "folder" << QByteArray();
    QTest::newRow("no read access") << "locked" << QByteArray("x");
    // In UTF-8 the bytes FF and FE never occur, while in the next row C3 opens a two-byte sequence
    // that the end of the file cuts off.
    QTest::newRow("bad bytes") << "file" << QByteArray("bad \xff\xfe bytes");
    QTest::newRow("sequence cut off") << "file" << QByteArray("cut off \xC3");
}

void TestResources::value_that_cannot_be_read_as_text_raises()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    WorkDir work;
    const QString path = work.path(QStringLiteral("resources/default_password"));
    if (kind == QLatin1String("folder")) {
        QDir().mkpath(path);
    } else {
        work.write(QStringLiteral("resources/default_password"), bytes);
        if (kind == QLatin1String("locked")) {
            // Takes the read right away but leaves the file in place. The row means something only
            // if that really bars this account, hence the check that follows.
            QFile::setPermissions(path, QFileDevice::WriteOwner);
            if (QFileInfo(path).isReadable())
                QSKIP("this account reads the file all the same (root, or Windows, where Qt sets only a read-only "
                      "flag)");
        } else if (!ansi(bytes).contains(QChar::ReplacementCharacter)) {
            QSKIP("the system's ANSI code page defines every one of these bytes (a single-byte one, like 1252)");
        }
    }
    // A normal return fails the test, even one without a value: unreadable must stay distinct from
    // absent.
    QVERIFY_THROWS_EXCEPTION(ResourceError, value(QStringLiteral("default_password")));
}

void TestResources::version_text_falls_back_to_question_mark_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << QByteArray() << false << QStringLiteral("?");
    // Stripping leaves an empty text, which version_text() treats like a missing file.
    QTest::newRow("blank") << QByteArray("  \r\n") << true << QStringLiteral("?");
    QTest::newRow("set") << QByteArray("2.1.0\r\n") << true << QStringLiteral("2.1.0");
}

void TestResources::version_text_falls_back_to_question_mark()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, present);
    QFETCH(QString, expected);
    WorkDir work;
    // The missing case must write nothing at all, since an empty file would be the blank case
    // again.
    if (present)
        work.write(QStringLiteral("resources/version"), content);
    QCOMPARE(version_text(), expected);
}

void TestResources::resource_path_joins_onto_working_directory()
{
    WorkDir work;
    // Without an installed layout the package directory is empty, and resource_path() then builds
    // on the working directory.
    QCOMPARE(package_data_dir(), QString());
    // Only the base directory and the joining separator are in native form; the name passed in
    // keeps its forward slash, on Windows too.
    QCOMPARE(resource_path(QStringLiteral("resources/version")),
             QDir::toNativeSeparators(QDir::currentPath()) + QDir::separator() + QStringLiteral("resources/version"));
    // The root directory already ends in a separator: none is added.
    QDir::setCurrent(QDir::rootPath());
    // With "/" as the base the result is "/resources/version"; adding a separator regardless would
    // give "//resources/version".
    QCOMPARE(resource_path(QStringLiteral("resources/version")),
             QDir::toNativeSeparators(QDir::rootPath()) + QStringLiteral("resources/version"));
}

void TestResources::package_data_found_beside_the_executable()
{
    // The installed layout: the program in libexec/quorvel-tunnel-tool/, its
    // data in share/quorvel-tunnel-tool/.
    WorkDir work;
    const QString program_dir = work.path(QStringLiteral("libexec/quorvel-tunnel-tool"));
    QDir().mkpath(program_dir);
    // The program's directory alone is not enough: until the matching data directory exists the
    // answer is an empty string.
    QCOMPARE(package_data_dir(program_dir), QString());
    QDir().mkpath(work.path(QStringLiteral("share/quorvel-tunnel-tool/resources")));
    // The result is the directory that holds resources, not resources itself, so a name like
    // "resources/version" can be joined onto it as it stands.
    QCOMPARE(package_data_dir(program_dir), work.path(QStringLiteral("share/quorvel-tunnel-tool")));
}

void TestResources::font_flags_follow_private_and_enumerable_data()
{
    QTest::addColumn<bool>("is_private");
    QTest::addColumn<bool>("enumerable");
    QTest::addColumn<unsigned>("flags");
    // Private adds 16 and not enumerable adds 32, so the defaults give 16 + 32 = 48. Dropping
    // private leaves 32, allowing enumeration leaves 16, and doing both leaves 0.
    QTest::newRow("defaults") << true << false << 48u;
    QTest::newRow("not private") << false << false << 32u;
    QTest::newRow("enumerable") << true << true << 16u;
    QTest::newRow("both changed") << false << true << 0u;
}

namespace {
// What load_font handed to the system, in place of the system.
QStringList registered;
// The first word records which of the two calls was made. Returning 1 makes load_font report
// success without a real font being registered.
int register_narrow(const std::string& path, unsigned flags)
{
    registered << QStringLiteral("narrow %1 %2").arg(QString::fromStdString(path)).arg(flags);
    return 1;
}
// Takes a std::string just like the narrow one, so in the list only the word "wide" tells the two
// routes apart.
int register_wide(const std::string& path, unsigned flags)
{
    registered << QStringLiteral("wide %1 %2").arg(QString::fromStdString(path)).arg(flags);
    return 1;
}
}  // namespace

// The flags, and what load_font hands to the system with them: a byte
// path to the narrow call, a text path to the wide one.
void TestResources::font_flags_follow_private_and_enumerable()
{
    QFETCH(bool, is_private);
    QFETCH(bool, enumerable);
    QFETCH(unsigned, flags);
    QCOMPARE(font_flags(is_private, enumerable), flags);

    // std::exchange installs the recording pair and returns the real one. The guard restores it
    // even when a failed check leaves the function early.
    const FontRegistrar system = std::exchange(font_registrar, FontRegistrar{register_narrow, register_wide});
    const auto restore = qScopeGuard([system] { font_registrar = system; });
    // The list outlives a row; without this the second row would find four entries where two are
    // expected.
    registered.clear();
    // This row leaves the arguments out, so that load_font's own default values are tested and
    // must lead to 48 as well.
    if (is_private && !enumerable) {  // the defaults
        QVERIFY(load_font(QByteArray("a.ttf")));
        QVERIFY(load_font(QStringLiteral("b.ttf")));
    } else {
        QVERIFY(load_font(QByteArray("a.ttf"), is_private, enumerable));
        QVERIFY(load_font(QStringLiteral("b.ttf"), is_private, enumerable));
    }
    // The order counts too: the byte path was loaded first, so its narrow entry comes first.
    QCOMPARE(registered,
             (QStringList{QStringLiteral("narrow a.ttf %1").arg(flags), QStringLiteral("wide b.ttf %1").arg(flags)}));
}

void TestResources::load_font_registers_the_bundled_files()
{
    WorkDir work;
    // Goes through the real registrar, with one bundled file for each kind of path. The second
    // call also covers flags of 0.
    QVERIFY(load_font(QStringLiteral("resources/Roboto-Regular.ttf")));
    QVERIFY(load_font(QByteArray("resources/RobotoSlab-VariableFont_wght.ttf"), false, true));
}

void TestResources::load_font_on_missing_or_bad_file_is_false()
{
    WorkDir work;
    QVERIFY(!load_font(QStringLiteral("resources/no-such-font.ttf")));
    // A file that exists but holds no font data must give false just as a missing one does, for
    // text and byte paths alike.
    work.write(QStringLiteral("resources/not-a-font.ttf"), QByteArray("plain text"));
    QVERIFY(!load_font(QStringLiteral("resources/not-a-font.ttf")));
    QVERIFY(!load_font(QByteArray("resources/not-a-font.ttf")));
}

void TestResources::lanczos_gives_exact_size_and_keeps_flat_colour()
{
    // Exactly four times the target in both directions (4 x 164 = 656, 4 x 46 = 184), so the
    // proportions are kept here.
    QImage flat(656, 184, QImage::Format_ARGB32);
    flat.fill(QColor(75, 55, 76));
    const QImage small = lanczos_resize(flat, QSize(164, 46));
    QCOMPARE(small.size(), QSize(164, 46));
    // At the two corners the filter reaches past the image. Its weights must still add up to one
    // there, or a flat colour would come out darker or lighter than in the middle.
    for (const QPoint p : {QPoint(0, 0), QPoint(80, 23), QPoint(163, 45)})
        QCOMPARE(small.pixelColor(p), QColor(75, 55, 76));

    // Odd proportions are stretched, not kept.
    QImage tall(10, 300, QImage::Format_RGB32);
    tall.fill(Qt::white);
    // The width grows 16.4 times while the height shrinks to less than a sixth; the size asked for
    // wins over the proportions.
    QCOMPARE(lanczos_resize(tall, QSize(164, 46)).size(), QSize(164, 46));
    // A null image has no size to scale from, so it comes back as a null image.
    QVERIFY(lanczos_resize(QImage(), QSize(164, 46)).isNull());
}

void TestResources::lanczos_to_the_same_size_changes_no_pixel()
{
    // Sharp edges and see-through pixels, where a resampling pass would ring
    // or round.
    QImage logo(164, 46, QImage::Format_ARGB32);
    // Red climbs by 7 per column and wraps, from 252 at x = 36 to 3 at x = 37, which makes a hard
    // edge. Where x + y is divisible by 3, alpha is x: 0 at the top left corner, 30 at (30, 0).
    // Elsewhere it is 255.
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            logo.setPixel(x, y, qRgba(x * 7 % 256, y * 13 % 256, (x ^ y) % 256, (x + y) % 3 ? 255 : x % 256));
    // The comparison covers format and size as well as the pixels, including the colour stored
    // under fully transparent ones, which a pass through premultiplied alpha would lose.
    QCOMPARE(lanczos_resize(logo, logo.size()), logo);
}

QTEST_MAIN(TestResources)

#include "test_resources.moc"

/*
 * Normalises line breaks in whole texts and in streams that arrive in pieces. Between calls the
 * decoder holds back an unfinished character's bytes and a final CR; `last` releases both.
 */
#include "text.h"

#include "platform.h"

#include <utility>

QString with_lf_line_breaks(QString text)
{
    if (text.contains(QLatin1Char('\r'))) {
        // Pairs go first; otherwise CR LF would become two LFs.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return text;
}

QStringView CodePageDecoder::decode(QByteArrayView bytes, bool last)
{
    QByteArrayView whole = bytes;
    if (!bytes_waiting.isEmpty()) {
        bytes_waiting.append(bytes);
        whole = bytes_waiting;
    }
    const auto cut = last ? 0 : static_cast<qsizetype>(platform::incomplete_tail(whole.data(), whole.size()));
    const QByteArrayView complete = whole.first(whole.size() - cut);
    // The extra place is for a CR held back earlier.
    decoded.resize(1 + decoder.requiredSpace(complete.size()));
    QChar* end = decoded.data();
    if (cr_waiting)
        *end++ = QLatin1Char('\r');
    end = decoder.appendToBuffer(end, complete);
    decoded.truncate(end - decoded.constData());
    bytes_waiting = whole.last(cut).toByteArray();
    // "a\r" then "\nb" yields "a" then "\nb", not two breaks.
    cr_waiting = !last && decoded.endsWith(QLatin1Char('\r'));
    if (cr_waiting)
        decoded.chop(1);
    if (decoded.contains(QLatin1Char('\r')))
        decoded = with_lf_line_breaks(std::move(decoded));
    return decoded;
}

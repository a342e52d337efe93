// Text that reaches the program as bytes, from files and from the programs it
// starts: the system's code page and the three kinds of line break.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

// `text` with every CR LF pair and every lone CR turned into one LF, as a
// file read in text mode gives it.
QString with_lf_line_breaks(QString text);

// Decodes a stream in the system's code page, line breaks made LF, from the
// pieces in which it arrives, exactly as if it had been decoded whole. A
// character cut off at a piece's end waits for the rest of its bytes, and a
// CR for what follows it; at the stream's end a cut-off character is decoded
// as the bad bytes it is.
class CodePageDecoder {
public:
    // The text that `bytes` make final, or with `last` all that is left; valid
    // until the next call. The buffers are kept from piece to piece: fresh
    // memory for each piece would cost a page fault every 4 KiB.
    QStringView decode(QByteArrayView bytes, bool last);

private:
    QStringDecoder decoder{QStringDecoder::System, QStringDecoder::Flag::Stateless};
    QByteArray bytes_waiting;
    bool cr_waiting = false;
    QString decoded;
};

/*
 * Finds out whether a device answers: the address is rewritten in plain decimal, the system's ping
 * runs to its end while the caller waits, and its standard output is searched for the platform's
 * reply texts.
 */
#include "network.h"

#include "console.h"
#include "platform.h"

#include <QStringDecoder>
#include <QStringList>

QString decimal_address(const QString& ip)
{
    QStringList groups = ip.split(QLatin1Char('.'));
    // Every group is checked before one is changed, so "01.x" comes back whole, not half
    // rewritten.
    for (const QString& group : groups) {
        if (group.isEmpty())
            return ip;
        for (const QChar c : group)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return ip;
    }
    for (QString& group : groups) {
        qsizetype zeros = 0;
        // Stops before the last digit, so "000" becomes "0" and not an empty group.
        while (zeros + 1 < group.size() && group[zeros] == QLatin1Char('0'))
            ++zeros;
        group.remove(0, zeros);
    }
    return groups.join(QLatin1Char('.'));
}

bool ping(const QString& ip, int ping_count)
{
    const platform::ProcessResult result = platform::run_program(
        "ping", platform::ping_arguments(decimal_address(ip).toStdString(), ping_count), platform::Lookup::OnPath,
        platform::ErrorOutput::Inherited);
    // Bytes that are not UTF-8 become replacement characters; the ASCII markers are still found.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString out = decode(QByteArrayView(result.out.data(), static_cast<qsizetype>(result.out.size())));
    bool replied = false;
    for (const std::string& marker : platform::ping_reply_markers())
        replied = replied || (result.started && out.contains(QString::fromStdString(marker)));
    console::write_line(ip + (replied ? QStringLiteral(" : Successful Ping") : QStringLiteral(" : Failed Ping")));
    return replied;
}

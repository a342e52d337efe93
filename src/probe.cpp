#include "probe.h"

#include "console.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>

namespace {

// The charset parameter of a Content-Type header, if there is one.
QByteArray declared_charset(const QByteArray& content_type)
{
    const QList<QByteArray> parts = content_type.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        if (part.toLower().startsWith("charset=")) {
            QByteArray name = part.mid(8).trimmed();
            if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
                name = name.mid(1, name.size() - 2);
            return name;
        }
    }
    return {};
}

// The error that Qt reports for an HTTP status of 400 or more.
QNetworkReply::NetworkError error_for_status(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

// A reply whose page can be written: the exchange completed with a status
// and the body arrived as sent. An error page is such a reply too, though Qt
// reports its status as an error; any other error (a reset, a time-out, a
// body that does not decode as its Content-Encoding says) leaves no page.
bool response_arrived(const QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && (reply->error() == QNetworkReply::NoError ||
                                (status.toInt() >= 400 && reply->error() == error_for_status(status.toInt())));
}

void report_probe(QNetworkReply* reply)
{
    if (!response_arrived(reply)) {
        console::write_line(QStringLiteral("No connection to camera"));
        return;
    }
    const QByteArray body = reply->readAll();
    // Stateless: bytes cut off at the end show as bad bytes rather than vanish.
    QStringDecoder decode(declared_charset(reply->rawHeader("Content-Type")).constData(), QStringDecoder::Flag::Stateless);
    if (!decode.isValid())
        decode = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    console::write_line(decode(body));
}

}  // namespace

CameraPageProbe::CameraPageProbe() = default;
CameraPageProbe::~CameraPageProbe() = default;

void CameraPageProbe::probe(int time_limit_ms)
{
    if (!client) {
        client = std::make_unique<QNetworkAccessManager>();
        client->setProxy(QNetworkProxy::NoProxy);  // the page is on this machine
    }
    QNetworkRequest request(CAMERA_PAGE);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Each probe stands alone: no cookie of an earlier one goes with it.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply* reply = client->get(request);
    // One limit on the whole exchange, so that a server that accepts and
    // never answers cannot keep the probe open. A transfer time-out
    // (QNetworkRequest::setTransferTimeout) would not do: it starts again with
    // every byte that arrives, so a page sent a byte at a time would hold the
    // probe open without end.
    QTimer::singleShot(time_limit_ms, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        report_probe(reply);
        reply->deleteLater();
    });
}

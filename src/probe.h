// The camera page probe: one HTTP GET of the page that the tunnel makes
// answer on this machine, its outcome written to the console.
#pragma once

#include "contract.h"

#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

// Where the tunnel makes the camera's web page answer.
inline const QUrl CAMERA_PAGE{QString::fromStdString(contract::camera_page())};

// A camera page's `body` as text, decoded by the charset that its
// `content_type` (the Content-Type header's value) names, as browsers decode
// it (ISO-8859-1 as windows-1252, for one), alike on Linux and Windows; UTF-8
// when it names none or one unknown. Bytes that the charset does not define
// show as U+FFFD.
QString page_text(const QByteArray& content_type, const QByteArray& body);

class CameraPageProbe {
public:
    CameraPageProbe();
    ~CameraPageProbe();
    CameraPageProbe(const CameraPageProbe&) = delete;
    CameraPageProbe& operator=(const CameraPageProbe&) = delete;

    // Asks for CAMERA_PAGE once and returns at once; the event loop carries
    // the exchange on. The page that arrives, whatever its status, is written
    // to the console as one line, as page_text decodes it. Anything else (no
    // connection, a reset, a malformed response, no whole answer within
    // `time_limit_ms`) writes "No connection to camera" instead.
    void probe(int time_limit_ms);

private:
    // Made on the first probe: most runs never probe, and making one costs
    // start-up time.
    std::unique_ptr<QNetworkAccessManager> client;
};

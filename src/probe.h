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

class CameraPageProbe {
public:
    CameraPageProbe();
    ~CameraPageProbe();
    CameraPageProbe(const CameraPageProbe&) = delete;
    CameraPageProbe& operator=(const CameraPageProbe&) = delete;

    // Asks for CAMERA_PAGE once and returns at once; the event loop carries
    // the exchange on. The page that arrives, whatever its status, is written
    // to the console as one line, decoded by the charset its response
    // declares (UTF-8 when it declares none or one unknown). Anything else (no
    // connection, a reset, a malformed response, no whole answer within
    // `time_limit_ms`) writes "No connection to camera" instead.
    void probe(int time_limit_ms);

private:
    // Made on the first probe: most runs never probe, and making one costs
    // start-up time.
    std::unique_ptr<QNetworkAccessManager> client;
};

#include "probe.h"

#include "console.h"
#include "platform.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>

#include <optional>
#include <string>
#include <string_view>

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

// The charsets that a camera page may name, beyond the Unicode ones that Qt
// decodes everywhere, with every label that names each, as browsers read them
// (the WHATWG Encoding Standard). So a page labelled ISO-8859-1, Latin-1 or
// US-ASCII is read as windows-1252, as every browser reads it: the console
// shows what the browser shows, the euro sign at 0x80 included, on Linux and
// on Windows alike. Likewise ISO-8859-9 is read as windows-1254, TIS-620 as
// windows-874, GB2312 as GBK and EUC-KR as its Windows extension (949).
// Qt decodes each by `name` where it has ICU (Linux); Windows by `code_page`.
// The two agree on every character that the charsets define but these, which
// pages all but never hold: ISO-8859-7's 0xA1, 0xA2, 0xA4, 0xA5 and 0xAA
// (Windows' table predates them), KOI8-U's 0xAE and 0xBE (Windows and
// browsers: Belarusian ў Ў; ICU: box drawing), EUC-JP's wave dash and the
// other JIS X 0208 characters that Windows maps as JIS does and ICU and
// browsers as Shift_JIS does, EUC-JP's JIS X 0212 kanji (three bytes, from
// 0x8F: ICU alone decodes them), and the control bytes 0x1A, 0x1C and 0x7F,
// which ICU's Shift_JIS and EUC-JP swap as IBM's tables do. A character cut
// off at the page's end shows as U+FFFD on Windows and not at all with ICU.
struct Charset {
    const char* name;    // as ICU knows it
    unsigned code_page;  // as Windows knows it
    const char* labels;  // in lower case, separated by blanks
};

const Charset CHARSETS[] = {
    // Western European
    {"windows-1252", 1252,
     "windows-1252 cp1252 x-cp1252 iso-8859-1 iso8859-1 iso88591 iso_8859-1 iso_8859-1:1987 iso-ir-100 l1 latin1 "
     "csisolatin1 cp819 ibm819 us-ascii ascii ansi_x3.4-1968"},
    {"ISO-8859-15", 28605, "iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9 csisolatin9"},
    // Central and South European, Baltic
    {"windows-1250", 1250, "windows-1250 cp1250 x-cp1250"},
    {"ISO-8859-2", 28592, "iso-8859-2 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 iso-ir-101 l2 latin2 csisolatin2"},
    {"ISO-8859-3", 28593, "iso-8859-3 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 iso-ir-109 l3 latin3 csisolatin3"},
    {"ISO-8859-4", 28594, "iso-8859-4 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 iso-ir-110 l4 latin4 csisolatin4"},
    {"windows-1257", 1257, "windows-1257 cp1257 x-cp1257"},
    {"ISO-8859-13", 28603, "iso-8859-13 iso8859-13 iso885913"},
    // Cyrillic
    {"windows-1251", 1251, "windows-1251 cp1251 x-cp1251"},
    {"ISO-8859-5", 28595,
     "iso-8859-5 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988 iso-ir-144 cyrillic csisolatincyrillic"},
    {"KOI8-R", 20866, "koi8-r koi8_r koi8 koi cskoi8r"},
    {"KOI8-U", 21866, "koi8-u koi8-ru"},
    // Greek, Turkish
    {"windows-1253", 1253, "windows-1253 cp1253 x-cp1253"},
    {"ISO-8859-7", 28597,
     "iso-8859-7 iso8859-7 iso88597 iso_8859-7 iso_8859-7:1987 iso-ir-126 greek greek8 elot_928 ecma-118 "
     "sun_eu_greek csisolatingreek"},
    {"windows-1254", 1254,
     "windows-1254 cp1254 x-cp1254 iso-8859-9 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 iso-ir-148 l5 latin5 "
     "csisolatin5"},
    // Hebrew, Arabic, Vietnamese, Thai
    {"windows-1255", 1255, "windows-1255 cp1255 x-cp1255"},
    {"windows-1256", 1256, "windows-1256 cp1256 x-cp1256"},
    {"ISO-8859-6", 28596,
     "iso-8859-6 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987 iso-8859-6-e iso-8859-6-i iso-ir-127 arabic asmo-708 "
     "ecma-114 csiso88596e csiso88596i csisolatinarabic"},
    {"windows-1258", 1258, "windows-1258 cp1258 x-cp1258"},
    {"windows-874", 874, "windows-874 dos-874 iso-8859-11 iso8859-11 iso885911 tis-620"},
    // Japanese, Chinese, Korean
    {"Shift_JIS", 932, "shift_jis shift-jis sjis x-sjis ms_kanji ms932 windows-31j csshiftjis"},
    {"EUC-JP", 20932, "euc-jp x-euc-jp cseucpkdfmtjapanese"},
    {"GBK", 936, "gbk x-gbk gb2312 gb_2312 gb_2312-80 csgb2312 iso-ir-58 csiso58gb231280 chinese"},
    {"gb18030", 54936, "gb18030"},
    {"Big5", 950, "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"windows-949", 949,
     "euc-kr windows-949 cseuckr ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 iso-ir-149 korean csksc56011987"},
};

// The charset of CHARSETS that `label` names, if any.
const Charset* find_charset(const QByteArray& label)
{
    const QByteArray key = label.trimmed().toLower();
    for (const Charset& charset : CHARSETS)
        if (QByteArray(charset.labels).split(' ').contains(key))
            return &charset;
    return nullptr;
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
    console::write_line(page_text(reply->rawHeader("Content-Type"), reply->readAll()));
}

}  // namespace

QString page_text(const QByteArray& content_type, const QByteArray& body)
{
    const QByteArray label = declared_charset(content_type);
    const Charset* charset = find_charset(label);
    if (charset) {
        std::optional<std::string> text = platform::decode_code_page(charset->code_page,
                                                                     std::string_view(body.constData(), body.size()));
        if (text)
            return QString::fromStdString(*text);
    }
    // Stateless: bytes that Qt's own UTF-8 decoder finds cut off at the end
    // show as bad bytes rather than vanish (ICU's decoders drop them).
    QStringDecoder decode(charset ? charset->name : label.constData(), QStringDecoder::Flag::Stateless);
    if (!decode.isValid())
        return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless).decode(body);
    QString text = decode(body);
    // ICU's tables of IBM descent (its Shift_JIS and EUC-JP) give a bad byte
    // as U+001A, the control SUB, not as U+FFFD.
    if (decode.hasError())
        text.replace(QChar(0x1A), QChar::ReplacementCharacter);
    return text;
}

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

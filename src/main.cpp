#include "main.h"

#include "colours.h"
#include "console.h"
#include "dialogs.h"
#include "lanczos.h"
#include "resources.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QStringDecoder>
#include <QTimer>

namespace {

const QString INVALID_IP = QStringLiteral("Invalid IP Address");

// Lets the keyboard reach the menu bar's one command: Tab highlights it, and
// Return or Space runs it, as for a button.
void make_keyboard_reachable(QMenuBar* menubar, QAction* command)
{
    menubar->setFocusPolicy(Qt::TabFocus);
    new EventHook(menubar, [menubar, command](QEvent* event) {
        switch (event->type()) {
        case QEvent::FocusIn:
            menubar->setActiveAction(command);
            return false;
        case QEvent::FocusOut:
            menubar->setActiveAction(nullptr);
            return false;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
                menubar->setActiveAction(nullptr);  // leave the bar, not move along it
            if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space)
                return false;
            command->trigger();
            return true;
        }
        default:
            return false;
        }
    });
}

QLineEdit* make_entry(const QString& text, int points, const QString& accessible_name, QWidget* parent)
{
    auto* entry = new QLineEdit(text, parent);
    entry->setFont(font(QStringLiteral("Roboto"), points));
    entry->setAccessibleName(accessible_name);
    // Twenty characters of the entry's font, like a default-width text entry.
    const QFontMetrics metrics(entry->font());
    entry->setFixedWidth(metrics.averageCharWidth() * 20 + 8);
    return entry;
}

QPixmap prepare_logo()
{
    const QString path = QStringLiteral("resources/logo.png");
    QImageReader reader(path);
    const QImage logo = reader.read();
    if (logo.isNull())
        throw WindowError("cannot load the logo " + path.toStdString() + ": " + reader.errorString().toStdString());
    return QPixmap::fromImage(lanczos_resize(logo, QSize(164, 46)));
}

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
    QStringDecoder decode(declared_charset(reply->rawHeader("Content-Type")).constData(),
                          QStringDecoder::Flag::Stateless);
    if (!decode.isValid())
        decode = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    console::write_line(decode(body));
}

}  // namespace

bool valid_ipv4(const QString& text)
{
    const QStringList groups = text.split(QLatin1Char('.'));
    if (groups.size() != 4)
        return false;
    for (const QString& group : groups) {
        if (group.isEmpty())
            return false;
        int value = 0;
        for (const QChar c : group) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + (c.unicode() - '0');
            if (value > 255)
                return false;  // stop before any overflow, however long the group
        }
    }
    return true;
}

TunnelTool::TunnelTool()
    : password(value(QStringLiteral("default_password")).value_or(QString()))
{
    open_browser = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    root = std::make_unique<QWidget>();
    root->setObjectName(QStringLiteral("main_window"));
    grid = setup_window(root.get(), WindowKind::Root,
                        QStringLiteral("Quorvel Camera Tunnel Tool v") + version_text());
    add_heading(grid, QStringLiteral("Quorvel Camera Tunnel Tool"), 1, 20);
    QWidget* window = root.get();

    auto* ip_label = make_label(QStringLiteral("Device IP Address"), QStringLiteral("Roboto"), 10, TEXT, window);
    place(grid, ip_label, 2, 0, {});
    ip_input = make_entry(QStringLiteral("172.16.0.100"), 12, ip_label->text(), window);
    ip_input->setObjectName(QStringLiteral("ip_input"));
    ip_input->setAlignment(Qt::AlignCenter);
    place(grid, ip_input, 3, 0, {0, 0, 3, 5});
    ip_input->setFocus();

    auto* port_label = make_label(QStringLiteral("Device Port"), QStringLiteral("Roboto"), 10, TEXT, window);
    port_label->setObjectName(QStringLiteral("port_label"));
    place(grid, port_label, 4, 0, {});
    port_input = make_entry(QStringLiteral("22"), 12, port_label->text(), window);
    port_input->setObjectName(QStringLiteral("port_input"));
    port_input->setAlignment(Qt::AlignCenter);
    place(grid, port_input, 5, 0, {0, 0, 3, 5});

    error = make_label(QString(), QStringLiteral("Roboto"), 8, ERROR, window);
    error->setObjectName(QStringLiteral("error"));
    error->setAlignment(Qt::AlignCenter);
    error->hide();

    auto* open_tunnel_button = make_button(QStringLiteral("Open Tunnel"), 20, window);
    open_tunnel_button->setObjectName(QStringLiteral("open_tunnel_button"));
    place(grid, open_tunnel_button, 6, 0, {0, 0, 20, 5});
    auto* open_camera_webpage = make_button(QStringLiteral("Open Camera Webpage"), 20, window);
    open_camera_webpage->setObjectName(QStringLiteral("open_camera_webpage"));
    place(grid, open_camera_webpage, 7, 0, {0, 0, 0, 20});

    auto* menubar = new QMenuBar(window);
    menubar->setObjectName(QStringLiteral("menubar"));
    QAction* password_command = menubar->addAction(QStringLiteral("Password"));
    password_command->setObjectName(QStringLiteral("password_command"));

    image = prepare_logo();
    auto* logo = new QLabel(window);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(image);
    logo->setAccessibleName(QStringLiteral("Quorvel logo"));
    logo->setAutoFillBackground(true);
    logo->setPalette(ip_label->palette());
    place(grid, logo, 8, 0, {0, 0, 0, 20});

    auto* name_label = make_label(QStringLiteral("418305_quorvel-camera-tunnel-tool"), QStringLiteral("Roboto"), 8,
                                  GREY, window);
    name_label->setObjectName(QStringLiteral("name_label"));
    place(grid, name_label, 9, 0, {20, 0, 0, 10}, Qt::AlignLeft | Qt::AlignBottom, 2);
    auto* version_label = make_label(QStringLiteral("v") + version_text(), QStringLiteral("Roboto"), 8, GREY, window);
    version_label->setObjectName(QStringLiteral("version_label"));
    place(grid, version_label, 9, 0, {0, 10, 0, 10}, Qt::AlignRight | Qt::AlignBottom, 2);

    grid->setMenuBar(menubar);

    // Keyboard users reach every control with Tab, in reading order; the
    // menu bar joins the chain so "Password" needs no shortcut.
    make_keyboard_reachable(menubar, password_command);
    QWidget::setTabOrder(menubar, ip_input);
    QWidget::setTabOrder(ip_input, port_input);
    QWidget::setTabOrder(port_input, open_tunnel_button);
    QWidget::setTabOrder(open_tunnel_button, open_camera_webpage);

    for (QLineEdit* entry : {ip_input, port_input}) {
        const bool is_ip = entry == ip_input;
        auto hook = [this, is_ip] { is_ip ? change_ip() : change_port(); };
        QObject::connect(entry, &QLineEdit::textChanged, window, hook);
        new EventHook(entry, [hook](QEvent* event) {
            if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
                hook();
            return false;
        });
    }
    QObject::connect(open_tunnel_button, &QPushButton::clicked, window, [this] { console::guarded([this] { security_test(); }); });
    QObject::connect(open_camera_webpage, &QPushButton::clicked, window,
                     [this] { console::guarded([this] { camera_link_test(); }); });
    QObject::connect(password_command, &QAction::triggered, window, [this] { console::guarded([this] { edit_config(); }); });

    root->show();
    ip_input->setFocus();
}

TunnelTool::~TunnelTool()
{
    // Tearing the window down moves the focus out of an entry, whose hook
    // would then take the error line out of a grid that is already gone.
    showing_error = false;
    password_menus.clear();
    if (security_tester)
        security_tester->destroy();
}

QString TunnelTool::ip_address() const
{
    return ip_input->text();
}

QString TunnelTool::port() const
{
    return port_input->text();
}

bool TunnelTool::validate_ip() const
{
    return valid_ipv4(ip_address());
}

void TunnelTool::show_error(const QString& message)
{
    error->setText(message);
    if (showing_error)
        return;
    showing_error = true;
    place(grid, error, 4, 0, {});
    error->raise();  // over the "Device Port" label that shares the cell
}

void TunnelTool::hide_error()
{
    if (!showing_error)
        return;
    showing_error = false;
    grid->removeWidget(error);
    error->hide();
}

bool TunnelTool::change_ip()
{
    hide_error();
    return true;
}

bool TunnelTool::change_port()
{
    hide_error();
    return true;
}

void TunnelTool::security_test()
{
    if (!validate_ip()) {
        show_error(INVALID_IP);
        return;
    }
    hide_error();
    security_tester = open_dialog<TunnelDialog>(ip_address(), port(), password);
}

void TunnelTool::camera_link_test()
{
    if (!validate_ip()) {
        show_error(INVALID_IP);
        return;
    }
    hide_error();
    open_browser(CAMERA_PAGE);

    if (!network) {  // made on the first probe: most runs never make one
        network = new QNetworkAccessManager(root.get());
        network->setProxy(QNetworkProxy::NoProxy);  // the page is on this machine
    }
    QNetworkRequest request(CAMERA_PAGE);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Each probe stands alone: no cookie of an earlier one goes with it.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply* reply = network->get(request);
    // A server that accepts and never answers must not keep the probe open.
    QTimer::singleShot(probe_timeout_ms, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        report_probe(reply);
        reply->deleteLater();
    });
}

void TunnelTool::edit_config()
{
    // Forget the windows that have been closed since.
    password_menus.erase(std::remove_if(password_menus.begin(), password_menus.end(),
                                        [](const auto& menu) { return !menu->root; }),
                         password_menus.end());
    password_menus.push_back(
        std::make_unique<PasswordMenu>(password, [this](const QString& text) { save_config(text); }));
}

void TunnelTool::save_config(const QString& new_password)
{
    password = new_password;
}

PasswordMenu::PasswordMenu(const QString& password, std::function<void(const QString&)> save_to)
    : on_save(std::move(save_to))
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("password_window"));
    QGridLayout* grid = setup_window(window.get(), WindowKind::Secondary,
                                     QStringLiteral("Quorvel Camera Tunnel Tool v") + version_text() +
                                         QStringLiteral(" - Password"));

    auto* label = make_label(QStringLiteral("Password"), QStringLiteral("Roboto"), 8, TEXT, window.get());
    place(grid, label, 1, 0, {20, 5, 10, 2}, Qt::AlignRight | Qt::AlignVCenter);
    password_entry = make_entry(password, 8, label->text(), window.get());
    password_entry->setObjectName(QStringLiteral("password_entry"));
    password_entry->setEchoMode(QLineEdit::Password);
    place(grid, password_entry, 1, 1, {5, 20, 10, 2}, Qt::AlignLeft | Qt::AlignVCenter);

    save_button = make_button(QStringLiteral("Save"), 10, window.get());
    save_button->setObjectName(QStringLiteral("save_button"));
    place(grid, save_button, 2, 1, {5, 5, 5, 5}, Qt::AlignRight | Qt::AlignVCenter);
    cancel_button = make_button(QStringLiteral("Cancel"), 10, window.get());
    cancel_button->setObjectName(QStringLiteral("cancel_button"));
    place(grid, cancel_button, 2, 0, {5, 5, 5, 5}, Qt::AlignLeft | Qt::AlignVCenter);
    QWidget::setTabOrder(password_entry, cancel_button);
    QWidget::setTabOrder(cancel_button, save_button);

    QObject::connect(save_button, &QPushButton::clicked, window.get(), [this] { save(); });
    QObject::connect(cancel_button, &QPushButton::clicked, window.get(), [this] { cancel(); });

    root = window.release();
    root->show();
}

PasswordMenu::~PasswordMenu()
{
    delete root.data();
}

void PasswordMenu::save()
{
    if (!root)
        return;
    const QString text = password_entry->text();
    auto save_to = std::move(on_save);  // at most once
    on_save = nullptr;
    root->close();
    if (save_to)
        save_to(text);
}

void PasswordMenu::cancel()
{
    if (root)
        root->close();
}

// The main window and the password window.
#pragma once

#include "probe.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

// Start-up before the application object exists: DPI awareness, the
// application identity, the two bundled fonts, in that order.
void start_up_process();
// Start-up once the application object exists: the application identity
// and the bundled fonts handed to the toolkit too. Returns
// add_bundled_fonts_to_qt's ids of the fonts.
QList<int> start_up_application();

class QAction;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QWidget;
class TunnelDialog;
class PasswordMenu;

// The main window. It owns the current password and the address and port
// entries, and opens the tunnel checks, the camera page and the password
// windows. Building it throws when its icon, logo or resource values cannot
// be read.
class TunnelTool {
public:
    TunnelTool();
    ~TunnelTool();
    TunnelTool(const TunnelTool&) = delete;
    TunnelTool& operator=(const TunnelTool&) = delete;

    // The entries' texts, exactly as typed.
    QString ip_address() const;
    QString port() const;

    bool validate_ip() const;
    void show_error(const QString& message);
    void hide_error();
    // Validation hooks of the two entries: every edit and focus change hides
    // the error line; no edit is refused.
    bool change_ip();
    bool change_port();

    void security_test();     // "Open Tunnel"
    void camera_link_test();  // "Open Camera Webpage"
    void edit_config();       // "Password"
    void save_config(const QString& new_password);

    QString password;
    bool showing_error = false;
    std::unique_ptr<QWidget> root;
    QLineEdit* ip_input = nullptr;
    QLineEdit* port_input = nullptr;
    // Owned by the window while shown; while hidden it belongs to no window.
    QLabel* error = nullptr;
    QPixmap image;
    std::shared_ptr<TunnelDialog> security_tester;  // the newest "Tunnel" check dialog
    std::vector<std::unique_ptr<PasswordMenu>> password_menus;

    // Opens a web address in the default browser; tests replace it.
    std::function<void(const QUrl&)> open_browser;
    // How long the camera page probe may take before it counts as failed.
    int probe_timeout_ms = 5000;

private:
    // The controls that run the window's commands.
    struct Commands {
        QPushButton* open_tunnel_button = nullptr;
        QPushButton* open_camera_webpage = nullptr;
        QMenuBar* menubar = nullptr;
        QAction* password_command = nullptr;
    };
    void build_entries();
    Commands build_commands();
    void build_footer();
    void connect_commands(const Commands& commands);

    QGridLayout* grid = nullptr;
    std::unique_ptr<QLabel> hidden_error;  // the error line while hidden
    CameraPageProbe camera_page_probe;
};

// Is `text` a device address: four groups of the digits 0-9, each at most
// 255, leading zeros allowed.
bool valid_ipv4(const QString& text);

// `PasswordMenu` is the password window (the menu command "Password" opens
// it): "Save" hands the entry's text to `on_save` and closes, "Cancel" and
// the frame's close control close without saving.
class PasswordMenu {
public:
    PasswordMenu(const QString& password, std::function<void(const QString&)> on_save);
    ~PasswordMenu();
    PasswordMenu(const PasswordMenu&) = delete;
    PasswordMenu& operator=(const PasswordMenu&) = delete;

    void save();
    void cancel();

    std::function<void(const QString&)> on_save;
    QPointer<QWidget> root;
    QLineEdit* password_entry = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;
};

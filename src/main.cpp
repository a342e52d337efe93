#include "main.h"

#include "colours.h"
#include "layout.h"
#include "console.h"
#include "dialogs.h"
#include "fonts.h"
#include "lanczos.h"
#include "platform.h"
#include "resources.h"

#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QGridLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

namespace {

const char APP_IDENTITY[] = "brantwick.quorvel-test-tool.v1";
const QString TOOL_NAME = QStringLiteral("Quorvel Camera Tunnel Tool");
const QString INVALID_IP = QStringLiteral("Invalid IP Address");

// The row of the "Device Port" label; the error line, while shown, covers the
// label in the same cell.
constexpr int PORT_LABEL_ROW = 4;

// "v" and the version text, read anew for each window that shows it.
QString version_tag()
{
    return QStringLiteral("v") + version_text();
}

// The name and version that head the title of each of the tool's windows.
QString tool_title()
{
    return TOOL_NAME + QLatin1Char(' ') + version_tag();
}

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

// The error line speaks up as it appears: a screen reader announces a
// notification the moment it shows, while it reads a plain label only when
// the user comes to it.
class ErrorLineAccessible : public QAccessibleWidget {
public:
    explicit ErrorLineAccessible(QLabel* line) : QAccessibleWidget(line, QAccessible::Notification) {}
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? static_cast<const QLabel*>(widget())->text() : QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* error_line_accessible(const QString& class_name, QObject* object)
{
    if (class_name == QLatin1String("QLabel") && object->objectName() == QLatin1String("error"))
        return new ErrorLineAccessible(static_cast<QLabel*>(object));
    return nullptr;
}

QLineEdit* make_entry(const QString& name, const QString& text, int points, const QString& accessible_name, QWidget* parent)
{
    auto* entry = new QLineEdit(text, parent);
    entry->setObjectName(name);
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

}  // namespace

void start_up_process()
{
    platform::set_dpi_awareness();
    platform::set_app_identity(APP_IDENTITY);
    load_bundled_fonts();
}

QList<int> start_up_application()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(APP_IDENTITY));
    return add_bundled_fonts_to_qt();
}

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

TunnelTool::TunnelTool() : password(value(QStringLiteral("default_password")).value_or(QString()))
{
    open_browser = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    root = std::make_unique<QWidget>();
    root->setObjectName(QStringLiteral("main_window"));
    grid = setup_window(root.get(), WindowKind::Root, tool_title());
    add_heading(grid, TOOL_NAME, 1, 20);
    build_entries();
    const Commands commands = build_commands();
    build_footer();
    grid->setMenuBar(commands.menubar);
    connect_commands(commands);

    root->show();
    ip_input->setFocus();
}

// Rows 2 to 5: the address and port entries under their labels, and the
// error line, which is placed only while shown.
void TunnelTool::build_entries()
{
    QWidget* window = root.get();
    auto* ip_label = make_label(QStringLiteral("ip_label"), QStringLiteral("Device IP Address"), QStringLiteral("Roboto"),
                                10, TEXT, window);
    place(grid, ip_label, 2, 0, Spacing());
    ip_input = make_entry(QStringLiteral("ip_input"), QStringLiteral("172.16.0.100"), 12, ip_label->text(), window);
    ip_input->setAlignment(Qt::AlignCenter);
    place(grid, ip_input, 3, 0, Spacing().top(3).bottom(5));

    auto* port_label = make_label(QStringLiteral("port_label"), QStringLiteral("Device Port"), QStringLiteral("Roboto"), 10,
                                  TEXT, window);
    place(grid, port_label, PORT_LABEL_ROW, 0, Spacing());
    port_input = make_entry(QStringLiteral("port_input"), QStringLiteral("22"), 12, port_label->text(), window);
    port_input->setAlignment(Qt::AlignCenter);
    place(grid, port_input, 5, 0, Spacing().top(3).bottom(5));

    // While hidden the error line belongs to no window, so that screen
    // readers, which read every widget of a window, find nothing of it.
    // Qt asks the factory added last first.
    QAccessible::installFactory(error_line_accessible);
    hidden_error.reset(make_label(QStringLiteral("error"), QString(), QStringLiteral("Roboto"), 8, ERROR, nullptr));
    error = hidden_error.get();
    error->setAlignment(Qt::AlignCenter);
}

// Rows 6 and 7: the two buttons; and the menu bar with its one command,
// attached to the window only once every row is placed.
TunnelTool::Commands TunnelTool::build_commands()
{
    QWidget* window = root.get();
    Commands commands;
    commands.open_tunnel_button = make_button(QStringLiteral("open_tunnel_button"), QStringLiteral("Open Tunnel"), 20,
                                              window);
    place(grid, commands.open_tunnel_button, 6, 0, Spacing().top(20).bottom(5));
    commands.open_camera_webpage = make_button(QStringLiteral("open_camera_webpage"), QStringLiteral("Open Camera Webpage"),
                                               20, window);
    place(grid, commands.open_camera_webpage, 7, 0, Spacing().bottom(20));

    commands.menubar = new QMenuBar(window);
    commands.menubar->setObjectName(QStringLiteral("menubar"));
    commands.password_command = commands.menubar->addAction(QStringLiteral("Password"));
    commands.password_command->setObjectName(QStringLiteral("password_command"));
    return commands;
}

// Rows 8 and 9: the logo, and under it the tool's identifier and version in
// the bottom corners of one cell as wide as the window.
void TunnelTool::build_footer()
{
    QWidget* window = root.get();
    image = prepare_logo();
    auto* logo = new QLabel(window);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(image);
    logo->setAccessibleName(QStringLiteral("Quorvel logo"));
    logo->setAutoFillBackground(true);
    QPalette background = logo->palette();
    background.setColor(QPalette::Window, QColor(BACKGROUND));
    logo->setPalette(background);
    place(grid, logo, 8, 0, Spacing().bottom(20));

    auto* name_label = make_label(QStringLiteral("name_label"), QStringLiteral("418305_quorvel-camera-tunnel-tool"),
                                  QStringLiteral("Roboto"), 8, GREY, window);
    place(grid, name_label, 9, 0, Spacing().left(20).bottom(10), Qt::AlignLeft | Qt::AlignBottom, 2);
    auto* version_label = make_label(QStringLiteral("version_label"), version_tag(), QStringLiteral("Roboto"), 8, GREY,
                                     window);
    place(grid, version_label, 9, 0, Spacing().right(10).bottom(10), Qt::AlignRight | Qt::AlignBottom, 2);
}

// The keyboard order, the entries' validation hooks and the three commands.
void TunnelTool::connect_commands(const Commands& commands)
{
    QWidget* window = root.get();
    // Keyboard users reach every control with Tab, in reading order; the
    // menu bar joins the chain so "Password" needs no shortcut.
    make_keyboard_reachable(commands.menubar, commands.password_command);
    QWidget::setTabOrder(commands.menubar, ip_input);
    QWidget::setTabOrder(ip_input, port_input);
    QWidget::setTabOrder(port_input, commands.open_tunnel_button);
    QWidget::setTabOrder(commands.open_tunnel_button, commands.open_camera_webpage);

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
    QObject::connect(commands.open_tunnel_button, &QPushButton::clicked, window,
                     [this] { console::guarded([this] { security_test(); }); });
    QObject::connect(commands.open_camera_webpage, &QPushButton::clicked, window,
                     [this] { console::guarded([this] { camera_link_test(); }); });
    QObject::connect(commands.password_command, &QAction::triggered, window,
                     [this] { console::guarded([this] { edit_config(); }); });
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
    place(grid, error, PORT_LABEL_ROW, 0, Spacing());
    hidden_error.release();  // the window owns it now
    // Over the "Device Port" label that shares the cell.
    error->raise();
}

void TunnelTool::hide_error()
{
    if (!showing_error)
        return;
    showing_error = false;
    grid->removeWidget(error);
    error->setParent(nullptr);  // which hides it
    hidden_error.reset(error);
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
    camera_page_probe.probe(probe_timeout_ms);
}

void TunnelTool::edit_config()
{
    // Forget the windows that have been closed since.
    password_menus.erase(
        std::remove_if(password_menus.begin(), password_menus.end(), [](const auto& menu) { return !menu->root; }),
        password_menus.end());
    password_menus.push_back(std::make_unique<PasswordMenu>(password, [this](const QString& text) { save_config(text); }));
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
    QGridLayout* grid = setup_window(window.get(), WindowKind::Secondary, tool_title() + QStringLiteral(" - Password"));

    auto* label = make_label(QStringLiteral("password_label"), QStringLiteral("Password"), QStringLiteral("Roboto"), 8,
                             TEXT, window.get());
    place(grid, label, 1, 0, Spacing().left(20).right(5).top(10).bottom(2), Qt::AlignRight | Qt::AlignVCenter);
    password_entry = make_entry(QStringLiteral("password_entry"), password, 8, label->text(), window.get());
    password_entry->setEchoMode(QLineEdit::Password);
    place(grid, password_entry, 1, 1, Spacing().left(5).right(20).top(10).bottom(2), Qt::AlignLeft | Qt::AlignVCenter);

    save_button = make_button(QStringLiteral("save_button"), QStringLiteral("Save"), 10, window.get());
    place(grid, save_button, 2, 1, Spacing().around(5), Qt::AlignRight | Qt::AlignVCenter);
    cancel_button = make_button(QStringLiteral("cancel_button"), QStringLiteral("Cancel"), 10, window.get());
    place(grid, cancel_button, 2, 0, Spacing().around(5), Qt::AlignLeft | Qt::AlignVCenter);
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

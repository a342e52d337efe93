// The main window: its widgets, address validation, the error line, the
// camera page probe and what ends start-up.
#include "dialogs.h"
#include "fixture.h"
#include "main.h"
#include "platform.h"
#include "probe.h"
#include "resources.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Answers every connection on the tunnel's port with the response that
// `respond` gives for the request; an empty response keeps the connection
// open and silent. Keeps every request it received.
class PageServer : public QObject {
public:
    // The lambda `respond` runs on the test's own thread, from the event loop, so it needs no
    // locking but answers only while the test lets events run. The port is fixed, so a second
    // server on it cannot listen while one is alive.
    explicit PageServer(std::function<QByteArray(const QByteArray& request)> respond) : respond_(std::move(respond))
    {
        // A failed listen() raises nothing here. The tests that use this class check listening()
        // first; otherwise a port already taken would show up later as a puzzling probe result.
        server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), contract::TUNNEL_PORT);
        // newConnection may stand for more than one waiting connection, hence the loop until
        // nextPendingConnection() gives null.
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // With the socket as context object, the connection ends when the socket does.
                // Each readyRead counts as one whole request: nothing is put together from several
                // reads, which suits the short requests without a body that a probe sends.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    requests << request;
                    const QByteArray response = respond_(request);
                    if (!response.isEmpty()) {
                        socket->write(response);
                        // disconnectFromHost() closes only after the written bytes have gone out,
                        // so the response arrives complete before the connection ends.
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }
    bool listening() const { return server_.isListening(); }

    // Raw requests in order of arrival, request line and headers included, for tests that look at
    // what the probe sent.
    QList<QByteArray> requests;

private:
    QTcpServer server_;
    std::function<QByteArray(const QByteArray&)> respond_;
};

// The request line has the form "GET /final HTTP/1.1"; split at blanks, its second part is
// "/final". value(1) gives an empty array instead of failing when the request holds no blank.
QByteArray request_path(const QByteArray& request)
{
    return request.split(' ').value(1);
}

// Builds a whole response. `status` is the code with its reason, and `headers` is either empty or
// ends each header with "\r\n", because Content-Length follows it directly. The length is counted
// in bytes from `body`: "page" gives 4. A body with cut-off or undecodable characters is therefore
// still a complete response as far as HTTP goes.
QByteArray http(const QByteArray& status, const QByteArray& headers, const QByteArray& body)
{
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// Qt Test calls init() and cleanup() around each test function and around each row of its data, so
// every row starts with a new folder, console capture and window. A slot whose name ends in _data
// fills the table for the slot of the same name without that ending.
class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void starts_with_defaults_and_focus_in_address();
    void look_follows_the_layout();
    void widgets_take_the_given_font_and_colours_data();
    void widgets_take_the_given_font_and_colours();
    void rows_keep_the_given_spacing_data();
    void rows_keep_the_given_spacing();
    void buttons_and_entries_are_as_wide_as_their_characters();
    void tab_reaches_every_control_in_reading_order();
    void version_question_mark_when_absent();
    void default_password_is_the_first_password();
    void only_four_decimal_groups_up_to_255_are_valid_addresses_data();
    void only_four_decimal_groups_up_to_255_are_valid_addresses();
    void error_line_shows_over_port_label_and_hides_on_edits();
    void error_line_hides_on_focus_change();
    void screen_readers_find_the_error_line_only_while_shown();
    void focus_moving_into_or_out_of_an_entry_hides_the_error_line_data();
    void focus_moving_into_or_out_of_an_entry_hides_the_error_line();
    void closing_while_the_error_shows_and_the_entry_has_focus();
    void closing_ends_the_event_loop_while_a_check_runs();
    void return_in_an_entry_does_nothing();
    void invalid_address_opens_no_browser_and_writes_nothing();
    void probe_writes_the_page_data();
    void probe_writes_the_page();
    void page_text_decodes_the_declared_charset_data();
    void page_text_decodes_the_declared_charset();
    void probe_with_silent_server_gives_up();
    void probe_sends_no_cookie_of_an_earlier_probe();
    void probes_in_quick_succession_each_write_their_page();
    void no_step_starts_after_the_main_window_closes();
    void unusable_resource_file_ends_construction_data();
    void unusable_resource_file_ends_construction();
    void missing_fonts_still_build_the_window();

private:
    // Looks the widget up by object name at the time of the call, so it stays usable after a test
    // has replaced `tool`. An unknown name gives null, and both helpers need a living tool.
    QPushButton* button(const char* name) const { return tool->root->findChild<QPushButton*>(name); }
    QLabel* label(const char* name) const { return tool->root->findChild<QLabel*>(name); }

    // The order of these members matters: they are destroyed from last to first, so the tool goes
    // before the console capture and the folder it was built with, as in cleanup().
    std::unique_ptr<WorkDir> work;
    std::unique_ptr<ConsoleCapture> console;
    std::unique_ptr<TunnelTool> tool;
    // The addresses the tool asked to have opened, in order. init() redirects open_browser to this
    // list.
    QList<QUrl> browsed;
};

// The tool reads its resources while it is constructed, so the folder and the version file have to
// be there first. The version is written with a Windows line end to show that the line end does
// not reach the title.
void TestMainWindow::init()
{
    work = std::make_unique<WorkDir>();
    work->write(QStringLiteral("resources/version"), "2.1.0\r\n");
    console = std::make_unique<ConsoleCapture>();
    tool = std::make_unique<TunnelTool>();
    browsed.clear();
    // Keeps a real browser from starting. The hook belongs to this one tool object: a test that
    // builds another TunnelTool and then presses the webpage button with a valid address has to
    // set it again.
    tool->open_browser = [this](const QUrl& url) { browsed.append(url); };
    // Geometry and visibility are settled only once the window is on screen, and several tests
    // measure them straight away.
    QVERIFY(QTest::qWaitForWindowExposed(tool->root.get()));
}

void TestMainWindow::cleanup()
{
    // Reverse of the order in init(): the window goes while its folder and the console capture
    // still exist. A test may already have reset the tool itself; resetting an empty pointer does
    // nothing.
    tool.reset();
    console.reset();
    work.reset();
}

void TestMainWindow::starts_with_defaults_and_focus_in_address()
{
    QCOMPARE(tool->root->windowTitle(), QStringLiteral("Quorvel Camera Tunnel Tool v2.1.0"));
    QCOMPARE(tool->ip_address(), QStringLiteral("172.16.0.100"));
    QCOMPARE(tool->port(), QStringLiteral("22"));
    QVERIFY(!tool->showing_error);
    QVERIFY(!tool->error->isVisible());
    QVERIFY(!tool->security_tester);
    QCOMPARE(label("version_label")->text(), QStringLiteral("v2.1.0"));

    // QApplication::focusWidget() names a widget only while one of the program's windows is
    // active, so the tests that ask for the focus wait for activation first.
    QVERIFY(QTest::qWaitForWindowActive(tool->root.get()));
    QCOMPARE(QApplication::focusWidget(), tool->ip_input);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("7"));
    QCOMPARE(tool->ip_address(), QStringLiteral("172.16.0.1007"));
}

void TestMainWindow::look_follows_the_layout()
{
    QWidget* root = tool->root.get();
    // Equal minimum and maximum sizes leave the window manager no range to resize in.
    QVERIFY(root->minimumSize() == root->maximumSize());  // not resizable

    auto* accent = root->findChild<QWidget*>(QStringLiteral("accent"));
    QCOMPARE(accent->size(), QSize(200, 5));
    QCOMPARE(accent->focusPolicy(), Qt::NoFocus);
    QCOMPARE(accent->palette().color(QPalette::Window), look::ACCENT);

    QCOMPARE(label("heading")->font().pixelSize(), 40);
    QCOMPARE(label("heading")->font().family(), QStringLiteral("Roboto Slab"));
    QCOMPARE(label("port_label")->font().pixelSize(), 20);
    QCOMPARE(tool->ip_input->font().pixelSize(), 24);
    QCOMPARE(tool->ip_input->alignment(), Qt::AlignCenter);
    QCOMPARE(label("name_label")->text(), QStringLiteral("418305_quorvel-camera-tunnel-tool"));
    QCOMPARE(label("name_label")->palette().color(QPalette::WindowText), look::GREY);
    QCOMPARE(label("port_label")->palette().color(QPalette::WindowText), look::TEXT);
    for (QPushButton* b : root->findChildren<QPushButton*>())
        QCOMPARE(b->font().pixelSize(), 16);

    // The footer labels sit in the bottom corners, 20 px in on the left and
    // 10 px in on the right, with 10 px below them.
    QCOMPARE(label("name_label")->geometry().left(), 20);
    // QRect::right() is the last column inside the rectangle, not the first one beyond it. In a
    // window 400 wide the label must end at column 389, which leaves columns 390 to 399, ten of
    // them, free. bottom() counts the same way on the next line.
    QCOMPARE(label("version_label")->geometry().right(), root->width() - 1 - 10);
    QCOMPARE(label("version_label")->geometry().bottom(), root->height() - 1 - 10);
    // The heading, the widest widget, has 20 px on each side; every other
    // widget is centred.
    QCOMPARE(label("heading")->x(), 20);
    // Together with the left edge at 20 this fixes the window's width as the heading's width plus
    // 40.
    QCOMPARE(label("heading")->geometry().right(), root->width() - 1 - 20);
    for (const char* centred : {"accent", "ip_label", "ip_input", "port_label", "port_input", "open_tunnel_button",
                                "open_camera_webpage", "logo"}) {
        const QRect at = root->findChild<QWidget*>(centred)->geometry();
        // Compares the free columns on both sides. When the free space is odd, it cannot be
        // halved: a widget 200 wide in a window 401 wide has 100 columns on the left and 101 on
        // the right, so a difference of one is accepted.
        QVERIFY2(std::abs(at.left() - (root->width() - 1 - at.right())) <= 1, centred);
    }

    QCOMPARE(label("logo")->pixmap().size(), QSize(164, 46));
    auto* menubar = root->findChild<QMenuBar*>();
    QCOMPARE(menubar->actions().size(), 1);
    QCOMPARE(menubar->actions().first()->text(), QStringLiteral("Password"));
    // The action has no menu of its own, so triggering it runs the command at once; other tests
    // rely on that when they open the password window with trigger().
    QVERIFY(!menubar->actions().first()->menu());  // a command on the bar, not a drop-down
}

// The fonts and colours of the window's widgets, from its layout table:
// family and pixel size (2 pixels per point), text colour on background.
void TestMainWindow::widgets_take_the_given_font_and_colours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("family");  // empty: no text
    QTest::addColumn<int>("pixels");
    QTest::addColumn<QColor>("text");  // invalid: the toolkit's own
    QTest::addColumn<QColor>("background");
    // A default-constructed QColor is invalid, and the test skips the check of an invalid colour.
    // Rows with `own` or QColor() therefore state nothing about that colour rather than demanding
    // a particular one.
    const QColor own;
    // One row per line.
    // clang-format off
    QTest::newRow("window") << "main_window" << "" << 0 << own << look::BACKGROUND;
    // The table's 20 points become 40 pixels here. Sizes are given in pixels so that the screen's
    // resolution does not change them.
    QTest::newRow("heading") << "heading" << "Roboto Slab" << 40 << look::TEXT << look::BACKGROUND;
    QTest::newRow("accent bar") << "accent" << "" << 0 << own << look::ACCENT;
    QTest::newRow("address label") << "ip_label" << "Roboto" << 20 << look::TEXT << look::BACKGROUND;
    QTest::newRow("address entry") << "ip_input" << "Roboto" << 24 << own << QColor();
    QTest::newRow("port label") << "port_label" << "Roboto" << 20 << look::TEXT << look::BACKGROUND;
    QTest::newRow("port entry") << "port_input" << "Roboto" << 24 << own << QColor();
    // This line is hidden at first; the test shows it before it looks at any widget.
    QTest::newRow("error line") << "error" << "Roboto" << 16 << look::ERROR << look::BACKGROUND;
    QTest::newRow("Open Tunnel") << "open_tunnel_button" << "Roboto" << 16 << own << QColor();
    QTest::newRow("Open Camera Webpage") << "open_camera_webpage" << "Roboto" << 16 << own << QColor();
    QTest::newRow("logo") << "logo" << "" << 0 << own << look::BACKGROUND;
    QTest::newRow("identifier") << "name_label" << "Roboto" << 16 << look::GREY << look::BACKGROUND;
    QTest::newRow("version") << "version_label" << "Roboto" << 16 << look::GREY << look::BACKGROUND;
    // clang-format on
}

void TestMainWindow::widgets_take_the_given_font_and_colours()
{
    QFETCH(QString, name);
    QFETCH(QString, family);
    QFETCH(int, pixels);
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    tool->show_error(QStringLiteral("Invalid IP Address"));  // the error line in the window too
    // findChild() searches below the widget it is called on and does not return that widget
    // itself, so the window's own row needs a separate branch.
    QWidget* widget = name == tool->root->objectName() ? tool->root.get() : tool->root->findChild<QWidget*>(name);
    QVERIFY(widget);
    // An empty family marks a widget without text, for which family, size and weight are left
    // unchecked.
    if (!family.isEmpty()) {
        QCOMPARE(widget->font().family(), family);
        QCOMPARE(widget->font().pixelSize(), pixels);
        QVERIFY(!widget->font().bold());
    }
    if (text.isValid())
        QCOMPARE(widget->palette().color(QPalette::WindowText), text);
    if (background.isValid()) {
        // The palette alone is not enough: a child widget paints its Window colour only with
        // autoFillBackground set. Without this check a colour that is set but not drawn would
        // pass.
        QVERIFY(widget->autoFillBackground());
        QCOMPARE(widget->palette().color(QPalette::Window), background);
    }
}

// Every outer spacing of the layout table, measured between the laid-out
// widgets: each row holds one widget, so the gap between two rows' widgets
// is the spacing below the upper one and above the lower one.
void TestMainWindow::rows_keep_the_given_spacing_data()
{
    QTest::addColumn<QString>("upper");  // "menubar": the top of the grid
    QTest::addColumn<QString>("lower");  // "bottom": the window's lower edge
    QTest::addColumn<int>("gap");
    // One row per line: the spacing below the upper widget plus that above the lower one.
    // clang-format off
    QTest::newRow("above the heading") << "menubar" << "heading" << 10;
    // Each sum keeps the two sources apart: 2 pixels below the heading and 0 above the bar. When a
    // spacing changes in the layout, only its own term has to follow.
    QTest::newRow("heading, accent bar") << "heading" << "accent" << 2 + 0;
    QTest::newRow("accent bar, address label") << "accent" << "ip_label" << 20 + 0;
    QTest::newRow("address label, entry") << "ip_label" << "ip_input" << 0 + 3;
    QTest::newRow("address entry, port label") << "ip_input" << "port_label" << 5 + 0;
    QTest::newRow("port label, entry") << "port_label" << "port_input" << 0 + 3;
    // The largest gap between two controls, 5 below the port entry and 20 above the button, 25 in
    // all. It sets the entries apart from the buttons.
    QTest::newRow("port entry, Open Tunnel") << "port_input" << "open_tunnel_button" << 5 + 20;
    QTest::newRow("Open Tunnel, Open Camera Webpage") << "open_tunnel_button" << "open_camera_webpage" << 5 + 0;
    QTest::newRow("Open Camera Webpage, logo") << "open_camera_webpage" << "logo" << 20 + 0;
    // The identifier and the version share the last row, one in each corner, so both are measured
    // from the logo and both down to the window's edge.
    QTest::newRow("logo, identifier") << "logo" << "name_label" << 20 + 0;
    QTest::newRow("logo, version") << "logo" << "version_label" << 20 + 0;
    QTest::newRow("below the identifier") << "name_label" << "bottom" << 10;
    QTest::newRow("below the version") << "version_label" << "bottom" << 10;
    // clang-format on
}

void TestMainWindow::rows_keep_the_given_spacing()
{
    QFETCH(QString, upper);
    QFETCH(QString, lower);
    QFETCH(int, gap);
    QWidget* root = tool->root.get();
    // "bottom" is no widget but the window's height, the first row below its content. y() counts
    // from the parent's top edge, so the named widgets must be direct children of the window for
    // the numbers to be comparable.
    const auto top_of = [root](const QString& name) {
        return name == QLatin1String("bottom") ? root->height() : root->findChild<QWidget*>(name)->y();
    };
    // QRect::bottom() is the last row inside the widget, so one more is the first row after it. A
    // widget at y 30 with height 40 has bottom 69 and ends at 70; a lower widget at 72 then gives
    // a gap of 2.
    const int upper_end = root->findChild<QWidget*>(upper)->geometry().bottom() + 1;
    QCOMPARE(top_of(lower) - upper_end, gap);
}

// Buttons and entries are as wide as the characters their table gives, in
// their own font, plus a frame that is the same for every button, and the
// same for every entry, in every window.
void TestMainWindow::buttons_and_entries_are_as_wide_as_their_characters()
{
    // Opens the password window as a user would, through the menu bar's command. The newest window
    // is the last in password_menus.
    tool->root->findChild<QMenuBar*>()->actions().first()->trigger();
    QWidget* password_window = tool->password_menus.back()->root;
    // The step's action is empty because this dialog is only measured, not started.
    const auto dialog = open_dialog<Test>(QStringLiteral("Checks"), std::vector<Step>{{QStringLiteral("Plug in"), {}}});
    // Each widget with its width in characters.
    using Widths = std::vector<std::pair<QWidget*, int>>;
    // Beside each widget stands the number of characters it is meant to hold. The lists span three
    // windows, so a font or style that differs in one of them shows as a different frame.
    const Widths buttons{{button("open_tunnel_button"), 20},
                         {button("open_camera_webpage"), 20},
                         {password_window->findChild<QPushButton*>(QStringLiteral("save_button")), 10},
                         {password_window->findChild<QPushButton*>(QStringLiteral("cancel_button")), 10},
                         {dialog->root->findChild<QPushButton*>(QStringLiteral("start_button")), 20},
                         {dialog->root->findChild<QPushButton*>(QStringLiteral("done_button_0")), 5}};
    const Widths entries{{tool->ip_input, 20},
                         {tool->port_input, 20},
                         {password_window->findChild<QLineEdit*>(QStringLiteral("password_entry")), 20}};
    for (const Widths& kind : {buttons, entries}) {
        QList<int> frames;
        // What remains of the width after the characters is the frame. With an average character
        // of 8 pixels, a button 172 wide for 20 characters leaves 12, and one 52 wide for 5
        // characters leaves 12 as well. Each widget is measured with its own font.
        for (const auto& [widget, characters] : kind)
            frames << widget->width() - characters * widget->fontMetrics().averageCharWidth();
        // All frames are equal exactly when the first one occurs as often as there are entries.
        // The message lists them all, so a failure shows which widget is off.
        QVERIFY2(frames.count(frames.first()) == frames.size(), qPrintable(QDebug::toString(frames)));
        // Equal frames alone could all be wrong together, for instance all negative when every
        // widget is too narrow. The range of zero to under two average characters rules that out.
        QVERIFY(frames.first() >= 0 && frames.first() < 2 * kind.front().first->fontMetrics().averageCharWidth());
    }
    dialog->destroy();
}

void TestMainWindow::tab_reaches_every_control_in_reading_order()
{
    QVERIFY(QTest::qWaitForWindowActive(tool->root.get()));
    // The walk starts in the address entry, which has the focus after start-up, and five presses
    // of Tab lead back to it. The list is thus the complete ring: a further control in the tab
    // order would break it.
    const QList<QWidget*> expected = {tool->port_input, button("open_tunnel_button"), button("open_camera_webpage"),
                                      tool->root->findChild<QMenuBar*>(), tool->ip_input};
    for (QWidget* next : expected) {
        // The key goes to whatever widget has the focus at that moment, so each step depends on
        // the one before having moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QCOMPARE(tool->ip_input->accessibleName(), QStringLiteral("Device IP Address"));
    QCOMPARE(tool->port_input->accessibleName(), QStringLiteral("Device Port"));

    // Return on the focused menu bar opens the password window.
    QWidget* menubar = tool->root->findChild<QMenuBar*>();
    // Qt gives a menu bar no place in the tab order by itself, so both the walk above and this key
    // press depend on the tool having arranged it.
    menubar->setFocus();
    QTest::keyClick(menubar, Qt::Key_Return);
    QCOMPARE(tool->password_menus.size(), std::size_t(1));

    // Space on a focused button runs its command without a mouse.
    tool->ip_input->setText(QStringLiteral("1.2.3"));
    // The address is incomplete, so the command ends in the error line; that proves it ran without
    // a browser or a probe being involved. The focus moves before the key press because a later
    // focus change could hide the line again.
    button("open_camera_webpage")->setFocus();
    QTest::keyClick(button("open_camera_webpage"), Qt::Key_Space);
    QVERIFY(tool->showing_error);
}

// The version is read during construction, so the file goes first and a new tool is built. A
// missing version is tolerated and shown as "?", unlike a version that is a folder, which ends
// construction.
void TestMainWindow::version_question_mark_when_absent()
{
    tool.reset();
    work->remove(QStringLiteral("resources/version"));
    tool = std::make_unique<TunnelTool>();
    QCOMPARE(tool->root->windowTitle(), QStringLiteral("Quorvel Camera Tunnel Tool v?"));
    QCOMPARE(label("version_label")->text(), QStringLiteral("v?"));
}

// With what init() provides, the password is empty. With the file written, the blanks and the line
// end around the text are dropped and the blank inside it is kept: "  s3cret pass\n" becomes
// "s3cret pass".
void TestMainWindow::default_password_is_the_first_password()
{
    QCOMPARE(tool->password, QString());
    tool.reset();
    work->write(QStringLiteral("resources/default_password"), "  s3cret pass\n");
    tool = std::make_unique<TunnelTool>();
    QCOMPARE(tool->password, QStringLiteral("s3cret pass"));
}

void TestMainWindow::only_four_decimal_groups_up_to_255_are_valid_addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("default") << "172.16.0.100" << true;
    QTest::newRow("all zero") << "0.0.0.0" << true;
    QTest::newRow("all 255") << "255.255.255.255" << true;
    QTest::newRow("leading zeros") << "01.002.3.4" << true;
    // Zeros in front do not count towards a group's value, whatever their number, so a limit of
    // three digits per group would be wrong here.
    QTest::newRow("many leading zeros") << "0000000000000000000001.2.3.4" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("256") << "256.1.1.1" << false;
    QTest::newRow("three groups") << "1.2.3" << false;
    QTest::newRow("trailing dot") << "1.2.3.4." << false;
    QTest::newRow("empty group") << "1..2.3" << false;
    QTest::newRow("letter") << "1.2.3.a" << false;
    QTest::newRow("plus sign") << "+1.2.3.4" << false;
    QTest::newRow("minus sign") << "-1.2.3.4" << false;
    QTest::newRow("blank before") << " 1.2.3.4" << false;
    QTest::newRow("blank after") << "1.2.3.4 " << false;
    // QChar::isDigit() accepts this digit and the fullwidth one below, as both are decimal digits
    // in Unicode. Only 0 to 9 may count in an address.
    QTest::newRow("Arabic-Indic digit") << QStringLiteral("1.2.3.\u0664") << false;
    QTest::newRow("fullwidth digit") << QStringLiteral("1.2.3.\uFF14") << false;
    // A group that overflows the integer type must be refused, not wrapped around into the range 0
    // to 255.
    QTest::newRow("group far beyond any integer") << "1.2.3.99999999999999999999999999999999" << false;
    // The counterpart to the rows with leading zeros: without its zero the group is 256, one above
    // the limit.
    QTest::newRow("zero-padded 256") << "1.2.3.0256" << false;
    QTest::newRow("five groups") << "1.2.3.4.5" << false;
}

void TestMainWindow::only_four_decimal_groups_up_to_255_are_valid_addresses()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    // setText() puts in even what a user could hardly type, and validate_ip() reads the entry
    // itself. The rule is tested here without any press; what a press does with the result is for
    // the tests below.
    tool->ip_input->setText(address);
    QCOMPARE(tool->validate_ip(), valid);
}

void TestMainWindow::error_line_shows_over_port_label_and_hides_on_edits()
{
    tool->ip_input->setText(QStringLiteral("1.2.3"));
    QTest::mouseClick(button("open_tunnel_button"), Qt::LeftButton);
    QVERIFY(tool->showing_error);
    QVERIFY(tool->error->isVisible());
    QCOMPARE(tool->error->text(), QStringLiteral("Invalid IP Address"));
    QCOMPARE(tool->error->font().pixelSize(), 16);
    QCOMPARE(tool->error->palette().color(QPalette::WindowText), look::ERROR);
    // The line takes no row of its own but lies over the port label, so the layout does not move
    // when it appears.
    QVERIFY(tool->error->geometry().intersects(label("port_label")->geometry()));
    // childAt() returns the topmost visible child at a point. Getting the error line at the
    // label's centre shows that it is stacked above the label and not hidden behind it.
    QCOMPARE(tool->root->childAt(label("port_label")->geometry().center()), tool->error);
    QVERIFY(!tool->security_tester);

    // A second failed press leaves it shown with the same text.
    QTest::mouseClick(button("open_camera_webpage"), Qt::LeftButton);
    QVERIFY(tool->error->isVisible());
    QCOMPARE(tool->error->text(), QStringLiteral("Invalid IP Address"));

    // Typing into either entry hides it.
    QTest::keyClicks(tool->port_input, QStringLiteral("2"));
    QVERIFY(!tool->showing_error);
    QVERIFY(!tool->error->isVisible());
    QTest::mouseClick(button("open_tunnel_button"), Qt::LeftButton);
    QVERIFY(tool->showing_error);
    QTest::keyClick(tool->ip_input, Qt::Key_Backspace);
    QVERIFY(!tool->showing_error);

    // A press with a valid address hides it too.
    tool->ip_input->setText(QStringLiteral("1.2.3"));
    QTest::mouseClick(button("open_camera_webpage"), Qt::LeftButton);
    QVERIFY(tool->showing_error);
    // Changing the text normally hides the line through the entry's signals. With the signals
    // blocked the line is still shown when the button is pressed, so what hides it is the press
    // itself.
    tool->ip_input->blockSignals(true);
    tool->ip_input->setText(QStringLiteral("127.0.0.1"));
    tool->ip_input->blockSignals(false);
    QTest::mouseClick(button("open_camera_webpage"), Qt::LeftButton);
    QVERIFY(!tool->showing_error);
    QVERIFY(!tool->error->isVisible());
}

void TestMainWindow::error_line_hides_on_focus_change()
{
    QVERIFY(QTest::qWaitForWindowActive(tool->root.get()));
    // The text is set before the line is shown, because an edit would hide it again. The click on
    // the port entry then changes the focus and no text.
    tool->ip_input->setText(QStringLiteral("x"));
    tool->show_error(QStringLiteral("Invalid IP Address"));
    QTest::mouseClick(tool->port_input, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), tool->port_input);
    QVERIFY(!tool->showing_error);
    QVERIFY(!tool->error->isVisible());
    QCOMPARE(tool->error->text(), QStringLiteral("Invalid IP Address"));  // kept while hidden
}

// A screen reader finds the error line only while it is shown, as a
// notification, which it announces as it appears. (The screen reader test
// hears that announcement through the accessibility bus.)
void TestMainWindow::screen_readers_find_the_error_line_only_while_shown()
{
    // What a screen reader finds in the main window: each widget's role and name.
    const auto found = [this] {
        QStringList widgets;
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(tool->root.get());
        // The test relies on a window's accessible children leaving out hidden widgets. The list
        // therefore changes as the line is shown and hidden, though the label itself exists all
        // the time.
        for (int i = 0; i < window->childCount(); ++i)
            widgets << QStringLiteral("%1 %2").arg(window->child(i)->role()).arg(window->child(i)->text(QAccessible::Name));
        return widgets;
    };
    const QString notification = QStringLiteral("%1 Invalid IP Address").arg(QAccessible::Notification);
    // Taken before any error, as the state to which the window must return.
    const QStringList hidden = found();
    QVERIFY(!hidden.join(QLatin1Char('|')).contains(QLatin1String("Invalid")));

    tool->ip_input->setText(QStringLiteral("1.2.3"));
    QTest::mouseClick(button("open_tunnel_button"), Qt::LeftButton);
    // Compares the whole list, so the line has to be the one addition, come last among the
    // children and carry the role of a notification; no other widget may change its role or name.
    QCOMPARE(found(), hidden + QStringList{notification});

    QTest::keyClicks(tool->port_input, QStringLiteral("2"));
    QCOMPARE(found(), hidden);
    QCOMPARE(tool->error->text(), QStringLiteral("Invalid IP Address"));  // kept, but nowhere to be found
}

// Each of the four focus changes hides the error line on its own: the
// focus comes from, or goes to, a button, which hides nothing itself.
void TestMainWindow::focus_moving_into_or_out_of_an_entry_hides_the_error_line_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // One row per line.
    // clang-format off
    QTest::newRow("into the address entry") << "open_tunnel_button" << "ip_input";
    QTest::newRow("out of the address entry") << "ip_input" << "open_tunnel_button";
    QTest::newRow("into the port entry") << "open_tunnel_button" << "port_input";
    QTest::newRow("out of the port entry") << "port_input" << "open_camera_webpage";
    // clang-format on
}

void TestMainWindow::focus_moving_into_or_out_of_an_entry_hides_the_error_line()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QVERIFY(QTest::qWaitForWindowActive(tool->root.get()));
    auto* start = tool->root->findChild<QWidget*>(from);
    auto* target = tool->root->findChild<QWidget*>(to);
    // The focus is placed before the line is shown; in the other order, this preparation would
    // already hide it. The checks in between make sure that the move to `target` is the only
    // change left.
    start->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), start);
    tool->show_error(QStringLiteral("Invalid IP Address"));
    QVERIFY(tool->error->isVisible());

    target->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), target);
    QVERIFY(!tool->showing_error);
    QVERIFY(!tool->error->isVisible());
}

void TestMainWindow::closing_while_the_error_shows_and_the_entry_has_focus()
{
    QVERIFY(QTest::qWaitForWindowActive(tool->root.get()));
    tool->ip_input->setFocus();
    tool->ip_input->setText(QStringLiteral("1.2.3"));
    // Calls the command directly, because clicking the button could take the focus out of the
    // entry, and the point is to close with the focus still there.
    tool->security_test();  // as a press that leaves the focus where it is
    QVERIFY(tool->showing_error);
    QCOMPARE(QApplication::focusWidget(), tool->ip_input);
    // No check follows: the test passes if the window can be taken down. Losing the focus would
    // normally hide the error line, and here that happens while the widgets are being destroyed.
    tool.reset();  // the focus leaves the entry while the window goes
}

// The program ends when its event loop returns; open check dialogs and a run
// that is still busy must not keep it going.
void TestMainWindow::closing_ends_the_event_loop_while_a_check_runs()
{
    // Both flags are shared between the test and the thread that runs the action, hence atomic.
    // The action captures them by reference, so this function must not return before the run has
    // ended.
    std::atomic<bool> in_action{false};
    std::atomic<bool> release{false};
    auto dialog = open_dialog<Test>(QStringLiteral("Busy"),
                                    std::vector<Step>{{QStringLiteral("waits"), [&] {
                                                           in_action = true;
                                                           while (!release)
                                                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                                           return true;
                                                       }}});
    // Starts the run and returns while the action is still waiting. Only because the action runs
    // outside the GUI thread can the event loop below turn at all.
    dialog->dispatch_start();
    QTRY_VERIFY(in_action.load());
    // The close is queued so that it happens inside exec(). Closing beforehand would end the loop
    // before it had begun, and exec() would then have nothing left to stop it.
    QTimer::singleShot(0, tool->root.get(), [this] { tool->root->close(); });
    QApplication::exec();  // returns only once the main window has closed
    // The dialog closed with it, though its action is still busy.
    QVERIFY(!dialog->root || !dialog->root->isVisible());
    QVERIFY(in_action.load());

    // The action ends only after this, so the loop above has returned with a run demonstrably
    // still busy. The count falls to one when the run gives up its share of the dialog.
    release = true;
    // Let the run see its window gone and end before the next test.
    QTRY_VERIFY(dialog.use_count() == 1);
}

void TestMainWindow::return_in_an_entry_does_nothing()
{
    // Checks both keys, the main Return and the keypad's Enter, as Qt reports them separately. The
    // address is the valid default, so a default button reacting to either key would open a dialog
    // or the browser.
    QTest::keyClick(tool->ip_input, Qt::Key_Return);
    QTest::keyClick(tool->port_input, Qt::Key_Enter);
    QVERIFY(!tool->security_tester);
    QVERIFY(browsed.isEmpty());
    QVERIFY(console->all().isEmpty());
}

void TestMainWindow::invalid_address_opens_no_browser_and_writes_nothing()
{
    // Given no time at all, a probe ends at the event loop's next turn
    // rather than when Qt's network thread answers: its line comes with the
    // events that the press posted.
    tool->probe_timeout_ms = 0;
    tool->ip_input->setText(QStringLiteral("256.1.1.1"));
    QTest::mouseClick(button("open_camera_webpage"), Qt::LeftButton);
    QVERIFY(tool->showing_error);
    QVERIFY(carry_out_posted_events());
    QVERIFY(browsed.isEmpty());
    QVERIFY(console->all().isEmpty());

    // As a valid press's probe shows.
    tool->ip_input->setText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(button("open_camera_webpage"), Qt::LeftButton);
    QVERIFY(carry_out_posted_events());
    // The console holds everything written since init(), so exactly one line also confirms that
    // the first, refused press had nothing still to come.
    QCOMPARE(console->lines(), QStringList{"No connection to camera"});
}

void TestMainWindow::probe_writes_the_page_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QStringList>("expected");
    // The page's own line end is part of the expected text. An entry of console->lines() is one
    // written page, which may contain line ends itself, and not one row of text.
    QTest::newRow("200") << http("200 OK", "Content-Type: text/html\r\n", "<h1>camera</h1>\n")
                         << QStringList{"<h1>camera</h1>\n"};
    QTest::newRow("404 body is written") << http("404 Not Found", "", "no such page") << QStringList{"no such page"};
    QTest::newRow("407 body is written") << http("407 Proxy Authentication Required", "", "who are you")
                                         << QStringList{"who are you"};
    QTest::newRow("500 body is written") << http("500 Internal Server Error", "", "broken") << QStringList{"broken"};
    // One entry holding an empty text, as opposed to an empty list: the probe did write, and the
    // page was empty.
    QTest::newRow("empty body is an empty line") << http("200 OK", "", "") << QStringList{""};
    // The literal is split before the "e" because a hexadecimal escape takes in every hexadecimal
    // digit that follows, and "\xdfe" would be read as one number. Elsewhere in these tables the
    // letter after an escape is itself written as one, such as \x66 for "f".
    QTest::newRow("Latin-1 declared") << http("200 OK", "Content-Type: text/html; charset=ISO-8859-1\r\n",
                                              "Gr\xfc\xdf"
                                              "e")
                                      << QStringList{QStringLiteral("Grüße")};
    QTest::newRow("quoted charset") << http("200 OK", "Content-Type: text/plain; charset=\"latin1\"\r\n", "\xe9t\xe9")
                                    << QStringList{QStringLiteral("été")};
    QTest::newRow("windows-1252 declared")
        << http("200 OK", "Content-Type: text/html; charset=windows-1252\r\n", "<p>Pr\xfc\x66ung 5\x80</p>")
        << QStringList{QStringLiteral("<p>Prüfung 5€</p>")};
    // The byte 0xFF occurs nowhere in valid UTF-8, so it becomes U+FFFD while the text around it
    // is kept.
    QTest::newRow("no charset is UTF-8 with replacement")
        << http("200 OK", "", "ok \xff end") << QStringList{QStringLiteral("ok \uFFFD end")};
    QTest::newRow("unknown charset is UTF-8")
        << http("200 OK", "Content-Type: text/plain; charset=no-such-set\r\n", "Grüße")
        << QStringList{QStringLiteral("Grüße")};
    // A marker for the test function, not a response: it makes the server answer "/" with a
    // redirect and the new path with the page.
    QTest::newRow("redirect is followed") << QByteArray("redirect") << QStringList{"final page"};
    // Qt reports each of these statuses as an error of its own.
    for (const char* status : {"400 Bad Request", "401 Unauthorized", "403 Forbidden", "405 Method Not Allowed",
                               "409 Conflict", "410 Gone", "418 I'm a teapot", "451 Unavailable For Legal Reasons",
                               "501 Not Implemented", "502 Bad Gateway", "503 Service Unavailable", "599 Odd"})
        QTest::newRow(qPrintable(QStringLiteral("%1 body is written").arg(QLatin1String(status))))
            << http(status, "", "error page") << QStringList{"error page"};
    // 0xE9 opens a sequence of three bytes in UTF-8, but the body ends there. A decoder that
    // merely waits for the rest would drop it without a trace; the expected U+FFFD shows that the
    // end of the text is taken into account.
    QTest::newRow("cut-off character at the end, no charset")
        << http("200 OK", "", "caf\xe9") << QStringList{QStringLiteral("caf\uFFFD")};
    QTest::newRow("cut-off character at the end, UTF-8 declared")
        << http("200 OK", "Content-Type: text/plain; charset=utf-8\r\n", "caf\xc3")
        << QStringList{QStringLiteral("caf\uFFFD")};
    // The page arrived but cannot be unpacked, which counts as no connection: the raw bytes are
    // not written in its place. The next row shows that an error status, whose body is normally
    // written, makes no difference to this.
    QTest::newRow("body not in its declared Content-Encoding")
        << http("200 OK", "Content-Encoding: gzip\r\n", "plain, not gzip") << QStringList{"No connection to camera"};
    QTest::newRow("error page not in its declared Content-Encoding")
        << http("500 Internal Server Error", "Content-Encoding: gzip\r\n", "plain, not gzip")
        << QStringList{"No connection to camera"};
    QTest::newRow("malformed response") << QByteArray("garbage\r\n\r\n") << QStringList{"No connection to camera"};
    // The empty response tells the test to start no server, so the connection is refused.
    QTest::newRow("nothing listening") << QByteArray() << QStringList{"No connection to camera"};
}

void TestMainWindow::probe_writes_the_page()
{
    QFETCH(QByteArray, response);
    QFETCH(QStringList, expected);
    // Declared out here so that the server outlives the block that creates it and is still
    // answering during the wait below.
    std::unique_ptr<PageServer> server;
    if (!response.isEmpty()) {
        server = std::make_unique<PageServer>([response](const QByteArray& request) -> QByteArray {
            if (response != "redirect")
                return response;
            // The first request is for "/" and gets a 302 that names /final; the request that
            // follows has the path "/final" and gets the page. Without this distinction the
            // redirect would lead back to itself.
            if (request_path(request) == "/")
                return http("302 Found", "Location: /final\r\n", "");
            return http("200 OK", "", "final page");
        });
        QVERIFY(server->listening());
    }
    tool->ip_input->setText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(button("open_camera_webpage"), Qt::LeftButton);
    // Compared without waiting: the browser is asked during the press itself, whatever becomes of
    // the probe. The rows where no page arrives expect it just the same.
    QCOMPARE(browsed, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:8081/"))});
    // QTRY_COMPARE keeps events running while it waits, and both the probe and the server in this
    // thread need that.
    QTRY_COMPARE(console->lines(), expected);
    QVERIFY(console->errors().isEmpty());
}

// The charsets of pages from cameras' embedded web servers, each named as
// such a page may name it, decoded alike on Linux and Windows. A page
// labelled ISO-8859-1 or US-ASCII is read as browsers read it: as
// windows-1252, whose 0x80 to 0x9F are letters and signs, not controls.
void TestMainWindow::page_text_decodes_the_declared_charset_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    // Turns the plain literals into the exact types of the columns, since a table row accepts no
    // others. The bodies end at their first zero byte, so none can contain one.
    const auto row = [](const char* name, const char* label, const char* body, const QString& text) {
        QTest::newRow(name) << QByteArray(label) << QByteArray(body) << text;
    };
    row("windows-1252 (the fault's page)", "windows-1252", "<p>Pr\xfc\x66ung 5\x80</p>",
        QStringLiteral("<p>Prüfung 5€</p>"));
    row("ISO-8859-1 read as windows-1252", "ISO-8859-1", "\x84Gr\xfc\xdf\x65\x93 \x96 5 \x80",
        QStringLiteral("„Grüße“ – 5 €"));
    row("US-ASCII read as windows-1252", "us-ascii", "Preis: 5 \x80", QStringLiteral("Preis: 5 €"));
    // 0xBD and 0xA4 are "½" and "¤" in windows-1252 but "œ" and "€" here, so this label must not
    // be read like ISO-8859-1.
    row("ISO-8859-15", "iso-8859-15", "C\xbdur: 5 \xa4", QStringLiteral("Cœur: 5 €"));
    row("windows-1250", "windows-1250", "P\xf8\xedli\x9a \x9elu\x9dou\xe8k\xfd k\xf9\xf2 \x96 \x84\xa3\xf3\x64\x9f\x93",
        QStringLiteral("Příliš žluťoučký kůň – „Łódź“"));
    // Much the same words as in the windows-1250 row, with other bytes for some letters: "š" is
    // 0xB9 here and 0x9A there, "ť" 0xBB here and 0x9D there. Mixing up the two would spoil one of
    // the rows.
    row("ISO-8859-2", "latin2", "P\xf8\xedli\xb9 \xbelu\xbbou\xe8k\xfd k\xf9\xf2, \xa3\xf3\x64\xbc",
        QStringLiteral("Příliš žluťoučký kůň, Łódź"));
    row("ISO-8859-3", "ISO-8859-3", "\xa1\x61\xf5\x61r Qim, \xf5urnata", QStringLiteral("Ħaġar Qim, ġurnata"));
    row("ISO-8859-4", "ISO-8859-4", "\xabirts, \xd1ina, \xde\x64\x65ns", QStringLiteral("Ģirts, Ņina, Ūdens"));
    row("windows-1257", "windows-1257", "\xc0\xfeuolas, \xf0\x61ltinis \x96 \x84\xeb\xeb\x93",
        QStringLiteral("Ąžuolas, šaltinis – „ėė“"));
    row("ISO-8859-13", "ISO-8859-13", "\xc0\xfeuolas, \xf0\x61ltinis, \xccirts",
        QStringLiteral("Ąžuolas, šaltinis, Ģirts"));
    row("windows-1251", "windows-1251", "\xca\xe0\xec\xe5\xf0\xe0 \xb9\x35 \x96 \xab\xe3\xee\xf2\xee\xe2\xe0\xbb",
        QStringLiteral("Камера №5 – «готова»"));
    // The sign "№" is 0xF0 here and 0xB9 in windows-1251, and the letters lie elsewhere too, so
    // the two Cyrillic sets cannot stand in for each other.
    row("ISO-8859-5", "ISO-8859-5", "\xba\xd0\xdc\xd5\xe0\xd0 \xf0\x35 \xd3\xde\xe2\xde\xd2\xd0",
        QStringLiteral("Камера №5 готова"));
    row("KOI8-R", "KOI8-R", "\xeb\xc1\xcd\xc5\xd2\xc1 \xc7\xcf\xd4\xcf\xd7\xc1", QStringLiteral("Камера готова"));
    row("KOI8-U", "koi8-u", "\xbd\xc1\xce\xcf\xcb, \xa7\xd6\xc1, \xeb\xc1\xcd\xc5\xd2\xc1",
        QStringLiteral("Ґанок, їжа, Камера"));
    row("windows-1253", "windows-1253", "\xca\xdc\xec\xe5\xf1\xe1 \xdd\xf4\xef\xe9\xec\xe7",
        QStringLiteral("Κάμερα έτοιμη"));
    row("ISO-8859-7", "ISO-8859-7", "\xca\xdc\xec\xe5\xf1\xe1 \xdd\xf4\xef\xe9\xec\xe7", QStringLiteral("Κάμερα έτοιμη"));
    row("windows-1254", "windows-1254", "Kamera haz\xfdr: \xd0\xdc\xde\xdd\xd6\xc7 \xf0\xfc\xfe\xfd\xf6\xe7",
        QStringLiteral("Kamera hazır: ĞÜŞİÖÇ ğüşıöç"));
    // The byte 0x96 decides: it is a dash in windows-1254 and a control character in ISO-8859-9
    // proper.
    row("ISO-8859-9 read as windows-1254", "ISO-8859-9", "Kamera haz\xfdr \x96 \xd0\xde\xdd",
        QStringLiteral("Kamera hazır – ĞŞİ"));
    row("windows-1255", "windows-1255", "\xee\xf6\xec\xee\xe4 \xee\xe5\xeb\xf0\xe4", QStringLiteral("מצלמה מוכנה"));
    row("windows-1256", "windows-1256", "\xc7\xe1\xdf\xc7\xe3\xed\xd1\xc7 \xcc\xc7\xe5\xd2\xc9",
        QStringLiteral("الكاميرا جاهزة"));
    row("ISO-8859-6", "ISO-8859-6", "\xc7\xe4\xe3\xc7\xe5\xea\xd1\xc7 \xcc\xc7\xe7\xd2\xc9",
        QStringLiteral("الكاميرا جاهزة"));
    row("windows-1258", "windows-1258", "M\xe1y \xf0o: \xf5, \xfd, \xd0", QStringLiteral("Máy đo: ơ, ư, Đ"));
    row("windows-874", "TIS-620", "\xa1\xc5\xe9\xcd\xa7\xbe\xc3\xe9\xcd\xc1", QStringLiteral("กล้องพร้อม"));
    // The second byte of a character may be an ASCII one: 0x83 followed by "J" is a single
    // katakana letter. The last three bytes are half-width letters of one byte each.
    row("Shift_JIS", "Shift_JIS", "\x83J\x83\x81\x83\x89\x90\xdd\x92\xe8 \xb6\xd2\xd7", QStringLiteral("カメラ設定 ｶﾒﾗ"));
    // 0x87 followed by "@" is the circled one, from the additions that windows-31j makes to the
    // basic Shift_JIS set.
    row("Shift_JIS as windows-31j", "windows-31j", "\x83J\x83\x81\x83\x89\x90\xdd\x92\xe8\x87@",
        QStringLiteral("カメラ設定①"));
    row("EUC-JP", "EUC-JP", "\xa5\xab\xa5\xe1\xa5\xe9\xc0\xdf\xc4\xea \x8e\xb6\x8e\xd2\x8e\xd7",
        QStringLiteral("カメラ設定 ｶﾒﾗ"));
    // The 0x80 at the end stands alone and is the euro sign, though higher values open a character
    // of two bytes.
    row("GBK", "GBK", "\xc9\xe3\xcf\xf1\xbb\xfa\xc9\xe8\xd6\xc3 \x80", QStringLiteral("摄像机设置 €"));
    row("GB2312 read as GBK", "gb2312", "\xc9\xe3\xcf\xf1\xbb\xfa\xc9\xe8\xd6\xc3", QStringLiteral("摄像机设置"));
    // The last four bytes form one character beyond the 16-bit range, which a GBK decoder could
    // not give.
    row("gb18030", "GB18030", "\xc9\xe3\xcf\xf1\xbb\xfa\xc9\xe8\xd6\xc3 \x94\x39\xfc\x36", QStringLiteral("摄像机设置 😀"));
    row("Big5", "Big5", "\xc4\xe1\xbcv\xbe\xf7\xb3]\xa9w", QStringLiteral("攝影機設定"));
    // In EUC-KR proper both bytes of a Hangul character are 0xA1 or higher. The last one, 0x8C
    // 0x63, exists only in the wider windows-949.
    row("EUC-KR read as windows-949", "euc-kr", "\xc4\xab\xb8\xde\xb6\xf3 \xbc\xb3\xc1\xa4 \x8c\x63",
        QStringLiteral("카메라 설정 똠"));
    // 0x81 opens a character of two bytes, but a blank cannot be the second. One U+FFFD takes the
    // place of the 0x81, and the blank has to survive.
    row("a byte Shift_JIS does not define", "x-sjis", "ok \x81 end", QStringLiteral("ok \uFFFD end"));
    row("a byte windows-1253 does not define", "cp1253", "\xca\xd2", QStringLiteral("Κ\uFFFD"));
    row("label in capitals, blanks around it", " KOI8-R ", "\xeb\xc1\xcd\xc5\xd2\xc1", QStringLiteral("Камера"));
}

void TestMainWindow::page_text_decodes_the_declared_charset()
{
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    // A row is skipped only when neither the system's code page nor Qt's own decoder is available.
    // If either one is, a wrong result is a failure.
    if (label == "GB18030" && !platform::decode_code_page(54936, {}) && !QStringDecoder("gb18030").isValid())
        QSKIP("this system decodes no GB18030: wine 8 lacks Windows' code page 54936");
    // Calls the decoding directly with a Content-Type value such as "text/html; charset=GBK". With
    // no window, server or console in between, a failure here points to the charset handling
    // alone.
    QCOMPARE(page_text("text/html; charset=" + label, body), text);
}

void TestMainWindow::probe_with_silent_server_gives_up()
{
    PageServer server([](const QByteArray&) { return QByteArray(); });
    QVERIFY(server.listening());
    // Short enough for the wait at the end to see the probe give up, and long enough for the
    // typing to fall within it.
    tool->probe_timeout_ms = 300;
    tool->ip_input->setText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(button("open_camera_webpage"), Qt::LeftButton);
    // The window keeps answering while the probe waits.
    QTest::keyClicks(tool->port_input, QStringLiteral("0"));
    // The port was 22, and the 0 typed behind it makes 220 while the probe is still unanswered. A
    // press that blocked until the timeout would delay this.
    QCOMPARE(tool->port(), QStringLiteral("220"));
    QTRY_COMPARE(console->lines(), QStringList{"No connection to camera"});
}

// Each probe asks as a fresh client would: a cookie that the camera set in
// answer to one probe does not go with the next.
void TestMainWindow::probe_sends_no_cookie_of_an_earlier_probe()
{
    PageServer server([](const QByteArray&) { return http("200 OK", "Set-Cookie: session=abc123; Path=/\r\n", "page"); });
    QVERIFY(server.listening());
    tool->ip_input->setText(QStringLiteral("127.0.0.1"));
    for (int press = 1; press <= 2; ++press) {
        QTest::mouseClick(button("open_camera_webpage"), Qt::LeftButton);
        // The second press has to wait for the first page: only then has the cookie arrived, and
        // only then could the second request carry it.
        QTRY_COMPARE(console->lines().size(), press);
    }
    QCOMPARE(server.requests.size(), 2);
    // Header names ignore case, so the request is lowered first. The line end in front of the name
    // limits the match to a header that begins with it.
    for (const QByteArray& request : std::as_const(server.requests))
        QVERIFY2(!request.toLower().contains("\r\ncookie:"), request.constData());
}

// Presses that follow each other before the camera answers each get their
// page written, whole, as a line of its own.
void TestMainWindow::probes_in_quick_succession_each_write_their_page()
{
    // Answers nothing until three requests are waiting, then all at once.
    QList<QPointer<QTcpSocket>> waiting;
    // Declared after `waiting`, so it is destroyed first: the handlers refer to that list and must
    // not outlive it.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), contract::TUNNEL_PORT));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                socket->readAll();
                waiting << socket;
                // This makes the probes overlap. If one waited for the previous one to finish, the
                // third request would not come, nobody would be answered and the wait below would
                // fail.
                if (waiting.size() < 3)
                    return;
                int page = 0;
                for (QTcpSocket* each : std::as_const(waiting)) {
                    // Pages are numbered by the order in which the requests arrived. The line end
                    // inside each body shows that a page is written in one piece, without another
                    // page's text between its two lines.
                    each->write(http("200 OK", "", "page " + QByteArray::number(++page) + "\nsecond line"));
                    each->disconnectFromHost();
                }
            });
        }
    });
    tool->ip_input->setText(QStringLiteral("127.0.0.1"));
    for (int press = 0; press < 3; ++press)
        QTest::mouseClick(button("open_camera_webpage"), Qt::LeftButton);
    QTRY_COMPARE(console->lines().size(), 3);
    QStringList lines = console->lines();
    // Three connections may be served and answered in another order than the presses, so the order
    // is removed before comparing.
    lines.sort();
    QCOMPARE(lines, (QStringList{"page 1\nsecond line", "page 2\nsecond line", "page 3\nsecond line"}));
    QCOMPARE(browsed.size(), 3);
}

// Closing the main window ends every check dialog with it; a run busy in a
// dialog then starts no further step, however close the two come.
void TestMainWindow::no_step_starts_after_the_main_window_closes()
{
    // The close and the start of the second step race each other, so one round that goes well
    // proves little. Each round has a new dialog and a new main window.
    for (int round = 0; round < 20; ++round) {
        // Counted on the thread of the run and read here, hence atomic. Each action returns true,
        // so the first step passes and nothing but the close can hold back the second.
        std::atomic<int> calls[2] = {0, 0};
        auto dialog = open_dialog<Test>(QStringLiteral("Busy"),
                                        std::vector<Step>{{QStringLiteral("One"), [&calls] { return ++calls[0] > 0; }},
                                                          {QStringLiteral("Two"), [&calls] { return ++calls[1] > 0; }}});
        QWidget* main_window = tool->root.get();
        // Closes the window at the narrowest point, as the first step is reported passed and the
        // second is next to start.
        dialog->on_change = [main_window](const QString& change) {
            if (change.startsWith(QLatin1String("indicator 0: Passed")))
                main_window->close();
        };
        dialog->dispatch_start();
        QCOMPARE(QApplication::exec(), 0);  // returns once the main window has closed
        QVERIFY(!dialog->root || !dialog->root->isVisible());
        // The run must be over before the counts are read, or a second step that started late
        // would go unnoticed. The actions also refer to `calls`, which ends with this round.
        QVERIFY(QTest::qWaitFor([&dialog] { return dialog.use_count() == 1; }));  // the run has ended
        QCOMPARE(calls[0].load(), 1);
        QCOMPARE(calls[1].load(), 0);

        dialog.reset();
        // Gives the next round, and after the last one cleanup(), a tool with an open window.
        tool = std::make_unique<TunnelTool>();
    }
}

void TestMainWindow::unusable_resource_file_ends_construction_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("made_into");  // "missing", "not an icon" or "a folder"
    // One row per line.
    // clang-format off
    QTest::newRow("icon") << "resources/icon.ico" << "missing";
    QTest::newRow("logo") << "resources/logo.png" << "missing";
    QTest::newRow("unreadable icon") << "resources/icon.ico" << "not an icon";
    // A path that exists but cannot be read as a file is an error, while a version that is absent
    // only gives "v?".
    QTest::newRow("version is a folder") << "resources/version" << "a folder";
    // clang-format on
}

void TestMainWindow::unusable_resource_file_ends_construction()
{
    QFETCH(QString, file);
    QFETCH(QString, made_into);
    tool.reset();
    // Removed in every case: for "missing" that is all, and for the other two it clears the path
    // for the text or the folder put there instead.
    work->remove(file);
    if (made_into == QLatin1String("not an icon"))
        work->write(file, "not an icon");
    else if (made_into == QLatin1String("a folder"))
        QDir().mkpath(work->path(file));
    // Counted after the old tool is gone, so the comparison sees only what the failed construction
    // leaves behind.
    const int windows_before = QApplication::topLevelWidgets().size();
    // When a constructor throws, the object's own destructor does not run; only members already
    // built are destroyed. The window count afterwards shows that this is enough to remove the
    // half-built window.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, TunnelTool());
    QCOMPARE(QApplication::topLevelWidgets().size(), windows_before);  // nothing left on screen
}

// Fonts are the resources whose absence is tolerated along with the version. Only the appearance
// of the window is checked, as the fonts that replace them depend on the system.
void TestMainWindow::missing_fonts_still_build_the_window()
{
    tool.reset();
    work->remove(QStringLiteral("resources/Roboto-Regular.ttf"));
    work->remove(QStringLiteral("resources/RobotoSlab-VariableFont_wght.ttf"));
    tool = std::make_unique<TunnelTool>();
    QVERIFY(QTest::qWaitForWindowExposed(tool->root.get()));
}

// Creates the QApplication before the test object and runs its slots. The .moc file has to be
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"

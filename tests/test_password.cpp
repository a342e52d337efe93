// The password window and how a saved password reaches the tunnel checks.
#include "dialogs.h"
#include "fixture.h"
#include "main.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

#include <memory>

// Drives the password window through its widgets and checks what each way of leaving it does to
// tool->password, and which password later tunnel dialogs receive. A test gets its window from
// open_password_window(), edits or presses something, then compares tool->password, which starts
// as "first secret" read from the resource file. The working directory, console capture and tool
// are built afresh by init() and taken down by cleanup() around each test, so a saved password
// does not carry over.
class TestPassword : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void opens_masked_with_the_current_password();
    void widgets_keep_the_given_spacing();
    void save_hands_over_the_text_unchanged_data();
    void save_hands_over_the_text_unchanged();
    void cancel_and_frame_close_change_nothing_data();
    void cancel_and_frame_close_change_nothing();
    void no_key_saves_or_cancels();
    void last_save_wins_across_windows();
    void open_tunnel_dialogs_keep_their_password();
    void failed_setup_leaves_main_window_working();

private:
    // Chooses "Password" on the menu bar and returns the window it opened.
    PasswordMenu* open_password_window()
    {
        // The count tells a new window from an older one: when setup fails nothing is added, and
        // back() would hand out a window from an earlier call, or be undefined on an empty list.
        // The returned pointer is only borrowed from password_menus.
        const auto count = tool->password_menus.size();
        auto* menubar = tool->root->findChild<QMenuBar*>();
        menubar->actions().first()->trigger();
        if (tool->password_menus.size() == count)
            return nullptr;
        return tool->password_menus.back().get();
    }

    // Declared in the order init() builds them, so implicit destruction also ends the tool first
    // and the working directory last.
    std::unique_ptr<WorkDir> work;
    std::unique_ptr<ConsoleCapture> console;
    std::unique_ptr<TunnelTool> tool;
};

// Qt Test calls this before each test function and, in data-driven ones, before each row.
void TestPassword::init()
{
    work = std::make_unique<WorkDir>();
    // Both files must be in place before the tool is built. The version shows up in the window
    // title as "v3.0", and the password is expected back without its line end.
    work->write(QStringLiteral("resources/version"), "3.0\n");
    work->write(QStringLiteral("resources/default_password"), "first secret\n");
    // Started before the tool so that output from the tool's construction is captured as well.
    console = std::make_unique<ConsoleCapture>();
    tool = std::make_unique<TunnelTool>();
    // A valid address lets the open tunnel button get as far as creating a dialog; text such as
    // "bad" in this field ends in an error instead.
    tool->ip_input->setText(QStringLiteral("127.0.0.1"));
}

void TestPassword::cleanup()
{
    // The tool goes first, while the console is still captured, so that output from its
    // destruction is searched too. The search is for the word "secret": a sample password is
    // covered only if it contains that word.
    tool.reset();
    // The password never reaches the console, whatever a test did.
    QVERIFY(!console->all().contains(QStringLiteral("secret")));
    console.reset();
    work.reset();
}

void TestPassword::opens_masked_with_the_current_password()
{
    PasswordMenu* menu = open_password_window();
    QVERIFY(menu);
    // Sizes and positions are read further down, and they are settled only once the window has
    // been shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(menu->root));
    QCOMPARE(menu->root->windowTitle(), QStringLiteral("Quorvel Camera Tunnel Tool v3.0 - Password"));
    QCOMPARE(menu->password_entry->text(), QStringLiteral("first secret"));
    QCOMPARE(menu->password_entry->echoMode(), QLineEdit::Password);
    // One mask character for each real one, here 12. The missing "s" then shows that these are not
    // the password's own letters.
    QCOMPARE(menu->password_entry->displayText().size(), QStringLiteral("first secret").size());
    QVERIFY(!menu->password_entry->displayText().contains(QLatin1Char('s')));
    QCOMPARE(menu->password_entry->font().pixelSize(), 16);
    QCOMPARE(menu->password_entry->accessibleName(), QStringLiteral("Password"));
    // Equal minimum and maximum mean that the user cannot resize the window.
    QVERIFY(menu->root->minimumSize() == menu->root->maximumSize());
    QVERIFY(!menu->root->findChild<QWidget*>(QStringLiteral("accent")));  // no heading block
    // "Cancel" at the bottom left, "Save" at the bottom right.
    QVERIFY(menu->cancel_button->geometry().right() < menu->save_button->geometry().left());
    // QRect::right() is the last column inside the rectangle, hence the extra 1. In a window 300
    // wide, a 5 px margin puts it at 294, with columns 295 to 299 free.
    QCOMPARE(menu->save_button->geometry().right(), menu->root->width() - 1 - 5);
    QCOMPARE(menu->cancel_button->geometry().left(), 5);
}

// The layout table's spacings, measured between the laid-out widgets: the
// label right against the entry, 5 px and 5 px between them, 10 px above
// and 2 px below their row, the entry 20 px from the right edge; the
// buttons 5 px from the edges and 5 px under the row above (plus its 2);
// the label's text and colour, the fonts.
void TestPassword::widgets_keep_the_given_spacing()
{
    PasswordMenu* menu = open_password_window();
    QVERIFY(QTest::qWaitForWindowExposed(menu->root));
    QWidget* root = menu->root;
    auto* label = root->findChild<QLabel*>(QStringLiteral("password_label"));
    const QRect text = label->geometry();
    const QRect entry = menu->password_entry->geometry();
    const QRect save = menu->save_button->geometry();
    const QRect cancel = menu->cancel_button->geometry();

    QCOMPARE(label->text(), QStringLiteral("Password"));
    // QFont reports the family that was asked for, not the one the system matched. pixelSize()
    // would be -1 had the size been set in points.
    QCOMPARE(label->font().family(), QStringLiteral("Roboto"));
    QCOMPARE(label->font().pixelSize(), 16);
    QCOMPARE(label->palette().color(QPalette::WindowText), look::TEXT);
    QCOMPARE(label->palette().color(QPalette::Window), look::BACKGROUND);
    QCOMPARE(root->palette().color(QPalette::Window), look::BACKGROUND);
    QCOMPARE(menu->save_button->font().pixelSize(), 16);

    // Label and entry may differ in height, so the row runs from the higher top to the lower
    // bottom. The 1 turns the inclusive bottom() into the first line below: bottom 39 gives 40,
    // and buttons at 47 are then 7 px away.
    const int row_top = std::min(text.top(), entry.top());
    const int row_bottom = std::max(text.bottom(), entry.bottom()) + 1;
    QCOMPARE(row_top, 10);
    QCOMPARE(entry.left() - (text.right() + 1), 5 + 5);
    QVERIFY(text.left() >= 20);
    QCOMPARE(root->width() - (entry.right() + 1), 20);
    // center() rounds to whole pixels, so two centred widgets of different height can be 1 apart.
    QVERIFY(std::abs(text.center().y() - entry.center().y()) <= 1);  // centred in their row

    QCOMPARE(cancel.top() - row_bottom, 2 + 5);
    QCOMPARE(save.top(), cancel.top());
    QCOMPARE(cancel.left(), 5);
    QCOMPARE(root->width() - (save.right() + 1), 5);
    QCOMPARE(root->height() - (cancel.bottom() + 1), 5);
}

void TestPassword::save_hands_over_the_text_unchanged_data()
{
    QTest::addColumn<QString>("typed");  // replaces the entry's text; null keeps it
    QTest::addColumn<QString>("saved");
    QTest::newRow("save without typing") << QString() << QStringLiteral("first secret");
    // An empty literal is not null, so the entry does get cleared. The null QString expected here
    // still matches, since QString compares null and empty as equal.
    QTest::newRow("cleared") << QStringLiteral("") << QString();
    // Outer blanks are stripped from a password read from the resource file, but not from one
    // saved in the window.
    QTest::newRow("blanks kept") << QStringLiteral("  spaced secret  ") << QStringLiteral("  spaced secret  ");
    QTest::newRow("quotes and backslashes") << QStringLiteral("a\"b\\c secret") << QStringLiteral("a\"b\\c secret");
}

void TestPassword::save_hands_over_the_text_unchanged()
{
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    PasswordMenu* menu = open_password_window();
    if (!typed.isNull()) {
        // The entry opens already filled, so the old text is removed first; typing alone would add
        // to it.
        menu->password_entry->selectAll();
        QTest::keyClick(menu->password_entry, Qt::Key_Delete);
        QTest::keyClicks(menu->password_entry, typed);
    }
    // QPointer turns null by itself when the widget is deleted; a plain pointer would keep the old
    // address and show nothing.
    QPointer<QWidget> window = menu->root;
    QTest::mouseClick(menu->save_button, Qt::LeftButton);
    // The click is handled before mouseClick() returns, so the password can be compared at once.
    // The window may be freed later, which is why the next check keeps running the event loop
    // until it is.
    QCOMPARE(tool->password, saved);
    QTRY_VERIFY(!window);  // closed and freed

    // The next tunnel check receives exactly that text.
    QTest::mouseClick(tool->root->findChild<QPushButton*>(QStringLiteral("open_tunnel_button")), Qt::LeftButton);
    QVERIFY(tool->security_tester);
    QCOMPARE(tool->security_tester->password, saved);
    tool->security_tester->destroy();
}

void TestPassword::cancel_and_frame_close_change_nothing_data()
{
    QTest::addColumn<bool>("by_frame");
    QTest::newRow("Cancel") << false;
    QTest::newRow("close control") << true;
}

void TestPassword::cancel_and_frame_close_change_nothing()
{
    QFETCH(bool, by_frame);
    PasswordMenu* menu = open_password_window();
    // The entry must differ from the stored password, or a close that wrongly saved would put back
    // "first secret" and go unnoticed.
    QTest::keyClicks(menu->password_entry, QStringLiteral("changed"));
    QPointer<QWidget> window = menu->root;
    if (by_frame)
        menu->root->close();
    else
        QTest::mouseClick(menu->cancel_button, Qt::LeftButton);
    QTRY_VERIFY(!window);
    QCOMPARE(tool->password, QStringLiteral("first secret"));
}

void TestPassword::no_key_saves_or_cancels()
{
    PasswordMenu* menu = open_password_window();
    QTest::keyClicks(menu->password_entry, QStringLiteral("x"));
    QTest::keyClick(menu->password_entry, Qt::Key_Return);
    QTest::keyClick(menu->password_entry, Qt::Key_Escape);
    // Lets queued work finish first, so that a close or deletion posted by one of the keys would
    // show in the checks below.
    QVERIFY(carry_out_posted_events());
    QVERIFY(menu->root);
    QVERIFY(menu->root->isVisible());
    QCOMPARE(tool->password, QStringLiteral("first secret"));
}

void TestPassword::last_save_wins_across_windows()
{
    PasswordMenu* older = open_password_window();
    tool->save_config(QStringLiteral("between"));
    PasswordMenu* newer = open_password_window();
    // A window takes the password once, when it opens; saves made afterwards do not change its
    // entry.
    QCOMPARE(older->password_entry->text(), QStringLiteral("first secret"));
    QCOMPARE(newer->password_entry->text(), QStringLiteral("between"));

    newer->password_entry->setText(QStringLiteral("newer"));
    QTest::mouseClick(newer->save_button, Qt::LeftButton);
    QCOMPARE(tool->password, QStringLiteral("newer"));
    // Saving writes the entry's text even if nobody edited it, so the older window's stale "first
    // secret" replaces "newer".
    QTest::mouseClick(older->save_button, Qt::LeftButton);
    QCOMPARE(tool->password, QStringLiteral("first secret"));
    // A window saves once: a second press finds it closed.
    older->save();
    QCOMPARE(tool->password, QStringLiteral("first secret"));
}

void TestPassword::open_tunnel_dialogs_keep_their_password()
{
    auto* open_tunnel = tool->root->findChild<QPushButton*>(QStringLiteral("open_tunnel_button"));
    QTest::mouseClick(open_tunnel, Qt::LeftButton);
    // A shared pointer of its own keeps the first dialog alive when the second click replaces
    // tool->security_tester.
    std::shared_ptr<TunnelDialog> before = tool->security_tester;
    QCOMPARE(before->password, QStringLiteral("first secret"));

    PasswordMenu* menu = open_password_window();
    menu->password_entry->setText(QStringLiteral("second secret"));
    QTest::mouseClick(menu->save_button, Qt::LeftButton);

    QCOMPARE(before->password, QStringLiteral("first secret"));
    QTest::mouseClick(open_tunnel, Qt::LeftButton);
    // Two separate dialogs are needed here, or the old and new passwords would be read from one
    // object.
    QVERIFY(tool->security_tester != before);
    QCOMPARE(tool->security_tester->password, QStringLiteral("second secret"));
    // The first dialog can no longer be reached through the tool, so it is ended through the
    // pointer kept here.
    before->destroy();
    tool->security_tester->destroy();
}

void TestPassword::failed_setup_leaves_main_window_working()
{
    // The main window already exists, so the missing icon affects only the window opened next.
    work->remove(QStringLiteral("resources/icon.ico"));
    QVERIFY(!open_password_window());
    QCOMPARE(console->errors().size(), 1);
    QVERIFY(console->errors().first().contains(QStringLiteral("icon.ico")));
    // Only the main window; a menu bar may keep a popup menu of its own (it
    // does with the Windows style), and the hidden error line belongs to no
    // window.
    QWidgetList windows = QApplication::topLevelWidgets();
    windows.removeIf([](const QWidget* w) { return w->windowType() == Qt::Popup; });
    windows.removeOne(tool->error);
    // topLevelWidgets() lists hidden widgets too, so a half-built password window that was never
    // shown would also fail this.
    QCOMPARE(windows, QWidgetList{tool->root.get()});

    // The main window still answers.
    tool->ip_input->setText(QStringLiteral("bad"));
    QTest::mouseClick(tool->root->findChild<QPushButton*>(QStringLiteral("open_camera_webpage")), Qt::LeftButton);
    QVERIFY(tool->showing_error);
}

QTEST_MAIN(TestPassword)
#include "test_password.moc"

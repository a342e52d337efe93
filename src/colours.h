// The shared look of every window: palette, fonts, the standard window
// set-up, the heading block and the button style.
#pragma once

#include <QFont>
#include <QMargins>
#include <QObject>
#include <QString>

#include <functional>
#include <stdexcept>

class QEvent;
class QGridLayout;
class QLabel;
class QPushButton;
class QWidget;

inline constexpr char BACKGROUND[] = "#FFFFFF";
inline constexpr char ACCENT[] = "#FFE600";
inline constexpr char TEXT[] = "#4B374C";
inline constexpr char ERROR[] = "#EE3A60";
inline constexpr char SUCCESS[] = "#33AA00";
inline constexpr char GREY[] = "#808080";

// Font sizes are given in points and drawn at 2 pixels per point on every
// display.
inline constexpr double PIXELS_PER_POINT = 2.0;
QFont font(const QString& family, int points);

// Raised when a window cannot be set up (its icon is missing or unreadable).
struct WindowError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The main window ends the program when it closes; secondary windows (the
// password window, the check dialogs) are freed when they close.
enum class WindowKind { Root, Secondary };

// Gives `window` the standard set-up: fixed size, the icon
// "resources/icon.ico" of the working directory, `title` and the background.
// Throws WindowError, before changing anything else, when the icon cannot be
// read. Returns the window's grid.
QGridLayout* setup_window(QWidget* window, WindowKind kind, const QString& title);

// Outer spacing around a widget in its grid cell, in pixels, each side named
// where it is given: Spacing().top(3).bottom(5). A side not named has none.
class Spacing {
public:
    Spacing() = default;
    Spacing left(int pixels) const { return {pixels, top_, right_, bottom_}; }
    Spacing top(int pixels) const { return {left_, pixels, right_, bottom_}; }
    Spacing right(int pixels) const { return {left_, top_, pixels, bottom_}; }
    Spacing bottom(int pixels) const { return {left_, top_, right_, pixels}; }
    Spacing around(int pixels) const { return {pixels, pixels, pixels, pixels}; }
    QMargins margins() const { return {left_, top_, right_, bottom_}; }

private:
    // In the order of QMargins.
    Spacing(int left, int top, int right, int bottom) : left_(left), top_(top), right_(right), bottom_(bottom) {}
    int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};

// Places `widget` in `grid` with outer spacing around it. `alignment` 0
// centres it in its cell.
void place(QGridLayout* grid, QWidget* widget, int row, int column, Spacing spacing, Qt::Alignment alignment = {},
           int column_span = 1);

// A text label called `name` in `family` at `points`, `colour` on
// BACKGROUND.
QLabel* make_label(const QString& name, const QString& text, const QString& family, int points, const char* colour,
                   QWidget* parent);
// Sets the text colour of a label made by make_label.
void set_label_colour(QLabel* label, const char* colour);

// A push button called `name` in the tool's button style, `width`
// characters wide.
QPushButton* make_button(const QString& name, const QString& text, int width, QWidget* parent);

// Rows 0 and 1: the heading and the 200 x 5 accent bar under it, centred over
// `columns` columns, with `space_below` pixels under the bar.
void add_heading(QGridLayout* grid, const QString& heading, int columns, int space_below);

// Hands every event of the object it watches to `hook`, which tells whether
// it consumed the event. It lives as long as the watched object.
class EventHook : public QObject {
public:
    EventHook(QObject* watched, std::function<bool(QEvent*)> hook);
    bool eventFilter(QObject*, QEvent* event) override;

private:
    std::function<bool(QEvent*)> hook_;
};

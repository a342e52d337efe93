// The shared look of every window: palette, fonts, the standard window
// set-up, labels and the button style. Where widgets go is layout.h's.
#pragma once

#include <QFont>
#include <QString>

#include <stdexcept>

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

// A text label called `name` in `family` at `points`, `colour` on
// BACKGROUND.
QLabel* make_label(const QString& name, const QString& text, const QString& family, int points, const char* colour,
                   QWidget* parent);
// Sets the text colour of a label made by make_label.
void set_label_colour(QLabel* label, const char* colour);

// A push button called `name` in the tool's button style, `width`
// characters wide.
QPushButton* make_button(const QString& name, const QString& text, int width, QWidget* parent);

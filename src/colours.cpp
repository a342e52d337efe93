/*
 * Builds the widgets the windows share and gives each its font and colours through the widget's
 * own palette. A window goes through setup_window first, which returns the empty grid for the
 * caller to fill; labels and buttons take their fonts from font().
 */
#include "colours.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

QFont font(const QString& family, int points)
{
    QFont f(family);
    // Set in pixels, so the display's DPI has no say: 8 points give 16 pixels. A fraction is cut
    // off.
    f.setPixelSize(static_cast<int>(points * PIXELS_PER_POINT));
    return f;
}

QGridLayout* setup_window(QWidget* window, WindowKind kind, const QString& title)
{
    const QString icon_path = QStringLiteral("resources/icon.ico");
    // QIcon reads every image of the file now; a second reader runs only to
    // say why it found none.
    const QIcon icon(icon_path);
    if (icon.availableSizes().isEmpty()) {
        QImageReader icon_reader(icon_path);
        // The image is not wanted; errorString() has a reason to give only after a failed read.
        icon_reader.read();
        throw WindowError("cannot load the window icon " + icon_path.toStdString() + ": " +
                          icon_reader.errorString().toStdString());
    }

    const bool secondary = kind == WindowKind::Secondary;
    // Qt deletes a secondary window after its close, so it must be made with new and have no other
    // owner.
    window->setAttribute(Qt::WA_DeleteOnClose, secondary);
    window->setAttribute(Qt::WA_QuitOnClose, !secondary);
    auto* grid = new QGridLayout(window);
    grid->setSizeConstraint(QLayout::SetFixedSize);  // not resizable, sized to its widgets
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    window->setWindowIcon(icon);
    window->setWindowTitle(title);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(BACKGROUND));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    return grid;
}

QLabel* make_label(const QString& name, const QString& text, const QString& family, int points, const char* colour,
                   QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font(family, points));
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, QColor(BACKGROUND));
    label->setPalette(palette);
    set_label_colour(label, colour);
    return label;
}

void set_label_colour(QLabel* label, const char* colour)
{
    // Changes a copy of the label's current palette, so its background colour stays.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(colour));
    label->setPalette(palette);
}

QPushButton* make_button(const QString& name, const QString& text, int width, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFont(font(QStringLiteral("Roboto"), 8));
    button->setAutoDefault(false);
    // Width in characters of the button font, plus room for the frame.
    const QFontMetrics metrics(button->font());
    // Needs the font set above: at an average of 7 pixels, 20 characters give 7 * 20 + 12 = 152.
    button->setFixedWidth(metrics.averageCharWidth() * width + 12);
    return button;
}

#include "colours.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QWidgetItem>

QFont font(const QString& family, int points)
{
    QFont f(family);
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
        icon_reader.read();
        throw WindowError("cannot load the window icon " + icon_path.toStdString() + ": " +
                          icon_reader.errorString().toStdString());
    }

    const bool secondary = kind == WindowKind::Secondary;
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

namespace {
// A grid item that keeps outer spacing around its widget, like padding
// around a cell's content.
class SpacedItem : public QWidgetItem {
public:
    SpacedItem(QWidget* widget, const QMargins& margins) : QWidgetItem(widget), margins_(margins) {}
    QSize sizeHint() const override { return grow(QWidgetItem::sizeHint()); }
    QSize minimumSize() const override { return grow(QWidgetItem::minimumSize()); }
    QSize maximumSize() const override { return grow(QWidgetItem::maximumSize()); }
    void setGeometry(const QRect& rect) override
    {
        if (isEmpty())
            return;
        const QRect inner = rect.marginsRemoved(margins_);
        QSize size = inner.size().boundedTo(QWidgetItem::maximumSize());
        const QSize hint = QWidgetItem::sizeHint().expandedTo(QWidgetItem::minimumSize());
        if (alignment() & Qt::AlignHorizontal_Mask)
            size.setWidth(std::min(size.width(), hint.width()));
        if (alignment() & Qt::AlignVertical_Mask)
            size.setHeight(std::min(size.height(), hint.height()));
        widget()->setGeometry(QStyle::alignedRect(Qt::LeftToRight, alignment(), size, inner));
    }
    QRect geometry() const override { return QWidgetItem::geometry().marginsAdded(margins_); }

private:
    QSize grow(QSize size) const
    {
        return size.boundedTo(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) - margins_sum()) + margins_sum();
    }
    QSize margins_sum() const
    {
        return {margins_.left() + margins_.right(), margins_.top() + margins_.bottom()};
    }
    QMargins margins_;
};
}  // namespace

void place(QGridLayout* grid, QWidget* widget, int row, int column, Spacing spacing,
           Qt::Alignment alignment, int column_span)
{
    if (!alignment)
        alignment = Qt::AlignCenter;
    if (QWidget* owner = grid->parentWidget(); owner && widget->parentWidget() != owner)
        widget->setParent(owner);
    auto* item = new SpacedItem(widget, QMargins(spacing.left, spacing.top, spacing.right, spacing.bottom));
    item->setAlignment(alignment);
    grid->addItem(item, row, column, 1, column_span, alignment);
    widget->show();
}

QLabel* make_label(const QString& text, const QString& family, int points, const char* colour,
                   QWidget* parent)
{
    auto* label = new QLabel(text, parent);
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
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(colour));
    label->setPalette(palette);
}

QPushButton* make_button(const QString& text, int width, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(font(QStringLiteral("Roboto"), 8));
    button->setAutoDefault(false);
    // Width in characters of the button font, plus room for the frame.
    const QFontMetrics metrics(button->font());
    button->setFixedWidth(metrics.averageCharWidth() * width + 12);
    return button;
}

void add_heading(QGridLayout* grid, const QString& heading, int columns, int space_below)
{
    QWidget* window = grid->parentWidget();
    auto* title = make_label(heading, QStringLiteral("Roboto Slab"), 20, TEXT, window);
    title->setObjectName(QStringLiteral("heading"));
    place(grid, title, 0, 0, {20, 20, 10, 2}, {}, columns);

    auto* accent = new QWidget(window);
    accent->setObjectName(QStringLiteral("accent"));
    accent->setFixedSize(200, 5);
    accent->setFocusPolicy(Qt::NoFocus);
    accent->setAutoFillBackground(true);
    QPalette palette = accent->palette();
    palette.setColor(QPalette::Window, QColor(ACCENT));
    accent->setPalette(palette);
    place(grid, accent, 1, 0, {0, 0, 0, space_below}, {}, columns);
}

EventHook::EventHook(QObject* watched, std::function<bool(QEvent*)> hook) : QObject(watched), hook_(std::move(hook))
{
    watched->installEventFilter(this);
}

bool EventHook::eventFilter(QObject*, QEvent* event)
{
    return hook_(event);
}

/*
 * Puts widgets into a window's grid with spacing around them, and lets a function see a widget's
 * events first. place() wraps the widget in a SpacedItem, which reports sizes with the margins
 * added and takes them off again when the grid assigns it a cell. add_heading() builds its two
 * rows through place().
 */
#include "layout.h"

#include "colours.h"

#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QWidgetItem>

#include <algorithm>

namespace {
// A grid item that keeps outer spacing around its widget, like padding
// around a cell's content.
class SpacedItem : public QWidgetItem {
public:
    SpacedItem(QWidget* widget, const QMargins& margins) : QWidgetItem(widget), margins_(margins) {}
    QSize sizeHint() const override { return grow(QWidgetItem::sizeHint()); }
    QSize minimumSize() const override { return grow(QWidgetItem::minimumSize()); }
    QSize maximumSize() const override { return grow(QWidgetItem::maximumSize()); }
    // An aligned axis shrinks to the size hint, while an unaligned one fills the space. For
    // example, a 300 x 60 cell at 0,0 with margins 20, 10, 20, 2 leaves 260 x 48; a centred widget
    // with a 100 x 30 hint then lands at 100,19.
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
        // Capping before adding keeps the sum within QWIDGETSIZE_MAX, even for a widget with no
        // maximum of its own.
        return size.boundedTo(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) - margins_sum()) + margins_sum();
    }
    QSize margins_sum() const { return {margins_.left() + margins_.right(), margins_.top() + margins_.bottom()}; }
    QMargins margins_;
};
}  // namespace

void place(QGridLayout* grid, QWidget* widget, int row, int column, Spacing spacing, Qt::Alignment alignment,
           int column_span)
{
    if (!alignment)
        alignment = Qt::AlignCenter;
    // Unlike addWidget(), addItem() does not reparent the widget. A changed parent also hides it,
    // hence the show() at the end.
    if (QWidget* owner = grid->parentWidget(); owner && widget->parentWidget() != owner)
        widget->setParent(owner);
    auto* item = new SpacedItem(widget, spacing.margins());
    item->setAlignment(alignment);
    grid->addItem(item, row, column, 1, column_span, alignment);
    widget->show();
}

void add_heading(QGridLayout* grid, const QString& heading, int columns, int space_below)
{
    QWidget* window = grid->parentWidget();
    auto* title = make_label(QStringLiteral("heading"), heading, QStringLiteral("Roboto Slab"), 20, TEXT, window);
    place(grid, title, 0, 0, Spacing().left(20).right(20).top(10).bottom(2), {}, columns);

    auto* accent = new QWidget(window);
    accent->setObjectName(QStringLiteral("accent"));
    accent->setFixedSize(200, 5);
    accent->setFocusPolicy(Qt::NoFocus);
    // A plain child widget does not paint its palette's window colour unless told to fill its
    // background.
    accent->setAutoFillBackground(true);
    QPalette palette = accent->palette();
    palette.setColor(QPalette::Window, QColor(ACCENT));
    accent->setPalette(palette);
    place(grid, accent, 1, 0, Spacing().bottom(space_below), {}, columns);
}

EventHook::EventHook(QObject* watched, std::function<bool(QEvent*)> hook) : QObject(watched), hook_(std::move(hook))
{
    watched->installEventFilter(this);
}

// Runs before the watched object handles the event; returning true keeps the event from it.
bool EventHook::eventFilter(QObject*, QEvent* event)
{
    return hook_(event);
}

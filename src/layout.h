// Where widgets go in a window's grid: the spacing around each, the heading
// block over the rows, and a hook on a widget's events.
#pragma once

#include <QMargins>
#include <QObject>
#include <QString>

#include <functional>

class QEvent;
class QGridLayout;
class QWidget;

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

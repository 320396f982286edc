#pragma once

#include <QKeyEvent>

#include <functional>

class QWidget;

// The view operations of the maker's kit, on Qt widgets. Main thread.
namespace ZRViewKit {

// Hands every key press that reaches the widget (it or a child has the keyboard focus and did not
// take the key) to action; the key is consumed when action answers true. The handler lives as long
// as the widget.
void onKeyDown(QWidget* widget, std::function<bool(const QKeyEvent& event)> action);

// The widget at the leading or the trailing edge of the width its layout offers: a new container
// holding it with a stretch on the other side.
QWidget* leftAligned(QWidget* widget);
QWidget* rightAligned(QWidget* widget);

// Enables or disables the widget and everything in it; returns the widget.
QWidget* enabled(QWidget* widget, bool isEnabled);

} // namespace ZRViewKit

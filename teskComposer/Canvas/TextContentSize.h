#pragma once

#include <QSizeF>

class QTextEdit;

// The size a text view's text takes when laid out at the view's width: the size of its laid-out
// document. A missing view gives (0, 0) and traces "<view> has no layout manager and can not
// calculate its contentsize." (a debug message of the logging category "tk.canvas.text").
QSizeF textContentSize(const QTextEdit* view);

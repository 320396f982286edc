#pragma once

#include <QSizeF>

class QTextEdit;

// The size a text view's text takes when laid out at the view's width: the size of its laid-out
// document. A missing view prints "<view> has no layout manager and can not calculate its
// contentsize." to standard output and gives (0, 0).
QSizeF textContentSize(const QTextEdit* view);

/*
 * Readable output for Qt's geometry classes in GoogleTest messages: the overloads sit in the
 * global namespace beside those classes, so argument-dependent lookup finds them and GoogleTest
 * prints numbers instead of raw bytes.
 */
#pragma once

// Readable failure messages for Qt's geometry values.

#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <ostream>

inline void PrintTo(const QPointF& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }
inline void PrintTo(const QSizeF& s, std::ostream* os) { *os << s.width() << " x " << s.height(); }
inline void PrintTo(const QRectF& r, std::ostream* os)
{
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
inline void PrintTo(const QLineF& l, std::ostream* os)
{
    *os << "(" << l.x1() << ", " << l.y1() << ") - (" << l.x2() << ", " << l.y2() << ")";
}

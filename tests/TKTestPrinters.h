/*
 * Prints colours, values and strings as readable text when a gtest assertion fails; gtest finds
 * these PrintTo overloads by the argument's type.
 */
#pragma once

// Readable gtest output for the core's value types.

#include "TKColor.h"
#include "TKValue.h"

#include <ostream>

inline void PrintTo(const TKColor& c, std::ostream* os)
{
    *os << "TKColor(" << c.red << ", " << c.green << ", " << c.blue << ", " << c.alpha << ")";
}

inline void PrintTo(const TKValue& v, std::ostream* os)
{
    *os << v.debugDescription().toStdString();
}

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

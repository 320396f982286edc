#pragma once

#include "TKValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The two property-list forms that are read. The old text (OpenStep/NeXT) form is not read.
enum class TKPropertyListFormat {
    xml,
    binary,
};

// Property lists <-> TKValue.
//
// Reading (XML or binary, through libplist) gives:
//   dictionary -> TKDictionary in the file's key order (a repeated key keeps its first place and
//                 its last value), array -> TKArray, string -> QString (UTF-8), data -> QByteArray,
//   date       -> QDateTime in UTC, boolean -> bool, real -> double,
//   integer    -> int64; an unsigned integer above INT64_MAX is clamped to INT64_MAX,
//   UID        -> int64 (keyed-archive references; plain compositions hold none).
// libplist hands dates over in whole seconds and microseconds that must fit 32 bits around
// 2001-01-01, so dates before 1933 or after 2069 read as an invalid QDateTime.
//
// Nothing in the input can crash the reader: containers nested deeper than maxNestingDepth,
// binary files whose object references leave the file, form cycles or whose shared containers
// would expand to far more objects than the file holds are refused with an error, as is
// anything libplist cannot parse.
//
// Writing produces an XML property list (UTF-8, tab-indented, the standard prologue) or a binary
// one, either of which reads back to an equal value. Values that a property list cannot hold (none, colours, points,
// rectangles, structures, images, invalid or out-of-range dates) make the write fail with an error
// that names where the value is.
class TKPropertyList {
public:
    TKPropertyList() = delete;

    // Containers (dictionaries and arrays) inside one another, the outermost counting 1.
    static constexpr int maxNestingDepth = 1024;

    // The form the bytes claim: binary when they start with "bplist00", XML otherwise.
    static TKPropertyListFormat detectFormat(const QByteArray& data);
    // "XML" or "binary".
    static QString formatName(TKPropertyListFormat format);

    // The value of the property list in data, or none with a description of the problem in
    // errorDescription. format receives the form that was tried.
    static std::optional<TKValue> read(const QByteArray& data, QString* errorDescription = nullptr,
                                       TKPropertyListFormat* format = nullptr);

    // Whether a property list can hold the value (what the writers write without failing).
    static bool canHold(const TKValue& value);

    // The XML property list of value, or none with a description of the problem.
    static std::optional<QByteArray> writeXML(const TKValue& value, QString* errorDescription = nullptr);
    // The binary property list of value ("bplist00"), or none with a description of the problem.
    // It holds what writeXML() writes (made from that text, so the two forms never differ) and
    // costs that text on the way: meant for small values.
    static std::optional<QByteArray> writeBinary(const TKValue& value, QString* errorDescription = nullptr);
};

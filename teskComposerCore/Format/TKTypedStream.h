#pragma once

#include "TKValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Reader of typedstream archives: the non-keyed object archives of the classic archiver, as stored
// in the user information of imported Quartz Composer patches and in timeline colours.
// docs/typedstream.md describes the format as it is read here.
//
// Version 4 streams are read in both byte orders ("\x04\x0bstreamtyped" little-endian,
// "\x04\x0btypedstream" big-endian, then the system version), and only a fixed table of archived
// classes, each into one value kind:
//   NSString, NSMutableString          -> string (UTF-8)
//   NSNumber                            -> Boolean (a char 0 or 1), integer, float or double
//   NSDictionary, NSMutableDictionary   -> dictionary with string keys, in archive order (a
//                                          repeated key keeps its first place, its last value)
//   NSArray, NSMutableArray             -> array
//   NSData, NSMutableData               -> bytes
//   NSValue                             -> point or rect
//   NSColor (RGB and grey forms)        -> colour, its components taken as sRGB
// NSObject and NSValue may appear as superclasses. No class is ever looked up or made by name: an
// archive that names any other class fails as a whole, since an archived object's bytes carry no
// length and nothing after it could be read.
//
// Any bytes give a value or none with a reason, never a crash or unbounded work: every read is
// bounds-checked; input over maxInputSize is refused; objects nested deeper than maxNestingDepth
// fail; a count of elements, bytes or characters larger than the bytes left fails before
// anything is allocated; a back-reference must name an object already complete (no cycles, no
// forward references), or a C string where one belongs, and objects shared by back-references
// may not expand to far more values than the archive holds; strings must be valid UTF-8; a point, rect or colour with a non-finite
// component fails; a dictionary key that is not a string fails. Bytes after the root object are
// ignored.
class TKTypedStream {
public:
    TKTypedStream() = delete;

    static constexpr qsizetype maxInputSize = 16 * 1024 * 1024;
    // Objects inside one another, the root counting 1.
    static constexpr int maxNestingDepth = 64;

    // The root object of the archive in data, or none with a description of the problem in
    // errorDescription.
    static std::optional<TKValue> decode(const QByteArray& data, QString* errorDescription = nullptr);
};

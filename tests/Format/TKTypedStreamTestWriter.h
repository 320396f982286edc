#pragma once

#include "TKValue.h"

#include <QByteArray>
#include <QHash>

// Writes typedstream archives of the kinds TKTypedStream reads, laid out as the classic archiver
// lays them out, so that tests can make archives larger than one would assemble by hand.
//
// A C string takes the next number among classes and objects when it is first written; once
// more, it is a reference to that number. Strings become NSString, Booleans NSNumber "c", integers NSNumber "i" (or "q" beyond 32 bits),
// floats "f", doubles "d", dictionaries NSDictionary, arrays NSArray, bytes NSData, points and
// rects NSValue "{CGPoint=dd}" and "{CGRect={CGPoint=dd}{CGSize=dd}}", colours NSColor (the grey
// form where red, green and blue are equal). Any other kind is a test failure.
class TKTypedStreamTestWriter {
public:
    struct Options {
        // A string equal to one written before is written as a reference to that object.
        bool shareEqualStrings = false;
        // Dictionaries and arrays are written as their mutable classes.
        bool mutableClasses = false;
        // Multi-byte integers and reals in big-endian order, under the "typedstream" signature.
        bool bigEndian = false;
    };

    static QByteArray archive(const TKValue& root, Options options);
    static QByteArray archive(const TKValue& root) { return archive(root, Options()); }

private:
    explicit TKTypedStreamTestWriter(Options options) : m_options(options) {}

    void writeInteger(int64_t value);
    void writeReference(int number);
    void writeMultiByte(uint64_t bits, int size);
    void writeSharedString(const QByteArray& string);
    void writeCString(const QByteArray& string);
    void writeReal(char type, double value);
    void writeClass(std::initializer_list<std::pair<const char*, int>> chain);
    void writeObject(const TKValue& value);
    void writeNumber(const TKValue& value);

    Options m_options;
    QByteArray m_out;
    QHash<QByteArray, int> m_strings;
    QHash<QByteArray, int> m_classes;
    QHash<QString, int> m_stringObjects;
    QHash<QByteArray, int> m_cStrings;
    int m_nextShared = 0; // number of the next class, object or C string
};

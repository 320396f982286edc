#pragma once

#include "TKColor.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <concepts>
#include <typeinfo>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

class TKStructure;
class TKMetalImage;
class TKValue;
class TKDictionary;

using TKStructurePtr = std::shared_ptr<TKStructure>;
using TKMetalImagePtr = std::shared_ptr<TKMetalImage>;
using TKDictionaryPtr = std::shared_ptr<TKDictionary>;
using TKArray = std::vector<TKValue>;
using TKArrayPtr = std::shared_ptr<TKArray>;

// Any shared object with its exact type, for values that only the code that stored them reads
// (frame arguments holding the render context, pipeline states, completion handlers...).
struct TKOpaqueObject {
    std::shared_ptr<void> pointer;
    const std::type_info* type = nullptr;
};

// The untyped value that travels between ports, settings and files.
//
// Numbers keep the form they were made in (64-bit float, 32-bit float, 64-bit integer,
// boolean), and the kind tests answer as boxed numbers do: every number passes isNumber(); a
// number passes isInteger() when it holds a whole value, isBoolean() when it holds 0 or 1, and
// isDouble()/isFloat() when that float type holds its value exactly. Dictionaries and arrays are
// shared by reference.
class TKValue {
public:
    enum class Kind : uint8_t {
        None,
        Double,
        Float,
        Integer,
        Boolean,
        String,
        Bytes,
        Date,
        Dictionary,
        Array,
        Color,
        Point,
        Rect,
        Structure,
        Image,
        Object,
    };

    TKValue() = default;
    TKValue(std::nullptr_t) {}
    TKValue(double v) : m_value(v) {}
    TKValue(float v) : m_value(v) {}
    TKValue(bool v) : m_value(v) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char16_t>)
    TKValue(T v) : m_value(clampInteger(v)) {}
    TKValue(const QString& v) : m_value(v) {}
    TKValue(QString&& v) : m_value(std::move(v)) {}
    TKValue(const char* utf8) : m_value(QString::fromUtf8(utf8)) {}
    TKValue(const QByteArray& v) : m_value(v) {}
    TKValue(const QDateTime& v) : m_value(v) {}
    TKValue(TKDictionaryPtr v);
    TKValue(TKArrayPtr v);
    TKValue(const TKColor& v) : m_value(v) {}
    TKValue(const QPointF& v) : m_value(v) {}
    TKValue(const QRectF& v) : m_value(v) {}
    TKValue(TKStructurePtr v);
    TKValue(TKMetalImagePtr v);

    TKValue(const TKValue&) = default;
    TKValue(TKValue&&) = default;
    TKValue& operator=(const TKValue&) = default;
    TKValue& operator=(TKValue&&) = default;
    // Containers nested to any depth are released without recursion.
    ~TKValue()
    {
        const auto k = kind();
        if (k == Kind::Dictionary || k == Kind::Array || k == Kind::Structure)
            releaseContainers();
    }

    // An object of any class; object<T>() gives it back only as exactly T.
    template <typename T>
    static TKValue fromObject(std::shared_ptr<T> object)
    {
        TKValue value;
        if (object)
            value.m_value = TKOpaqueObject{std::static_pointer_cast<void>(std::const_pointer_cast<std::remove_const_t<T>>(object)), &typeid(T)};
        return value;
    }
    template <typename T>
    std::shared_ptr<T> object() const
    {
        const auto* o = std::get_if<TKOpaqueObject>(&m_value);
        if (!o || !o->type || *o->type != typeid(T))
            return nullptr;
        return std::static_pointer_cast<T>(o->pointer);
    }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }

    // Kind tests.
    bool isNone() const { return kind() == Kind::None; }
    bool isNumber() const;
    bool isInteger() const;
    bool isBoolean() const;
    bool isDouble() const;
    bool isFloat() const;
    bool isString() const { return kind() == Kind::String; }
    bool isBytes() const { return kind() == Kind::Bytes; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isColor() const { return kind() == Kind::Color; }
    bool isPoint() const { return kind() == Kind::Point; }
    bool isRect() const { return kind() == Kind::Rect; }
    bool isStructure() const { return kind() == Kind::Structure; }
    bool isImage() const { return kind() == Kind::Image; }
    bool isObject() const { return kind() == Kind::Object; }

    // Number readings (0 / false for values that are not numbers).
    double toDouble() const;
    float toFloat() const;
    // Truncated toward zero; NaN gives 0 and values beyond the 64-bit range saturate.
    int64_t toInt64() const;
    bool toBool() const;
    // The number object's standard text ("1", "2.5"); empty for non-numbers.
    QString numberText() const;

    // Typed access; a default value when the kind differs.
    QString toString() const;
    const QString& string() const;
    const QByteArray& bytes() const;
    QDateTime date() const;
    TKDictionaryPtr dictionary() const;
    TKArrayPtr array() const;
    TKColor color() const;
    QPointF point() const;
    QRectF rect() const;
    TKStructurePtr structure() const;
    TKMetalImagePtr image() const;

    // Deep equality: numbers by value across forms, strings, bytes, dates and colours by value,
    // dictionaries and arrays by content, structures, images and objects by identity.
    bool isEqual(const TKValue& other) const;
    friend bool operator==(const TKValue& a, const TKValue& b) { return a.isEqual(b); }

    // A copy whose dictionaries, arrays and structures are new (recursively); images and other
    // objects stay shared.
    TKValue deepCopy() const;

    // Short description for logs and tests.
    QString debugDescription() const;

private:
    // Releases the container this value alone holds, and the containers nested in it that
    // nothing else holds, one after another from a list.
    void releaseContainers() noexcept;

    template <std::integral T>
    static int64_t clampInteger(T v)
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
            return v > static_cast<T>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
        } else {
            return static_cast<int64_t>(v);
        }
    }

    std::variant<std::monostate, double, float, int64_t, bool, QString, QByteArray, QDateTime,
                 TKDictionaryPtr, TKArrayPtr, TKColor, QPointF, QRectF, TKStructurePtr, TKMetalImagePtr, TKOpaqueObject>
        m_value;
};

// A dictionary with text keys that keeps its insertion order. Shared by reference
// (TKDictionaryPtr); not locked: whoever shares one across threads guards it.
class TKDictionary {
public:
    using Entry = std::pair<QString, TKValue>;

    TKDictionary() = default;
    TKDictionary(std::initializer_list<Entry> entries);

    static TKDictionaryPtr make() { return std::make_shared<TKDictionary>(); }
    static TKDictionaryPtr make(std::initializer_list<Entry> entries) { return std::make_shared<TKDictionary>(entries); }

    qsizetype count() const { return static_cast<qsizetype>(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    bool contains(const QString& key) const { return indexOf(key) >= 0; }
    // The value under key, or none.
    TKValue value(const QString& key) const;
    const TKValue* find(const QString& key) const;
    TKValue* find(const QString& key);
    // Replaces an existing entry in place, or appends.
    void insert(const QString& key, TKValue value);
    // Appends without looking the key up: for callers copying keys already known to be unique
    // (a parsed map). A key that is present would be stored twice.
    void appendUnique(QString key, TKValue value);
    bool remove(const QString& key);
    void clear();
    // Room for count entries without growing.
    void reserve(qsizetype count) { m_entries.reserve(static_cast<size_t>(count)); }

    const std::vector<Entry>& entries() const { return m_entries; }
    QStringList keys() const;

    TKDictionaryPtr copy() const { return std::make_shared<TKDictionary>(*this); }
    TKDictionaryPtr deepCopy() const;

    bool isEqual(const TKDictionary& other) const;

private:
    friend class TKValue;

    qsizetype indexOf(const QString& key) const;
    void rebuildIndex();

    std::vector<Entry> m_entries;
    QHash<QString, qsizetype> m_index; // built once the dictionary grows past a few entries
};

TKArrayPtr TKMakeArray(std::initializer_list<TKValue> values = {});

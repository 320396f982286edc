/*
 * Implements a tagged value and an insertion-ordered dictionary that hold each other through
 * shared pointers. Reads go by the stored kind: number readings convert between the four number
 * forms, typed accessors return a default when the kind differs, and equality and deep copies
 * descend into nested containers. Destruction of container values is flattened into a loop, so
 * nesting depth costs list space instead of call stack. The dictionary keeps its entries in a
 * vector and adds a hash of key positions only when it is large enough. Each change to the entries
 * must therefore keep that hash in step.
 */
#include "TKValue.h"

#include "TKNumberText.h"
#include "TKStructure.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Up to 8 entries a dictionary is searched by scanning; the ninth entry makes rebuildIndex() fill
// the hash.
constexpr qsizetype kIndexThreshold = 8;

const QString& emptyString()
{
    // A static object lets string() return a reference even when the value holds no string.
    static const QString empty;
    return empty;
}

const QByteArray& emptyBytes()
{
    static const QByteArray empty;
    return empty;
}

bool isWhole(double v)
{
    // Infinity equals its own truncation, so the finite test is what keeps it out; NaN fails it
    // too.
    return std::isfinite(v) && std::trunc(v) == v;
}

// Whole and inside the signed 64-bit range.
bool fitsInt64(double v)
{
    // The bounds are -2^63 and 2^63. The upper one is exclusive because the largest int64_t is
    // 2^63 - 1, which a double can't hold: it would round up to 2^63.
    return isWhole(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0;
}

// A container on the way out.
using HeldContainer = std::variant<TKDictionaryPtr, TKArrayPtr, TKStructurePtr>;

// Moves the pointer into the list when it is the container's only holder (it is left empty).
template <typename Pointer>
void takeIfSoleHolder(Pointer& pointer, std::vector<HeldContainer>& taken)
{
    // A container with other holders stays where it is, and the value's destructor merely drops
    // one reference. After a move the value keeps its kind but holds a null pointer, which
    // releaseContainers() has to tolerate.
    if (pointer && pointer.use_count() == 1)
        taken.emplace_back(std::move(pointer));
}

} // namespace

// Runs from the destructor, with the pending list serving as an explicit stack. For [[[1]]] the
// outer array is listed first; when it is popped, its inner array moves to the list, and the outer
// one is destroyed holding only an emptied element. That element's destructor comes back here,
// finds a null pointer and returns, so the recursion stays shallow at any depth.
void TKValue::releaseContainers() noexcept
{
    // A dictionary of plain values (the common small record) goes with its own destructor.
    if (const auto* d = std::get_if<TKDictionaryPtr>(&m_value)) {
        // The pointer is null once its container was moved out, by the loop below or by an
        // ordinary move of the value.
        if (!*d || d->use_count() > 1)
            return;
        const auto& entries = (*d)->m_entries;
        // One level is enough to look at: without a nested container in the entries, destroying
        // them can't go deeper.
        if (std::none_of(entries.begin(), entries.end(), [](const TKDictionary::Entry& entry) {
                const Kind k = entry.second.kind();
                return k == Kind::Dictionary || k == Kind::Array || k == Kind::Structure;
            }))
            return;
    }
    std::vector<HeldContainer> pending;
    const auto takeFromValue = [&pending](TKValue& value) {
        if (auto* d = std::get_if<TKDictionaryPtr>(&value.m_value))
            takeIfSoleHolder(*d, pending);
        else if (auto* a = std::get_if<TKArrayPtr>(&value.m_value))
            takeIfSoleHolder(*a, pending);
        else if (auto* s = std::get_if<TKStructurePtr>(&value.m_value))
            takeIfSoleHolder(*s, pending);
    };
    takeFromValue(*this);
    // Each container gives up its nested containers before it goes, so its destructor meets
    // only values that need no further release.
    while (!pending.empty()) {
        // Moved out before the pop because takeFromValue may grow the list and relocate its
        // elements. The container is destroyed at the end of this pass, after its children were
        // taken.
        HeldContainer current = std::move(pending.back());
        pending.pop_back();
        if (auto* d = std::get_if<TKDictionaryPtr>(&current)) {
            for (TKDictionary::Entry& entry : (*d)->m_entries)
                takeFromValue(entry.second);
        } else if (auto* a = std::get_if<TKArrayPtr>(&current)) {
            for (TKValue& element : **a)
                takeFromValue(element);
        } else if (auto* s = std::get_if<TKStructurePtr>(&current)) {
            TKStructure& structure = **s;
            // The list gets its reference before the structure gives up its own. In the opposite
            // order the dictionary would be destroyed on the spot, with its nested contents still
            // inside.
            if (structure.structureDictionary().use_count() == 1) {
                pending.emplace_back(structure.structureDictionary());
                structure.setStructureDictionary(nullptr);
            }
            if (structure.structureArray().use_count() == 1) {
                pending.emplace_back(structure.structureArray());
                structure.setStructureArray(nullptr);
            }
        }
    }
}

// A null pointer leaves the value at None, so a value built as a dictionary has one to
// dereference, as isEqual() and debugDescription() do. The three pointer constructors that follow
// keep the same rule.
TKValue::TKValue(TKDictionaryPtr v)
{
    if (v)
        m_value = std::move(v);
}

TKValue::TKValue(TKArrayPtr v)
{
    if (v)
        m_value = std::move(v);
}

TKValue::TKValue(TKStructurePtr v)
{
    if (v)
        m_value = std::move(v);
}

TKValue::TKValue(TKMetalImagePtr v)
{
    if (v)
        m_value = std::move(v);
}

bool TKValue::isNumber() const
{
    switch (kind()) {
    case Kind::Double:
    case Kind::Float:
    case Kind::Integer:
    case Kind::Boolean:
        return true;
    default:
        return false;
    }
}

// Judges the value, not the storage: 3.0 and true pass, 2.5, NaN and 1e19 do not.
bool TKValue::isInteger() const
{
    switch (kind()) {
    case Kind::Integer:
    case Kind::Boolean:
        return true;
    case Kind::Double:
        return fitsInt64(std::get<double>(m_value));
    case Kind::Float:
        return fitsInt64(std::get<float>(m_value));
    default:
        return false;
    }
}

// 1 and 1.0 pass as well as true; -0.0 passes because it compares equal to 0.0.
bool TKValue::isBoolean() const
{
    switch (kind()) {
    case Kind::Boolean:
        return true;
    case Kind::Integer: {
        const int64_t v = std::get<int64_t>(m_value);
        return v == 0 || v == 1;
    }
    case Kind::Double: {
        const double v = std::get<double>(m_value);
        return v == 0.0 || v == 1.0;
    }
    case Kind::Float: {
        const float v = std::get<float>(m_value);
        return v == 0.0f || v == 1.0f;
    }
    default:
        return false;
    }
}

// Floats and booleans fit a double exactly, so only integers need a test.
bool TKValue::isDouble() const
{
    switch (kind()) {
    case Kind::Double:
    case Kind::Float:
    case Kind::Boolean:
        return true;
    case Kind::Integer: {
        const int64_t v = std::get<int64_t>(m_value);
        // A round trip shows whether the integer survives: 9007199254740993 (2^53 + 1) comes back
        // as 9007199254740992 and fails. The range test must come first, since the largest int64_t
        // rounds up to 2^63 and casting that back would be undefined.
        const double d = static_cast<double>(v);
        return d < 9223372036854775808.0 && static_cast<int64_t>(d) == v;
    }
    default:
        return false;
    }
}

bool TKValue::isFloat() const
{
    switch (kind()) {
    case Kind::Float:
    case Kind::Boolean:
        return true;
    case Kind::Double: {
        const double v = std::get<double>(m_value);
        // NaN never equals itself, so the round trip below would turn it down.
        if (std::isnan(v))
            return true;
        // 0.5 survives the narrowing; 0.1 comes back as a slightly different double and fails.
        return static_cast<double>(static_cast<float>(v)) == v;
    }
    case Kind::Integer: {
        const int64_t v = std::get<int64_t>(m_value);
        // The same round trip as in isDouble(), with a float's 24 bits of precision: 16777216
        // passes, 16777217 does not.
        const float f = static_cast<float>(v);
        return f < 9223372036854775808.0f && static_cast<int64_t>(f) == v;
    }
    default:
        return false;
    }
}

double TKValue::toDouble() const
{
    switch (kind()) {
    case Kind::Double: return std::get<double>(m_value);
    case Kind::Float: return std::get<float>(m_value);
    // Integers beyond 2^53 may be rounded here; isDouble() tells whether this one is exact.
    case Kind::Integer: return static_cast<double>(std::get<int64_t>(m_value));
    case Kind::Boolean: return std::get<bool>(m_value) ? 1.0 : 0.0;
    default: return 0.0;
    }
}

float TKValue::toFloat() const
{
    switch (kind()) {
    case Kind::Double: return static_cast<float>(std::get<double>(m_value));
    case Kind::Float: return std::get<float>(m_value);
    case Kind::Integer: return static_cast<float>(std::get<int64_t>(m_value));
    case Kind::Boolean: return std::get<bool>(m_value) ? 1.0f : 0.0f;
    default: return 0.0f;
    }
}

int64_t TKValue::toInt64() const
{
    switch (kind()) {
    // A plain cast would be undefined for NaN and for values outside the 64-bit range.
    case Kind::Double: return TKSaturatingInt64(std::get<double>(m_value));
    case Kind::Float: return TKSaturatingInt64(std::get<float>(m_value));
    case Kind::Integer: return std::get<int64_t>(m_value);
    case Kind::Boolean: return std::get<bool>(m_value) ? 1 : 0;
    default: return 0;
    }
}

// Tests against zero without truncating: 0.5 is true although toInt64() gives 0, and NaN is true
// because it differs from zero.
bool TKValue::toBool() const
{
    switch (kind()) {
    case Kind::Double: return std::get<double>(m_value) != 0.0;
    case Kind::Float: return std::get<float>(m_value) != 0.0f;
    case Kind::Integer: return std::get<int64_t>(m_value) != 0;
    case Kind::Boolean: return std::get<bool>(m_value);
    default: return false;
    }
}

QString TKValue::numberText() const
{
    switch (kind()) {
    case Kind::Double: return TKNumberText(std::get<double>(m_value));
    case Kind::Float: return TKNumberTextFloat(std::get<float>(m_value));
    case Kind::Integer: return TKNumberText(std::get<int64_t>(m_value));
    case Kind::Boolean: return std::get<bool>(m_value) ? QStringLiteral("1") : QStringLiteral("0");
    default: return QString();
    }
}

// Unlike string(), this also turns numbers into text: the integer 5 gives "5" here and an empty
// string there.
QString TKValue::toString() const
{
    if (isString())
        return std::get<QString>(m_value);
    if (isNumber())
        return numberText();
    return QString();
}

// The reference points into this value, or to the shared empty string, so it must not be kept
// beyond a change or the end of the value.
const QString& TKValue::string() const
{
    if (const auto* s = std::get_if<QString>(&m_value))
        return *s;
    return emptyString();
}

const QByteArray& TKValue::bytes() const
{
    if (const auto* b = std::get_if<QByteArray>(&m_value))
        return *b;
    return emptyBytes();
}

QDateTime TKValue::date() const
{
    if (const auto* d = std::get_if<QDateTime>(&m_value))
        return *d;
    return QDateTime();
}

// Hands out the shared dictionary itself: changes made through the pointer show in every value
// that holds it. Use deepCopy() for an independent one.
TKDictionaryPtr TKValue::dictionary() const
{
    if (const auto* d = std::get_if<TKDictionaryPtr>(&m_value))
        return *d;
    return nullptr;
}

TKArrayPtr TKValue::array() const
{
    if (const auto* a = std::get_if<TKArrayPtr>(&m_value))
        return *a;
    return nullptr;
}

TKColor TKValue::color() const
{
    if (const auto* c = std::get_if<TKColor>(&m_value))
        return *c;
    return TKColor();
}

QPointF TKValue::point() const
{
    if (const auto* p = std::get_if<QPointF>(&m_value))
        return *p;
    return QPointF();
}

QRectF TKValue::rect() const
{
    if (const auto* r = std::get_if<QRectF>(&m_value))
        return *r;
    return QRectF();
}

TKStructurePtr TKValue::structure() const
{
    if (const auto* s = std::get_if<TKStructurePtr>(&m_value))
        return *s;
    return nullptr;
}

TKMetalImagePtr TKValue::image() const
{
    if (const auto* i = std::get_if<TKMetalImagePtr>(&m_value))
        return *i;
    return nullptr;
}

bool TKValue::isEqual(const TKValue& other) const
{
    // Numbers come before the kind test so that true, 1 and 1.0 are equal. As integers
    // 9007199254740992 and 9007199254740993 differ, though both convert to the same double.
    if (isNumber() && other.isNumber()) {
        // Integers compare exactly; anything with a float part compares as doubles.
        if ((kind() == Kind::Integer || kind() == Kind::Boolean) &&
            (other.kind() == Kind::Integer || other.kind() == Kind::Boolean))
            return toInt64() == other.toInt64();
        // NaN is unequal to everything here, itself included.
        return toDouble() == other.toDouble();
    }
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    case Kind::None: return true;
    case Kind::String: return string() == other.string();
    case Kind::Bytes: return bytes() == other.bytes();
    case Kind::Date: return date() == other.date();
    case Kind::Color: return color() == other.color();
    // Qt compares the coordinates of points and rectangles approximately, not bit for bit.
    case Kind::Point: return point() == other.point();
    case Kind::Rect: return rect() == other.rect();
    case Kind::Structure: return structure() == other.structure();
    case Kind::Image: return image() == other.image();
    case Kind::Object: return std::get<TKOpaqueObject>(m_value).pointer == std::get<TKOpaqueObject>(other.m_value).pointer;
    case Kind::Dictionary: {
        const auto a = dictionary();
        const auto b = other.dictionary();
        // The same dictionary on both sides is equal without a look at its entries, even if one of
        // them is NaN.
        return a == b || a->isEqual(*b);
    }
    case Kind::Array: {
        const auto a = array();
        const auto b = other.array();
        if (a == b)
            return true;
        if (a->size() != b->size())
            return false;
        for (size_t i = 0; i < a->size(); ++i) {
            if (!(*a)[i].isEqual((*b)[i]))
                return false;
        }
        return true;
    }
    // Only the number kinds have no case above, and they were answered before the switch.
    default: return false;
    }
}

TKValue TKValue::deepCopy() const
{
    if (const auto d = dictionary())
        return TKValue(d->deepCopy());
    if (const TKStructurePtr original = structure()) {
        auto copy = std::make_shared<TKStructure>();
        copy->setIsDictionary(original->isDictionary());
        if (original->structureDictionary())
            copy->setStructureDictionary(original->structureDictionary()->deepCopy());
        // Wrapping the array in a value reuses the array branch below; array() then unwraps the
        // copy.
        if (original->structureArray())
            copy->setStructureArray(TKValue(original->structureArray()).deepCopy().array());
        return TKValue(copy);
    }
    if (const auto a = array()) {
        auto copy = std::make_shared<TKArray>();
        copy->reserve(a->size());
        for (const TKValue& v : *a)
            copy->push_back(v.deepCopy());
        return TKValue(copy);
    }
    // Strings and bytes are implicitly shared by Qt and detach on write, so a plain copy is
    // independent enough.
    return *this;
}

// Meant for reading, not parsing: keys and quotes inside strings are not escaped. A dictionary
// prints in insertion order, such as {a: 1, b: "x"}, and booleans as words, where numberText()
// gives 1 or 0.
QString TKValue::debugDescription() const
{
    switch (kind()) {
    case Kind::None: return QStringLiteral("none");
    case Kind::Double:
    case Kind::Float:
    case Kind::Integer: return numberText();
    case Kind::Boolean: return toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::String: return QLatin1Char('"') + string() + QLatin1Char('"');
    case Kind::Bytes: return QStringLiteral("<%1 bytes>").arg(bytes().size());
    case Kind::Date: return date().toString(Qt::ISODateWithMs);
    case Kind::Dictionary: {
        QStringList parts;
        for (const auto& [key, value] : dictionary()->entries())
            parts << key + QStringLiteral(": ") + value.debugDescription();
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Kind::Array: {
        QStringList parts;
        for (const auto& value : *array())
            parts << value.debugDescription();
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Kind::Color: {
        const TKColor c = color();
        return QStringLiteral("color(%1, %2, %3, %4)")
            .arg(TKNumberText(c.red), TKNumberText(c.green), TKNumberText(c.blue), TKNumberText(c.alpha));
    }
    case Kind::Point: return TKStringFromPoint(point());
    case Kind::Rect: {
        const QRectF r = rect();
        return QStringLiteral("{{%1, %2}, {%3, %4}}")
            .arg(TKNumberText(r.x()), TKNumberText(r.y()), TKNumberText(r.width()), TKNumberText(r.height()));
    }
    case Kind::Structure: return QStringLiteral("<structure>");
    case Kind::Image: return QStringLiteral("<image>");
    case Kind::Object: return QStringLiteral("<object>");
    }
    return QString();
}

TKDictionary::TKDictionary(std::initializer_list<Entry> entries)
{
    m_entries.reserve(entries.size());
    // Going through insert() settles repeated keys: a=1, b=2, a=3 gives a=3, b=2, the last value
    // in the first position.
    for (const Entry& e : entries)
        insert(e.first, e.second);
}

// An empty index means "scan the entries", not "no entries". Once filled, it must cover every key,
// because a key missing from it is reported as absent without a scan.
qsizetype TKDictionary::indexOf(const QString& key) const
{
    if (!m_index.isEmpty())
        return m_index.value(key, -1);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first == key)
            return static_cast<qsizetype>(i);
    }
    return -1;
}

void TKDictionary::rebuildIndex()
{
    m_index.clear();
    // A dictionary that shrinks to 8 entries is left with an empty index and goes back to
    // scanning.
    if (count() <= kIndexThreshold)
        return;
    m_index.reserve(count());
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_index.insert(m_entries[i].first, static_cast<qsizetype>(i));
}

TKValue TKDictionary::value(const QString& key) const
{
    const qsizetype i = indexOf(key);
    return i >= 0 ? m_entries[static_cast<size_t>(i)].second : TKValue();
}

const TKValue* TKDictionary::find(const QString& key) const
{
    const qsizetype i = indexOf(key);
    return i >= 0 ? &m_entries[static_cast<size_t>(i)].second : nullptr;
}

// The pointer leads into the entry vector, so adding or removing entries can invalidate it.
// Changing the value through it is fine, as the index records only keys and positions.
TKValue* TKDictionary::find(const QString& key)
{
    const qsizetype i = indexOf(key);
    return i >= 0 ? &m_entries[static_cast<size_t>(i)].second : nullptr;
}

void TKDictionary::insert(const QString& key, TKValue value)
{
    const qsizetype i = indexOf(key);
    if (i >= 0) {
        m_entries[static_cast<size_t>(i)].second = std::move(value);
        return;
    }
    m_entries.emplace_back(key, std::move(value));
    // A filled index takes just the new last position; crossing the threshold indexes all entries
    // at once.
    if (!m_index.isEmpty())
        m_index.insert(key, count() - 1);
    else if (count() > kIndexThreshold)
        rebuildIndex();
}

void TKDictionary::appendUnique(QString key, TKValue value)
{
    m_entries.emplace_back(std::move(key), std::move(value));
    // The key was moved into the entry, so it is read back from there.
    if (!m_index.isEmpty())
        m_index.insert(m_entries.back().first, count() - 1);
    else if (count() > kIndexThreshold)
        rebuildIndex();
}

bool TKDictionary::remove(const QString& key)
{
    const qsizetype i = indexOf(key);
    if (i < 0)
        return false;
    m_entries.erase(m_entries.begin() + i);
    // Erasing shifts all later entries down by one, which makes their recorded positions wrong.
    // Each removal thus costs time linear in the size.
    rebuildIndex();
    return true;
}

void TKDictionary::clear()
{
    m_entries.clear();
    // Positions left in the index would make lookups reach into the emptied vector.
    m_index.clear();
}

QStringList TKDictionary::keys() const
{
    QStringList result;
    result.reserve(count());
    for (const Entry& e : m_entries)
        result << e.first;
    return result;
}

TKDictionaryPtr TKDictionary::deepCopy() const
{
    auto copy = std::make_shared<TKDictionary>();
    copy->m_entries.reserve(m_entries.size());
    // Keys are already unique here, so the entries skip insert() and the index is built once at
    // the end.
    for (const Entry& e : m_entries)
        copy->m_entries.emplace_back(e.first, e.second.deepCopy());
    copy->rebuildIndex();
    return copy;
}

// Order doesn't count: {a: 1, b: 2} equals {b: 2, a: 1}. With equal counts and unique keys,
// finding each entry in the other dictionary is enough, and no reverse check is needed.
bool TKDictionary::isEqual(const TKDictionary& other) const
{
    if (count() != other.count())
        return false;
    for (const Entry& e : m_entries) {
        const TKValue* v = other.find(e.first);
        if (!v || !v->isEqual(e.second))
            return false;
    }
    return true;
}

// Without arguments this gives an empty array, not a null pointer. Containers among the values
// stay shared with the caller.
TKArrayPtr TKMakeArray(std::initializer_list<TKValue> values)
{
    return std::make_shared<TKArray>(values);
}

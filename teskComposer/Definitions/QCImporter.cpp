/*
 * Converts Quartz Composer compositions by wrapping the native reader's conversions and answering
 * its questions about class names, port keys and settings keys. The constructor fills the lookup
 * tables from the definition records; a conversion then consults them node by node, and a math or
 * image filter node may get a changed copy of its record on the way. Names that find no
 * translation collect in a set behind one lock. Compile results arrive later and on other threads,
 * through a shared link with its own lock, which lets them find out whether the importer still
 * lives and whether their conversion is still the latest.
 */
#include "Definitions/QCImporter.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Patches/Color/TKPatchColorToHSLA.h"
#include "Patches/Color/TKPatchColorToRGBA.h"
#include "Patches/Color/TKPatchHSLAToColor.h"
#include "Patches/Color/TKPatchRGBAToColor.h"
#include "Patches/Image/TKPatchColorControls.h"
#include "Patches/Image/TKPatchColorInvert.h"
#include "Patches/Image/TKPatchCrop.h"
#include "Patches/Image/TKPatchGausianBlur.h"
#include "Patches/Image/TKPatchLanczosScale.h"
#include "Patches/Numeric/TKExpressionParser.h"
#include "Patches/Numeric/TKPatchMathematicalExpression.h"
#include "Patches/Script/TKCompileFailureReport.h"
#include "Patches/Structure/TKPatchStructureIndexMember.h"
#include "Patches/Structure/TKPatchStructureKeyAtIndex.h"
#include "Patches/Structure/TKPatchStructureKeyMember.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKLog.h"
#include "TKPatchGeneric.h"
#include "TKTypedStream.h"

#include "ImageFilters/FilterRegistry.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>

using C = TKCompositionConstants;

// Between the importer and the compile reports of its conversions, which may end after it is gone.
struct QCImporter::CompileLink {
    // Guards the fields below. It is held while failures are added and the handler runs, so the
    // destructor cannot finish in the middle of that.
    std::mutex lock;
    QCImporter* importer = nullptr; // none once it is gone
    // Counts up by one per outermost conversion. A report whose number no longer matches belongs
    // to an earlier conversion, and its failures are dropped.
    uint64_t conversion = 0;        // the last conversion's number
    // The latest conversion's report; none until the first conversion starts.
    std::shared_ptr<TKCompileReport> report;
    std::function<void()> handler;
};


namespace {

const QString kIdentifierKey = QStringLiteral("identifier");
const QString kUnknown = QStringLiteral("unknown");
const QString kNumberOfOperationsKey = QStringLiteral("numberOfOperations");
const QString kCustomInputPortStatesKey = QStringLiteral("customInputPortStates");
const QString kIvarInputPortStatesKey = QStringLiteral("ivarInputPortStates");
const QString kExpressionKey = QStringLiteral("expression");
const QString kValueKey = QStringLiteral("value");
const QString kFilterIdentifierKey = QStringLiteral("CoreImageFilterIdentifier");

// Each operation nests its expression one level deeper: a node with more operations than the
// expression parser nests stays a placeholder.
constexpr int64_t kMaximumMathOperations = TKExpressionParser::kMaximumNesting;

const QString kCoreImageFilterIdentifier = QStringLiteral("teskComposer.patch.coreimagefilter");

// One Quartz Composer class that stands for several patch types, told apart by the "identifier"
// string in the node's record.
struct ComponentClass {
    QString name;                           // the Quartz Composer class
    QHash<QString, QString> byIdentifier;   // its "identifier" -> our patch type
};

// Built on the first call and then shared. A class listed here is answered from this table alone:
// translatePatchIdentifier does not go on to the node translations for it.
const std::vector<ComponentClass>& componentClasses()
{
    static const std::vector<ComponentClass> classes = {
        {QStringLiteral("QCColorFromComponents"),
         {{QStringLiteral("rgb"), TKPatchRGBAToColor::staticPatchClass().patchTypeIdentifier},
          {QStringLiteral("hsl"), TKPatchHSLAToColor::staticPatchClass().patchTypeIdentifier}}},
        {QStringLiteral("QCColorToComponents"),
         {{QStringLiteral("rgb"), TKPatchColorToRGBA::staticPatchClass().patchTypeIdentifier},
          {QStringLiteral("hsl"), TKPatchColorToHSLA::staticPatchClass().patchTypeIdentifier}}},
        {QStringLiteral("QCStructureMember"),
         {{QStringLiteral("index"), TKPatchStructureIndexMember::staticPatchClass().patchTypeIdentifier},
          {QStringLiteral("key"), TKPatchStructureKeyMember::staticPatchClass().patchTypeIdentifier},
          {QStringLiteral("keyAtIndex"), TKPatchStructureKeyAtIndex::staticPatchClass().patchTypeIdentifier}}},
        {QStringLiteral("QCImageFilter"),
         {{QStringLiteral("CIGaussianBlur"), TKPatchGausianBlur::staticPatchClass().patchTypeIdentifier},
          {QStringLiteral("CILanczosScaleTransform"), TKPatchLanczosScale::staticPatchClass().patchTypeIdentifier},
          {QStringLiteral("CICrop"), TKPatchCrop::staticPatchClass().patchTypeIdentifier},
          {QStringLiteral("CIColorControls"), TKPatchColorControls::staticPatchClass().patchTypeIdentifier},
          {QStringLiteral("CIColorInvert"), TKPatchColorInvert::staticPatchClass().patchTypeIdentifier}}},
    };
    return classes;
}

const QString kImageFilterClass = QStringLiteral("QCImageFilter");
const QString kMathClass = QStringLiteral("QCMath");

// Reads a stored number as an integer. A null pointer, a value that is no number, and an infinite
// or NaN float or double give none, so callers need no checks of their own before using a count or
// an operation number.
std::optional<int64_t> integerValue(const TKValue* value)
{
    if (!value || !value->isNumber())
        return std::nullopt;
    if ((value->isDouble() || value->isFloat()) && !std::isfinite(value->toDouble()))
        return std::nullopt;
    return value->toInt64();
}

} // namespace

// Indexed by operation number together with mathInfixes, entry by entry. rewriteMath checks the
// number against this list's size only, so both lists must keep the same length. Number 0 gives
// "(a + b)" and number 5 gives "pow(a, b)"; the closing parenthesis is added there for every
// operation.
const QStringList QCImporter::mathPrefixes = {
    QStringLiteral("("), QStringLiteral("("), QStringLiteral("("), QStringLiteral("("),
    QStringLiteral("("), QStringLiteral("pow("), QStringLiteral("min("), QStringLiteral("max("),
};
const QStringList QCImporter::mathInfixes = {
    QStringLiteral(" + "), QStringLiteral(" - "), QStringLiteral(" * "), QStringLiteral(" / "),
    QStringLiteral(" % "), QStringLiteral(", "), QStringLiteral(", "), QStringLiteral(", "),
};

const QHash<QString, QString>& QCImporter::portTranslation()
{
    static const QHash<QString, QString> table = {
        {C::QCCompositionPortTypeBoolean, C::TKPortTypeBoolean},
        {C::QCCompositionPortTypeIndex, C::TKPortTypeIndex},
        {C::QCCompositionPortTypeNumber, C::TKPortTypeNumber},
        {C::QCCompositionPortTypeString, C::TKPortTypeString},
        {C::QCCompositionPortTypeColor, C::TKPortTypeColor},
        {C::QCCompositionPortTypeImage, C::TKPortTypeImage},
        {C::QCCompositionPortTypeStructure, C::TKPortTypeStructure},
        {C::QCCompositionPortTypeVirtual, C::TKPortTypeGeneric},
    };
    return table;
}

// The function-local static is constructed once even when several threads ask first at the same
// time.
QCImporter& QCImporter::shared()
{
    static QCImporter importer;
    return importer;
}

// Fills the class name table and hands the records to setPatchDefinitions, which derives the port
// key tables. The filter name test set here asks the registry anew at each call, and
// setFilterNameTest can replace it.
QCImporter::QCImporter()
    : m_filterNameTest([](const QString& name) { return imf::FilterRegistry::shared()->knows(name); }),
      m_compileLink(std::make_shared<CompileLink>())
{
    m_compileLink->importer = this;
    // Has to come before registrationOrder() is read below, since the tables are built from that
    // list.
    TKComposerCore::shared(); // registers the patch classes
    QHash<QString, PatchDefinition> definitions;
    for (const QString& identifier : TKComposerCore::registrationOrder()) {
        std::optional<PatchDefinition> definition = PatchDefinitionRegistry::definitionFor(identifier);
        if (!definition || !definition->tkPatchClass)
            continue;
        // An empty class (the note's, the mesh loader's) names no Quartz Composer class.
        if (!definition->qcIdentifier.isEmpty())
            m_nodeTranslations.insert(definition->qcIdentifier, definition->tkPatchClass->patchTypeIdentifier);
        // Moves the record away, so whatever is read from it has to be read above this line.
        definitions.insert(identifier, std::move(*definition));
    }
    setPatchDefinitions(std::move(definitions));
}

// Replaces the records and rebuilds the split port translations from them, so the two stay in
// step. The class name table is separate and keeps its content; setNodeTranslations changes that
// one.
void QCImporter::setPatchDefinitions(QHash<QString, PatchDefinition> definitions)
{
    m_patchDefinitions = std::move(definitions);
    m_splitTranslations.clear();
    // Cuts each translation at "|" into its candidates, in their written order: "a|b" becomes a,
    // then b. translatePortKey tries them in that order.
    auto split = [](const QHash<QString, QString>& translations) {
        QHash<QString, QStringList> parts;
        parts.reserve(translations.size());
        for (auto it = translations.cbegin(); it != translations.cend(); ++it)
            parts.insert(it.key(), it.value().split(QLatin1Char('|')));
        return parts;
    };
    for (auto it = m_patchDefinitions.cbegin(); it != m_patchDefinitions.cend(); ++it) {
        // Longer endings first, so that of two that fit a key the longer one counts.
        std::vector<std::pair<QString, QString>> suffixes;
        for (auto row = it->qcInputPortSuffixTranslations.cbegin(); row != it->qcInputPortSuffixTranslations.cend(); ++row)
            suffixes.emplace_back(row.key(), row.value());
        // Endings of equal length are ordered by text, so the result does not depend on the hash's
        // iteration order.
        std::sort(suffixes.begin(), suffixes.end(), [](const auto& a, const auto& b) {
            return a.first.size() != b.first.size() ? a.first.size() > b.first.size() : a.first < b.first;
        });
        m_splitTranslations.insert(it.key(), {split(it->qcInputPortTranslations), split(it->qcOutputPortTranslations),
                                              std::move(suffixes)});
    }
}

QSet<QString> QCImporter::missingQCClasses() const
{
    std::lock_guard lock(m_missingLock);
    return m_missingQCClasses;
}

void QCImporter::setMissingQCClasses(QSet<QString> classes)
{
    std::lock_guard lock(m_missingLock);
    m_missingQCClasses = std::move(classes);
}

void QCImporter::noteMissingClass(const QString& name)
{
    std::lock_guard lock(m_missingLock);
    m_missingQCClasses.insert(name);
}

// ---- Conversions

QCImporter::~QCImporter()
{
    // Waits for a compile callback that is already handing over failures. One that comes later
    // finds no link, or a link whose importer is none, and does nothing. The lock is released
    // before the members go, so the mutex is still there to unlock.
    std::lock_guard lock(m_compileLink->lock);
    m_compileLink->importer = nullptr;
}

// Runs one conversion with a fresh report, returns its composition without waiting for the
// compiles, and leaves a callback that passes their failures on. convertDictionary, convert and
// convertUrl all go through here.
template <typename Conversion>
std::shared_ptr<TKComposition> QCImporter::withCompileReport(Conversion conversion)
{
    // An entry point reached from inside another one joins the outer conversion's report. Without
    // this it would take a new number, and the outer conversion's failures would be dropped as
    // outdated. The flag has no lock, which relies on one conversion running at a time.
    if (m_converting)
        return conversion();
    const auto report = std::make_shared<TKCompileReport>();
    uint64_t number = 0;
    {
        // Done before the conversion starts, so late failures of the previous one are shut out
        // from here on: a report numbered 1 that ends now finds 2 in the link.
        std::lock_guard lock(m_compileLink->lock);
        number = ++m_compileLink->conversion;
        m_compileLink->report = report;
    }
    std::shared_ptr<TKComposition> composition;
    {
        // The flag and the report's scope both end with this block, also when the conversion
        // throws.
        const QScopedValueRollback converting(m_converting, true);
        const TKCompileReport::Scope scope(report);
        composition = conversion();
    }
    // Weak, because the link holds the report: a callback with a strong reference would let link
    // and report keep each other alive.
    const std::weak_ptr<CompileLink> weakLink = m_compileLink;
    report->whenFinished([weakLink, number](const QStringList& failures) {
        const std::shared_ptr<CompileLink> link = weakLink.lock();
        if (!link || failures.isEmpty())
            return;
        // Under the lock: the importer, and whoever set the handler, outlive it.
        std::lock_guard lock(link->lock);
        // The destructor and a newer conversion both change these under the same lock, so the
        // answer holds until the handler has returned.
        if (!link->importer || link->conversion != number)
            return;
        for (const QString& failure : failures)
            link->importer->reportError(TKImportErrorType::otherError, failure);
        // Still under the link's lock, which is not recursive. A handler must therefore not call
        // compilesFinished, waitForCompiles or setCompileReportHandler on this importer, start a
        // conversion with it or destroy it on this thread; it can pass such work to another thread
        // without waiting for it.
        if (link->handler)
            link->handler();
    });
    return composition;
}

std::shared_ptr<TKComposition> QCImporter::convertDictionary(const TKDictionaryPtr& dictionary)
{
    return withCompileReport([&] { return TKNativeImporter::convertDictionary(dictionary); });
}

std::shared_ptr<TKComposition> QCImporter::convert(const TKDictionaryPtr& dictionary, const QUrl& fileUrl)
{
    return withCompileReport([&] { return TKNativeImporter::convert(dictionary, fileUrl); });
}

// True as well before the first conversion, when there is no report yet.
bool QCImporter::compilesFinished() const
{
    std::lock_guard lock(m_compileLink->lock);
    return !m_compileLink->report || m_compileLink->report->finished();
}

bool QCImporter::waitForCompiles(std::chrono::milliseconds timeout) const
{
    // The report is taken out under the lock but waited for without it. The compile callback needs
    // the same lock to deliver its failures, so holding it here would stall the compile thread for
    // the length of the wait.
    std::shared_ptr<TKCompileReport> report;
    {
        std::lock_guard lock(m_compileLink->lock);
        report = m_compileLink->report;
    }
    return !report || report->waitUntilFinished(timeout);
}

// Blocks while the present handler runs, so once this returns the old one is no longer running and
// will not be called again.
void QCImporter::setCompileReportHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_compileLink->lock);
    m_compileLink->handler = std::move(handler);
}

std::shared_ptr<TKComposition> QCImporter::convertUrl(const QUrl& url)
{
    const std::shared_ptr<TKComposition> composition =
        withCompileReport([&] { return TKNativeImporter::convertUrl(url); });
    if (composition) {
        // The name goes into a copy of the attributes, which then replaces them; a name the file
        // itself stored gives way to the file's. A composition without attributes gets a
        // dictionary with the name alone.
        const TKDictionaryPtr attributes = composition->attributes() ? composition->attributes()->copy() : TKDictionary::make();
        attributes->insert(C::TKCompositionAttributeCompositionNameKey, stripFileExtension(url.fileName()));
        composition->setAttributes(attributes);
    }
    return composition;
}

// Runs on the converting thread for problems in the file, and on a compile thread for failures
// that withCompileReport's callback passes on.
void QCImporter::reportError(TKImportErrorType error, const QString& message)
{
    TKNativeImporter::reportError(error, message);
    TKPrintLine(TKRawValue(error) + QStringLiteral(": ") + message);
}

// Recognises a refused math node by its state dictionary, which rewriteMath remembered and the
// placeholder keeps as its attributes. Other placeholders, and patches that are not placeholders,
// have their missing ports reported.
bool QCImporter::reportsMissingPorts(const TKPatch& patch)
{
    const auto* placeholder = dynamic_cast<const TKPatchGeneric*>(&patch);
    if (!placeholder)
        return true;
    const std::lock_guard lock(m_missingLock);
    return std::find(m_refusedMathStates.begin(), m_refusedMathStates.end(), placeholder->patchAttributes()) ==
           m_refusedMathStates.end();
}

// ---- Translations

std::optional<QString> QCImporter::translatePortIdentifier(const std::optional<QString>& identifier)
{
    // An absent identifier is looked up as "unknown".
    const auto found = portTranslation().constFind(identifier.value_or(kUnknown));
    if (found == portTranslation().cend())
        return std::nullopt;
    return *found;
}

// Tries three sources in turn: math nodes, which are rewritten into an expression; classes that
// need their "identifier" to decide; and the plain class name table. A name that none of them
// resolves is noted as missing and gives none. An absent name is handled as "unknown".
std::optional<QString> QCImporter::translatePatchIdentifier(const std::optional<QString>& identifier,
                                                            TKDictionaryPtr& patchAttributes)
{
    const QString name = identifier.value_or(kUnknown);
    if (name == kMathClass) {
        // A refused math node gets the placeholder type and is not noted as a missing class,
        // because its class is known and only its size is the trouble.
        if (!rewriteMath(patchAttributes))
            return TKPatchGeneric::staticPatchClass().patchTypeIdentifier;
        return TKPatchMathematicalExpression::staticPatchClass().patchTypeIdentifier;
    }
    for (const ComponentClass& componentClass : componentClasses()) {
        if (componentClass.name != name)
            continue;
        // May answer a type and still have noted the class as missing itself, for an image filter
        // the library does not know.
        std::optional<QString> translated = translateComponentClass(name, patchAttributes);
        if (!translated)
            noteMissingClass(name);
        return translated;
    }
    const auto found = m_nodeTranslations.constFind(name);
    if (found == m_nodeTranslations.cend()) {
        noteMissingClass(name);
        return std::nullopt;
    }
    return *found;
}

// The class of a node whose "identifier" says which of ours it stands for; none (with a line for
// an identifier that is a string but names nothing) otherwise. An image filter named by a string
// is always an Image Filter, its name put into its state; one the library does not know is also
// printed and counted as missing.
std::optional<QString> QCImporter::translateComponentClass(const QString& name, TKDictionaryPtr& patchAttributes)
{
    const TKValue* stored = patchAttributes ? patchAttributes->find(kIdentifierKey) : nullptr;
    // Nothing is printed here; the caller notes the class as missing.
    if (!stored || !stored->isString())
        return std::nullopt;
    // A copy of the text, since the record it comes from is exchanged further down.
    const QString value = stored->string();
    for (const ComponentClass& componentClass : componentClasses()) {
        if (componentClass.name != name)
            continue;
        if (const auto found = componentClass.byIdentifier.constFind(value); found != componentClass.byIdentifier.cend())
            return *found;
    }
    const bool imageFilter = name == kImageFilterClass;
    // With an empty test function every filter outside the table counts as unknown.
    const bool knownFilter = imageFilter && m_filterNameTest && m_filterNameTest(value);
    if (!knownFilter)
        TKPrintLine(QStringLiteral("Unknown identifier '") + value + QStringLiteral("' for ") + name + QStringLiteral(" class"));
    if (!imageFilter)
        return std::nullopt;
    // Any other filter becomes an Image Filter under its name; one the library lacks keeps its
    // stored state there.
    if (!knownFilter)
        noteMissingClass(name);
    const TKDictionaryPtr state = patchAttributes->value(C::TKCompositionPatchStateKey).dictionary();
    // The state is copied separately from the record around it, because both change and the
    // caller's dictionaries must not. A node without a state gets one that holds just the filter
    // name.
    const TKDictionaryPtr changed = state ? state->copy() : TKDictionary::make();
    changed->insert(kFilterIdentifierKey, value);
    patchAttributes = patchAttributes->copy();
    patchAttributes->insert(C::TKCompositionPatchStateKey, changed);
    return kCoreImageFilterIdentifier;
}

// A math node's chain of operations becomes one expression over "inputValue" and "operand_<i>",
// with the operands' stored states added to the node's own stored input values for their new
// ports. Counts below 1 give no operations, and an operation number outside 0 to 7 is left out
// with its operand. A count above kMaximumMathOperations is refused with a line: false, and the
// record stays as it is.
bool QCImporter::rewriteMath(TKDictionaryPtr& patchAttributes)
{
    // A node without a state, a readable count or port states is left unchanged and still answers
    // true, so it becomes an expression patch with whatever it had stored.
    const TKDictionaryPtr state = patchAttributes ? patchAttributes->value(C::TKCompositionPatchStateKey).dictionary() : nullptr;
    if (!state)
        return true;
    const std::optional<int64_t> count = integerValue(state->find(kNumberOfOperationsKey));
    const TKDictionaryPtr portStates = state->value(kCustomInputPortStatesKey).dictionary();
    if (!count || !portStates)
        return true;
    // A count equal to the limit is still converted.
    if (*count > kMaximumMathOperations) {
        const TKValue key = patchAttributes->value(C::TKCompositionPatchNodeKeyKey);
        reportError(TKImportErrorType::missingPatchType,
                    QStringLiteral("Math patch '%1' has %2 operations, more than the %3 an expression can nest; it is kept as "
                                   "a placeholder.")
                        .arg(key.isString() ? key.string() : kUnknown)
                        .arg(*count)
                        .arg(kMaximumMathOperations));
        const std::lock_guard lock(m_missingLock);
        // Remembered for reportsMissingPorts, so that the placeholder's ports do not add further
        // lines to the one reported above.
        m_refusedMathStates.push_back(state);
        return false;
    }

    // Grows outwards from the first input. With operation 0 and then 2 it becomes "(inputValue +
    // operand_1)" and then "((inputValue + operand_1) * operand_2)".
    QString expression = QStringLiteral("inputValue");
    const TKDictionaryPtr existing = state->value(kIvarInputPortStatesKey).dictionary();
    const TKDictionaryPtr inputStates = existing ? existing->copy() : TKDictionary::make();
    // A count of zero or less skips the loop and leaves the expression as plain "inputValue". The
    // upper limit was checked above, so a count from a damaged file cannot make the loop run long.
    const int64_t operations = std::max<int64_t>(*count, 0);
    for (int64_t i = 1; i <= operations; ++i) {
        const QString number = QString::number(i);
        const TKDictionaryPtr operation = portStates->value(QStringLiteral("operation_") + number).dictionary();
        const std::optional<int64_t> op = integerValue(operation ? operation->find(kValueKey) : nullptr);
        // The remaining operands keep their stored numbers. If the second of three operations is
        // invalid, the expression uses operand_1 and operand_3, which still match the keys the
        // file uses for those ports.
        if (!op || *op < 0 || *op >= mathPrefixes.size())
            continue;
        const QString operand = QStringLiteral("operand_") + number;
        // The parentheses around each step keep the chain's left-to-right order whatever the
        // operators' precedence: adding and then multiplying multiplies the sum.
        expression = mathPrefixes[*op] + expression + mathInfixes[*op] + operand + QLatin1Char(')');
        if (const TKDictionaryPtr operandState = portStates->value(operand).dictionary())
            inputStates->insert(operand, operandState);
    }
    const TKDictionaryPtr changed = state->copy();
    changed->insert(kExpressionKey, expression);
    changed->insert(kIvarInputPortStatesKey, inputStates);
    patchAttributes = patchAttributes->copy();
    patchAttributes->insert(C::TKCompositionPatchStateKey, changed);
    return true;
}

// Finds the patch's own key for a stored one: first the record's translations, then the key
// unchanged, and for inputs the translated endings last. Each candidate counts only if the patch
// has such a port at this moment, so ports that depend on a patch's settings must exist before
// their keys are asked for.
std::optional<QString> QCImporter::translatePortKey(const QString& key, const TKPatch& patch, bool input) const
{
    const TKPortMap& ports = input ? patch.inputPortsByKey() : patch.outputPortsByKey();
    const auto record = m_splitTranslations.constFind(patch.patchClass().patchTypeIdentifier);
    if (record != m_splitTranslations.cend()) {
        const QHash<QString, QStringList>& translations = input ? record->inputs : record->outputs;
        if (const auto parts = translations.constFind(key); parts != translations.cend()) {
            // The first candidate the patch has wins. If it has none of them, the search goes on
            // below.
            for (const QString& part : *parts) {
                if (ports.count(part))
                    return part;
            }
        }
    }
    if (ports.count(key))
        return key;
    if (input && record != m_splitTranslations.cend()) {
        for (const auto& [stored, own] : record->inputSuffixes) {
            // The ending must leave something in front of it; a key that consists of the ending
            // alone is not translated. With a row from "_Old" to "_new", "left_Old" becomes
            // "left_new".
            if (key.size() <= stored.size() || !key.endsWith(stored))
                continue;
            const QString translated = key.first(key.size() - stored.size()) + own;
            // An ending that leads to no existing port does not end the search; a shorter one may
            // still fit.
            if (ports.count(translated))
                return translated;
        }
    }
    return std::nullopt;
}

std::optional<QString> QCImporter::translateInputPortKey(const std::optional<QString>& key, const TKPatch* patch)
{
    // These two keys are answered ahead of the null check, so they translate without a patch and
    // whatever its record says. An absent key equals neither and falls through to none.
    if (key == QLatin1String("_enable"))
        return TKPatch::EnableInputPortKey;
    if (key == QLatin1String("_time"))
        return TKPatch::TimeInputPortKey;
    if (!key || !patch)
        return std::nullopt;
    return translatePortKey(*key, *patch, true);
}

std::optional<QString> QCImporter::translateOutputPortKey(const std::optional<QString>& key, const TKPatch* patch)
{
    if (!key || !patch)
        return std::nullopt;
    return translatePortKey(*key, *patch, false);
}

// Unlike the port keys, a settings key always gets an answer: the record's translation, else the
// key itself, or "unknown" when there is none. Nothing checks that the patch has such a setting.
QString QCImporter::translateIvarKey(const std::optional<QString>& key, const TKPatch* patch)
{
    if (!key)
        return kUnknown;
    if (patch) {
        const auto record = m_patchDefinitions.constFind(patch->patchClass().patchTypeIdentifier);
        if (record != m_patchDefinitions.cend()) {
            if (const auto found = record->qcIvarTranslations.constFind(*key); found != record->qcIvarTranslations.cend())
                return *found;
        }
    }
    return *key;
}

TKDictionaryPtr QCImporter::getUserInfoDictionary(const TKDictionaryPtr& dictionary)
{
    const TKValue* stored = dictionary ? dictionary->find(C::TKCompositionPatchUserInfoKey) : nullptr;
    if (stored && stored->isBytes()) {
        const std::optional<TKValue> decoded = TKTypedStream::decode(stored->bytes());
        // Decoded data whose top value is not a dictionary counts as no user information; the
        // caller gets an empty dictionary, not a null pointer.
        if (TKDictionaryPtr userInfo = decoded ? decoded->dictionary() : nullptr)
            return userInfo;
    }
    return TKDictionary::make();
}

QString QCImporter::stripFileExtension(const QString& name)
{
    // A name whose only dot comes first, such as ".qtz", becomes empty.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

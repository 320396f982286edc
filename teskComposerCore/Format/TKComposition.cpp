/*
 * Builds compositions from files, bytes or dictionaries, duplicates them and answers queries about
 * their published ports. The ways of reading meet in one step, which splits the top dictionary
 * into attributes and user info, sets up the root patch from its state record and then applies the
 * input parameters. Copying writes the tree to a record, reads it back and restores what the
 * record could not carry. One mutex guards the attribute, user info and root pointers, and their
 * setters notify after releasing it; the copy and the port queries hold the root's graph lock as
 * well.
 */
#include "TKComposition.h"

#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKLog.h"
#include "TKNativeImporter.h"
#include "TKNumberText.h"
#include "TKPatch.h"
#include "TKPatchGeneric.h"
#include "TKPatchRoot.h"
#include "TKPortProxy.h"
#include "TKPortUnknown.h"
#include "TKPropertyList.h"
#include "TKRecordWriter.h"

#include <QFile>
#include <QFileInfo>

#include <unordered_set>

using C = TKCompositionConstants;

namespace {

const QString kUserInfoKey = QStringLiteral("userInfo");
const QString kProtocolsKey = QStringLiteral("protocols");
const QString kImageFilterProtocol = QStringLiteral("image-filter");

// An empty list passes, which is harmless to the rewriting: it then has no entry to visit.
bool isListOfDictionaries(const TKArray& list)
{
    for (const TKValue& element : list) {
        if (!element.isDictionary())
            return false;
    }
    return true;
}

// Replaces the key legacyKey by currentKey in every entry of a list of published-port entries;
// lists with an element that is not a dictionary are left alone.
void rewritePublishedKeys(const TKDictionary& state, const QString& listKey, const QString& legacyKey, const QString& currentKey)
{
    const TKValue* list = state.find(listKey);
    const TKArrayPtr entries = list ? list->array() : nullptr;
    // The whole list is checked before the first change, so a mixed list is never half rewritten,
    // and each entry below is known to be a dictionary.
    if (!entries || !isListOfDictionaries(*entries))
        return;
    for (const TKValue& element : *entries) {
        const TKDictionaryPtr entry = element.dictionary();
        const TKValue* key = entry->find(C::TKCompositionPatchPublishedPortKeyKey);
        if (key && key->isString() && key->string() == legacyKey)
            entry->insert(C::TKCompositionPatchPublishedPortKeyKey, currentKey);
    }
}

// What the decoding cannot restore from the record: unknown ports that no connection brings back
// (with their identifiers; those a connection made get them here), and the values that have no
// file form. Sub-patches correspond by position.
void restorePorts(const TKPatch& original, TKPatch& duplicate, const std::unordered_set<const TKPort*>& unrecorded)
{
    // Walks one patch's inputs, then its outputs, then descends into the sub-patches. The
    // duplicate must already be decoded, since its ports are looked up by key.
    for (const TKPortDirection direction : {TKPortDirection::input, TKPortDirection::output}) {
        const bool input = direction == TKPortDirection::input;
        for (const TKPortPtr& port : input ? original.inputPorts() : original.outputPorts()) {
            // A proxy stands for a port of a sub-patch, and the descent below reaches that port
            // itself.
            if (dynamic_cast<const TKPortProxy*>(port.get()))
                continue;
            const bool unknown = dynamic_cast<const TKPortUnknown*>(port.get()) != nullptr;
            const TKPortMap& ports = input ? duplicate.inputPortsByKey() : duplicate.outputPortsByKey();
            const auto found = ports.find(port->key());
            // Only an unknown port is made anew here. A port of another kind that the decoded
            // patch lacks is left out.
            if (found == ports.end()) {
                if (!unknown)
                    continue;
                const auto made = TKPortUnknown::make(duplicate.weak_from_this(), port->key(), port->id(), direction);
                if (input)
                    duplicate.addInputPort(made);
                else
                    duplicate.addOutputPort(made);
                continue;
            }
            // A port that a connection brought back during decoding was made without the
            // original's identifier, so it is copied over.
            if (unknown)
                found->second->setId(port->id());
            // Only values the writer reported as left out are carried over; the others came
            // through the record. The deep copy keeps the two compositions from sharing a
            // container.
            if (unrecorded.count(port.get()))
                found->second->setValue(port->getValue().deepCopy());
        }
    }
    const std::vector<TKPatchPtr>& originals = original.subnodes();
    const std::vector<TKPatchPtr>& duplicates = duplicate.subnodes();
    // The identifier check guards the pairing by position. If A, B, C came back as A, C, the pair
    // A/A is restored, B/C is skipped because the identifiers differ, and the last C has no
    // partner.
    for (size_t i = 0; i < std::min(originals.size(), duplicates.size()); ++i) {
        if (originals[i]->id() == duplicates[i]->id())
            restorePorts(*originals[i], *duplicates[i], unrecorded);
    }
}

} // namespace

// ---- Type

QString TKComposition::rawValue(CompositionType type)
{
    return type == CompositionType::imageFilter ? QStringLiteral("imageFilter") : QStringLiteral("composition");
}

std::optional<TKComposition::CompositionType> TKComposition::compositionTypeFromRawValue(const QString& raw)
{
    if (raw == QLatin1String("composition"))
        return CompositionType::composition;
    if (raw == QLatin1String("imageFilter"))
        return CompositionType::imageFilter;
    return std::nullopt;
}

// ---- Making

TKComposition::TKComposition()
    : m_attributes(TKDictionary::make())
    , m_userInfo(TKDictionary::make())
    , m_rootPatch(std::make_shared<TKPatchRoot>())
{
}

TKComposition::~TKComposition() = default;

TKCompositionPtr TKComposition::make()
{
    return std::make_shared<TKComposition>();
}

TKCompositionPtr TKComposition::makeWithComposition(const TKComposition* composition)
{
    return composition ? composition->copy() : make();
}

TKCompositionPtr TKComposition::makeWithFile(const QString& path, TKCompositionImporterProtocol* importer)
{
    return makeWithUrl(QUrl::fromLocalFile(path), importer);
}

TKCompositionPtr TKComposition::makeWithUrl(const QUrl& url, TKCompositionImporterProtocol* importer)
{
    // Both steps that can fail print their own message where one is due, so a failure here just
    // gives the empty composition.
    const std::optional<QByteArray> bytes = readFile(url);
    if (!bytes)
        return make();
    const TKDictionaryPtr dictionary = decodeTopDictionary(*bytes);
    if (!dictionary)
        return make();
    // The records learn which file they come from.
    TKNativeImporter ownImporter;
    // The wrapper adds the file's address to whichever importer is in use. The private importer is
    // declared first so that it is destroyed after the wrapper built on it.
    TKCompositionFileImporter fileImporter(importer ? *importer : ownImporter, url);
    return makeWithDictionary(dictionary, &fileImporter);
}

TKCompositionPtr TKComposition::makeWithData(const QByteArray& data, TKCompositionImporterProtocol* importer)
{
    const TKDictionaryPtr dictionary = decodeTopDictionary(data);
    if (!dictionary)
        return make();
    return makeWithDictionary(dictionary, importer);
}

TKCompositionPtr TKComposition::makeWithDictionary(const TKDictionaryPtr& dictionary, TKCompositionImporterProtocol* importer)
{
    // Starting from the defaults means that a null dictionary still gives a usable composition.
    TKCompositionPtr composition = make();
    if (dictionary)
        composition->readTopDictionary(dictionary, importer);
    return composition;
}

std::optional<QByteArray> TKComposition::readFile(const QUrl& url)
{
    // Prints the reason and gives the empty result, so that each check below can report and leave
    // in one statement.
    auto fail = [&url](const QString& reason) -> std::optional<QByteArray> {
        TKPrintLine(QStringLiteral("Error reading composition file: ") + url.toString() + QStringLiteral(" Error: ") + reason);
        return std::nullopt;
    };
    if (!url.isLocalFile())
        return fail(QStringLiteral("Not a local file"));
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isDir())
        return fail(QStringLiteral("Is a directory"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    QByteArray bytes = file.readAll();
    // readAll has no failure result of its own: a broken read may return only some of the bytes.
    // Asking the file for its error keeps such a fragment from being decoded as if it were whole.
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    return bytes;
}

TKDictionaryPtr TKComposition::decodeTopDictionary(const QByteArray& data)
{
    QString error;
    // The starting value gives the message below a format to name even if the reader does not set
    // one.
    TKPropertyListFormat format = TKPropertyListFormat::xml;
    const std::optional<TKValue> value = TKPropertyList::read(data, &error, &format);
    if (!value) {
        TKPrintLine(QStringLiteral("Error reading composition data: ") + error + QStringLiteral(", format: ") +
                    TKPropertyList::formatName(format));
        return nullptr;
    }
    return value->dictionary();
}

void TKComposition::readTopDictionary(const TKDictionaryPtr& dictionary, TKCompositionImporterProtocol* importer)
{
    // Attributes: every entry but the four the reader consumes.
    auto attributes = TKDictionary::make();
    // The four left-out entries hold the root record, the framework version, the input parameters
    // and the port attributes; anything else, known or not, is kept as an attribute.
    for (const auto& [key, value] : dictionary->entries()) {
        if (key != C::TKCompositionRootPatchKey && key != C::TKCompositionFileFrameworkVersion &&
            key != C::TKCompositionInputParameters && key != C::TKCompositionPortAttributes)
            attributes->insert(key, value);
    }

    // User info: the "userInfo" dictionary, else the attributes less the editor's own entries.
    TKDictionaryPtr userInfo;
    // The stored dictionary also stays in the attributes, so a copy is taken: entries added to the
    // user info later do not appear there.
    if (const TKValue* stored = attributes->find(kUserInfoKey); stored && stored->isDictionary()) {
        userInfo = stored->dictionary()->copy();
    } else {
        // This branch also runs when "userInfo" exists but is not a dictionary. A text under that
        // key is then carried into the user info like any other entry.
        userInfo = TKDictionary::make();
        for (const auto& [key, value] : attributes->entries()) {
            if (key != C::TKCompositionAttributeIsTimeDependentKey && key != C::TKCompositionAttributeSourceKey &&
                key != C::TKDocumentSettingsKey && key != C::TKCompositionPatchParameterGroups &&
                key != QLatin1String("templatePath") && key != QLatin1String("editorViewerWindow"))
                userInfo->insert(key, value);
        }
    }
    // These two values replace whatever the file held under the same keys.
    attributes->insert(C::TKCompositionAttributeIsTimeDependentKey, true);
    attributes->insert(C::TKCompositionAttributeSourceKey, false);
    setAttributes(attributes);
    setUserInfo(userInfo);

    // The root that make() created is filled in place, so reading sends no rootPatch notification.
    const std::shared_ptr<TKPatch> root = rootPatch();
    const TKValue* rootRecord = dictionary->find(C::TKCompositionRootPatchKey);
    // A missing entry or one of the wrong type at any level makes the state null. The root then
    // stays empty, but the attributes are already set and the input parameters are still tried.
    const TKDictionaryPtr rootDictionary = rootRecord ? rootRecord->dictionary() : nullptr;
    const TKValue* stateValue = rootDictionary ? rootDictionary->find(C::TKCompositionPatchStateKey) : nullptr;
    const TKDictionaryPtr state = stateValue ? stateValue->dictionary() : nullptr;
    if (state) {
        // An image filter: the first protocol whose last dot-separated piece is "image-filter".
        const TKValue* protocolsValue = attributes->find(kProtocolsKey);
        const TKArrayPtr protocolList = protocolsValue ? protocolsValue->array() : nullptr;
        // A single element that is not a string rules out the whole list. An empty list passes and
        // leaves the type as it is.
        const bool allStrings = protocolList && std::all_of(protocolList->begin(), protocolList->end(),
                                                            [](const TKValue& v) { return v.isString(); });
        if (allStrings) {
            for (const TKValue& protocol : *protocolList) {
                // "a.b.image-filter" splits into three pieces and matches by the last;
                // "image-filter" alone matches too. Splitting gives at least one piece even for an
                // empty text, so constLast() has something to return.
                if (protocol.string().split(QLatin1Char('.')).constLast() != kImageFilterProtocol)
                    continue;
                // The keys must be rewritten before setUp reads the state, or the published image
                // ports would be set up under their legacy names.
                rewritePublishedKeys(*state, C::TKCompositionPatchPublishedInputPortsKey,
                                     C::TKCompositionInputImageLegacyKey, C::TKCompositionInputImageKey);
                rewritePublishedKeys(*state, C::TKCompositionPatchPublishedOutputPortsKey,
                                     C::TKCompositionOutputImageLegacyKey, C::TKCompositionOutputImageKey);
                setCompositionType(CompositionType::imageFilter);
                break;
            }
        }

        TKNativeImporter ownImporter;
        // The private importer lives only for this block, and the problems it collects go with it.
        root->setUp(state, importer ? *importer : ownImporter);
    }

    // Input parameters, applied to the root's inputs by key.
    const TKValue* parametersValue = dictionary->find(C::TKCompositionInputParameters);
    if (const TKDictionaryPtr parameters = parametersValue ? parametersValue->dictionary() : nullptr) {
        // A copy of the entries is walked, so the loop does not depend on the dictionary staying
        // unchanged while values are set. This has to follow setUp, which creates the inputs the
        // keys refer to.
        const std::vector<TKDictionary::Entry> entries = parameters->entries();
        for (const auto& [key, value] : entries)
            root->setValueForInputKey(value, key);
    }
}

// ---- Copying

TKCompositionPtr TKComposition::copy() const
{
    TKCompositionPtr duplicate = make();
    duplicate->setCompositionType(compositionType());
    duplicate->m_protocols = m_protocols;
    // Deep copies, because attributes() and userInfo() hand out the shared dictionaries
    // themselves.
    duplicate->setAttributes(attributes()->deepCopy());
    duplicate->setUserInfo(userInfo()->deepCopy());

    const std::shared_ptr<TKPatch> root = rootPatch();
    // Held until the return, so that the tree written, the ports remembered by address and the
    // ports restored from belong to one unchanged graph. The guard is declared after root and so
    // releases the lock before that reference is dropped.
    std::lock_guard graph(root->graphLock());
    // A root of the same class as this one's (a host may have put another in place).
    if (std::shared_ptr<TKPatch> sameClass = root->patchClass().create())
        duplicate->setRootPatch(std::move(sameClass));
    // The tree is written as a file would hold it and read back.
    std::unordered_set<const TKPort*> unrecorded;
    // The writer calls back for each port whose value it leaves out of the record. The kind of
    // omission is ignored, as restorePorts treats them alike.
    const TKRecordWriter writer([&unrecorded](const TKPort& port, TKRecordWriter::LeftOut) { unrecorded.insert(&port); });
    const TKDictionaryPtr record = writer.dictionaryRepresentation(*root);
    TKNativeImporter importer;
    // Only the state part of the root's record is read, the same part that readTopDictionary hands
    // to setUp.
    duplicate->rootPatch()->setUp(record->value(C::TKCompositionPatchStateKey).dictionary(), importer);
    // Comes last because it compares the original with the tree setUp has just built.
    restorePorts(*root, *duplicate->rootPatch(), unrecorded);
    return duplicate;
}

// ---- Properties

std::optional<QStringList> TKComposition::protocols() const
{
    return m_protocols;
}

TKDictionaryPtr TKComposition::attributes() const
{
    // The lock covers reading the pointer, not the contents: the caller gets the live dictionary,
    // and changing it in place sends no notification.
    std::lock_guard lock(m_propertiesLock);
    return m_attributes;
}

void TKComposition::setAttributes(TKDictionaryPtr attributes)
{
    {
        // The inner block ends the lock before observers are told. An observer that calls
        // attributes() from its handler would otherwise lock the same non-recursive mutex twice on
        // one thread.
        std::lock_guard lock(m_propertiesLock);
        m_attributes = attributes ? std::move(attributes) : TKDictionary::make();
    }
    m_changed.notify(TKCompositionProperty::attributes);
}

TKDictionaryPtr TKComposition::userInfo() const
{
    std::lock_guard lock(m_propertiesLock);
    return m_userInfo;
}

void TKComposition::setUserInfo(TKDictionaryPtr userInfo)
{
    {
        std::lock_guard lock(m_propertiesLock);
        // Null becomes an empty dictionary, which lets copy() use the result without a check.
        m_userInfo = userInfo ? std::move(userInfo) : TKDictionary::make();
    }
    m_changed.notify(TKCompositionProperty::userInfo);
}

std::shared_ptr<TKPatch> TKComposition::rootPatch() const
{
    std::lock_guard lock(m_propertiesLock);
    return m_rootPatch;
}

void TKComposition::setRootPatch(std::shared_ptr<TKPatch> rootPatch)
{
    // Callers such as inputKeys() use the root without a null test, so null must not be stored.
    if (!rootPatch)
        rootPatch = std::make_shared<TKPatchRoot>();
    // Keeps the old root until the function returns. If this is its last reference, the tree is
    // destroyed after the notification and outside the lock, where its destructors cannot block or
    // re-enter the property getters.
    std::shared_ptr<TKPatch> previous;
    {
        std::lock_guard lock(m_propertiesLock);
        previous = std::exchange(m_rootPatch, std::move(rootPatch));
    }
    m_changed.notify(TKCompositionProperty::rootPatch);
}

// ---- Published ports

QStringList TKComposition::inputKeys() const
{
    // The local reference keeps this root and its graph lock alive even if another thread puts a
    // new root in place meanwhile.
    const std::shared_ptr<TKPatch> root = rootPatch();
    std::lock_guard graph(root->graphLock());
    QStringList keys;
    for (const auto& entry : root->inputPortsByKey())
        keys << entry.first;
    return keys;
}

QStringList TKComposition::outputKeys() const
{
    // Holds the root and its lock in the same way as inputKeys().
    const std::shared_ptr<TKPatch> root = rootPatch();
    std::lock_guard graph(root->graphLock());
    QStringList keys;
    for (const auto& entry : root->outputPortsByKey())
        keys << entry.first;
    return keys;
}

QString TKComposition::getPortTypeForValue(const TKValue& value) const
{
    if (value.isString())
        return C::TKPortTypeString;
    if (value.isInteger())
        return C::TKPortTypeIndex;
    if (value.isDouble() || value.isFloat())
        return C::TKPortTypeNumber;
    if (value.isBoolean())
        return C::TKPortTypeBoolean;
    if (const TKDictionaryPtr dictionary = value.dictionary()) {
        // The first value that is not a whole number decides: {"a": 1, "b": 2} gives colour, {"a":
        // 1, "b": 0.5} gives structure at "b".
        for (const auto& entry : dictionary->entries()) {
            if (!entry.second.isInteger())
                return C::TKPortTypeStructure;
        }
        return C::TKPortTypeColor;
    }
    return C::TKPortTypeGeneric;
}

TKDictionaryPtr TKComposition::getPortInformationForInputPortKey(const std::optional<QString>& key) const
{
    if (!key)
        return TKDictionary::make();
    const std::shared_ptr<TKPatch> root = rootPatch();
    std::lock_guard graph(root->graphLock());
    const auto it = root->inputPortsByKey().find(*key);
    if (it == root->inputPortsByKey().end() || !it->second)
        return TKDictionary::make();
    TKPortPtr port = it->second;
    // The root's port is often just a proxy, so the port behind it is described instead. A proxy
    // with nothing behind it is described itself.
    if (const auto* proxy = dynamic_cast<const TKPortProxy*>(port.get())) {
        if (TKPortPtr published = proxy->publishedFromPort())
            port = published;
    }
    TKDictionaryPtr information = port->getPortInformation();
    if (!information)
        information = TKDictionary::make();
    // Translations are filed by identifier. For a port that is published, the identifier is that
    // of the proxy standing for it, so the lookup steps back out from the port found above;
    // otherwise the port's own is used.
    QString id = port->id();
    if (const TKPortPtr proxy = port->publishedAsPort())
        id = proxy->id();
    auto localizations = TKDictionary::make();
    const PortLocalization::Directory& directory = root->portNameLocalizer()->perIDDirectory();
    if (const auto entry = directory.constFind(id); entry != directory.cend()) {
        for (auto name = entry.value().cbegin(); name != entry.value().cend(); ++name)
            localizations->insert(name.key(), name.value());
    }
    // Inserted even when no translation was found, so the result for an existing port always has
    // this key.
    information->insert(C::TKPortDisplayNameLocalizations, localizations);
    return information;
}

TKDictionaryPtr TKComposition::getPortInformationForOutputPortKey(const std::optional<QString>& key) const
{
    if (!key)
        return TKDictionary::make();
    const std::shared_ptr<TKPatch> root = rootPatch();
    std::lock_guard graph(root->graphLock());
    const auto it = root->outputPortsByKey().find(*key);
    if (it == root->outputPortsByKey().end() || !it->second)
        return TKDictionary::make();
    // Proxies are resolved as for inputs, so the type comes from the port behind the proxy where
    // there is one.
    TKPortPtr port = it->second;
    if (const auto* proxy = dynamic_cast<const TKPortProxy*>(port.get())) {
        if (TKPortPtr published = proxy->publishedFromPort())
            port = published;
    }
    return TKDictionary::make({{C::TKPortAttributeTypeKey, port->portType()}});
}

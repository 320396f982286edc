/*
 * Checks that a composition file survives being read and written again, record by record. The
 * central path decodes the bytes to a dictionary, imports that as a composition and has the writer
 * build a new top dictionary from it. Two helpers then fetch the same path from both dictionaries
 * and describe the first difference between them. The other tests feed the written XML back
 * through that path, look at the defaults of a document without windows, follow the refresh of
 * port displays and compare the settings of single patches. Patch classes are registered before
 * patches are imported or made.
 */
#include "Document/CompositionFileWriter.h"

#include "TKAppTestPatches.h"

#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKNativeImporter.h"
#include "TKPatch.h"
#include "TKPropertyList.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>


namespace {

using C = TKCompositionConstants;
using namespace tkapptest;

// The value under a path of dictionary keys and list indices ("a/b/0/c"); none when absent.
TKValue at(const TKValue& root, const QString& path)
{
    // Steps down one part at a time. An empty path returns the root itself, which is how the
    // WholeFile row compares everything.
    TKValue current = root;
    if (path.isEmpty())
        return current;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        // The container decides how a part is read: in "state/nodes/0/state" the 0 is a list index
        // because nodes is a list, while in a dictionary it would be a key.
        if (const TKDictionaryPtr dictionary = current.dictionary()) {
            current = dictionary->value(part);
        } else if (const TKArrayPtr array = current.array()) {
            bool ok = false;
            const int index = part.toInt(&ok);
            // Text that is no number and negative numbers are turned away before the cast, which
            // would make a negative index a huge one.
            if (!ok || index < 0 || static_cast<size_t>(index) >= array->size())
                return TKValue();
            current = (*array)[static_cast<size_t>(index)];
        } else {
            return TKValue();
        }
    }
    return current;
}

QImage decodedImage(const TKValue& value)
{
    // A local copy, because the buffer keeps a pointer to the array and reads from it. Data that
    // is no image ends as a null image, which the caller checks for. The common pixel format lets
    // images stored in different formats compare equal.
    QByteArray bytes = value.bytes();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).read().convertToFormat(QImage::Format_ARGB32);
}

// Equal kinds (a real stays a real, a boolean a boolean, an integer an integer), equal values,
// dictionaries by key regardless of order; image data compared by its pixels. The first
// difference, as a path.
bool isReal(const TKValue& v)
{
    // Integers are left out on purpose, so a 1 that comes back as 1.0 is still reported.
    return v.kind() == TKValue::Kind::Double || v.kind() == TKValue::Kind::Float;
}

// Goes depth first and returns at the first mismatch, or none when the values are equal. The path
// grows with each level: a changed name inside "userInfo" is reported as "userInfo/name: ...".
std::optional<QString> difference(const TKValue& a, const TKValue& b, const QString& path = QString())
{
    // A property list knows one kind of real.
    if (a.kind() != b.kind() && !(isReal(a) && isReal(b)))
        return path + QStringLiteral(": %1 vs %2").arg(a.debugDescription(), b.debugDescription());
    if (const TKDictionaryPtr da = a.dictionary()) {
        // Cannot be null here, as the kinds were found equal above. The same holds for the list
        // further down.
        const TKDictionaryPtr db = b.dictionary();
        // Equal counts and every key of one side present in the other make the key sets equal, so
        // one loop over one side is enough.
        if (da->count() != db->count())
            return path + QStringLiteral(": %1 vs %2").arg(a.debugDescription(), b.debugDescription());
        for (const auto& [key, value] : da->entries()) {
            // Asked separately so that a missing key is reported as missing and not as a
            // difference of values.
            if (!db->contains(key))
                return path + QLatin1Char('/') + key + QStringLiteral(": missing");
            if (auto d = difference(value, db->value(key), path + QLatin1Char('/') + key))
                return d;
        }
        return std::nullopt;
    }
    if (const TKArrayPtr la = a.array()) {
        const TKArrayPtr lb = b.array();
        if (la->size() != lb->size())
            return path + QStringLiteral(": %1 vs %2 elements").arg(la->size()).arg(lb->size());
        // Lists are compared by position, so a changed order counts as a difference, unlike in
        // dictionaries.
        for (size_t i = 0; i < la->size(); ++i) {
            if (auto d = difference((*la)[i], (*lb)[i], path + QLatin1Char('/') + QString::number(i)))
                return d;
        }
        return std::nullopt;
    }
    // Encoding an image again may give other bytes for the same picture, so the pixels decide. If
    // either side does not decode, only identical bytes count as equal.
    if (a.kind() == TKValue::Kind::Bytes) {
        const QImage ia = decodedImage(a);
        const QImage ib = decodedImage(b);
        if (ia.isNull() || ib.isNull())
            return a.bytes() == b.bytes() ? std::nullopt : std::optional<QString>(path + QStringLiteral(": bytes differ"));
        return ia == ib ? std::nullopt : std::optional<QString>(path + QStringLiteral(": images differ"));
    }
    if (!(a == b))
        return path + QStringLiteral(": %1 vs %2").arg(a.debugDescription(), b.debugDescription());
    return std::nullopt;
}

// Filled from top to bottom. A step that fails leaves its field and those after it null, so tests
// assert them in this order before use.
struct RoundTrip {
    TKDictionaryPtr read;
    TKCompositionPtr composition;
    TKDictionaryPtr written;
};

// Reads the fixture and writes it again, with the document settings and parameter groups as read
// (what a document without windows writes).
RoundTrip roundTrip(const QByteArray& bytes)
{
    // Has to come before the import, which creates the fixture's patches by their class.
    registerTestPatches();
    RoundTrip trip;
    trip.read = TKComposition::decodeTopDictionary(bytes);
    if (!trip.read)
        return trip;
    TKNativeImporter importer;
    trip.composition = importer.convertDictionary(trip.read);
    if (!trip.composition)
        return trip;
    // The document settings and parameter groups are handed over from the dictionary just read.
    // Everything else has to come out of the composition.
    trip.written = CompositionFileWriter::topDictionary(trip.composition.get(), trip.read->value(C::TKDocumentSettingsKey).dictionary(),
                                                       trip.read->value(C::TKCompositionPatchParameterGroups));
    // The reader gives the root an identifier of its own (no record refers to it): compare the
    // rest.
    if (const TKDictionaryPtr root = trip.written->value(C::TKCompositionRootPatchKey).dictionary())
        root->insert(C::TKCompositionPatchNodeKeyKey, trip.read->value(C::TKCompositionRootPatchKey).dictionary()->value(C::TKCompositionPatchNodeKeyKey));
    // The identifier was replaced through a shared pointer, so the written dictionary itself
    // already holds the one that was read.
    return trip;
}

// A test name and the path of the record it compares, in the form the lookup above takes.
struct RecordKind {
    const char* name;
    const char* path;
};

class CompositionFileWriterRoundTrip : public testing::TestWithParam<RecordKind> {};

// Each row makes the whole trip anew and compares only its own record. A broken record therefore
// fails its own row and the rows whose path encloses it, such as SubPatches or WholeFile.
TEST_P(CompositionFileWriterRoundTrip, WritesTheRecordAsRead)
{
    const RoundTrip trip = roundTrip(readFixture("roundtrip.xml"));
    ASSERT_TRUE(trip.read);
    ASSERT_TRUE(trip.composition);
    ASSERT_TRUE(trip.written);
    const QString path = QString::fromUtf8(GetParam().path);
    const TKValue expected = at(TKValue(trip.read), path);
    // Without this a mistyped path would pass, since two absent values have no difference.
    ASSERT_FALSE(expected.isNone()) << "the fixture has no " << path.toStdString();
    const std::optional<QString> d = difference(expected, at(TKValue(trip.written), path), path);
    EXPECT_FALSE(d.has_value()) << d.value_or(QString()).toStdString();
}

// Sub-patches are addressed by position: 0 has the ports of many kinds, 2 the timebase, 3 the
// published ports and sub-patches, 4 the placeholder. Inserting a node in the fixture before one
// of these shifts the paths.
const RecordKind kRecordKinds[] = {
    {"FrameworkVersion", "frameworkVersion"},
    {"CompositionUserInfo", "userInfo"},
    {"OtherTopLevelAttributes", "protocols"},
    {"ReaderAttributes", "QCCompositionAttributeIsTimeDependentKey"},
    {"NestedTopLevelAttribute", "customTopLevel"},
    {"DocumentSettings", "documentSettings"},
    {"ParameterGroups", "parameterGroups"},
    {"RootKeyAndClass", "rootPatch/class"},
    {"RootUserInfo", "rootPatch/state/userInfo"},
    {"PatchUserInfo", "rootPatch/state/nodes/0/state/userInfo"},
    {"NumberPortWithLimits", "rootPatch/state/nodes/0/state/inputPortStates/Number"},
    {"IndexPortWithMaximum", "rootPatch/state/nodes/0/state/inputPortStates/Index"},
    {"IndexPortWithoutMaximum", "rootPatch/state/nodes/0/state/inputPortStates/Unbounded"},
    {"BooleanPort", "rootPatch/state/nodes/0/state/inputPortStates/Boolean"},
    {"StringPort", "rootPatch/state/nodes/0/state/inputPortStates/String"},
    {"ColorPort", "rootPatch/state/nodes/0/state/inputPortStates/Color"},
    {"StructurePort", "rootPatch/state/nodes/0/state/inputPortStates/Structure"},
    {"ImagePort", "rootPatch/state/nodes/0/state/inputPortStates/Image"},
    {"DataPortHasOnlyItsIdentifier", "rootPatch/state/nodes/0/state/inputPortStates/Data"},
    {"GenericPortHasOnlyItsIdentifier", "rootPatch/state/nodes/0/state/inputPortStates/Generic"},
    {"OutputPortHasNoValue", "rootPatch/state/nodes/0/state/outputPortStates"},
    {"TimebaseAndFractionalPosition", "rootPatch/state/nodes/2/state"},
    {"PublishedInputPorts", "rootPatch/state/nodes/3/state/publishedInputPorts"},
    {"PublishedOutputPorts", "rootPatch/state/nodes/3/state/publishedOutputPorts"},
    {"PortNameLocalizations", "rootPatch/state/nodes/3/state/userInfo/publishedPortsLocalizations"},
    {"SubPatches", "rootPatch/state/nodes/3/state/nodes"},
    {"PlaceholderOfAMissingClass", "rootPatch/state/nodes/4"},
    {"Connections", "rootPatch/state/connections"},
    {"WholeFile", ""},
};

INSTANTIATE_TEST_SUITE_P(Records, CompositionFileWriterRoundTrip, testing::ValuesIn(kRecordKinds),
                         [](const testing::TestParamInfo<RecordKind>& info) { return std::string(info.param.name); });

TEST(CompositionFileWriter, WrittenXMLReadsBackToTheSameRecords)
{
    const RoundTrip first = roundTrip(readFixture("roundtrip.xml"));
    ASSERT_TRUE(first.written);
    QString error;
    const std::optional<QByteArray> bytes = TKPropertyList::writeXML(TKValue(first.written), &error);
    ASSERT_TRUE(bytes) << error.toStdString();
    // The second trip starts from the XML just written, so it also covers what the property list
    // writer does with each kind of value. Dictionaries are compared and not bytes, as the order
    // of keys does not matter.
    const RoundTrip second = roundTrip(*bytes);
    ASSERT_TRUE(second.written);
    const std::optional<QString> d = difference(TKValue(first.written), TKValue(second.written));
    EXPECT_FALSE(d.has_value()) << d.value_or(QString()).toStdString();
}

TEST(CompositionFileWriter, TopDictionaryOfADocumentWithoutWindows)
{
    registerTestPatches();
    auto composition = TKComposition::make();
    // Attributes never replace the entries the document writes itself.
    composition->setAttributes(TKDictionary::make({{C::TKCompositionFileFrameworkVersion, "9.9"},
                                                   {C::TKCompositionRootPatchKey, "stale"},
                                                   {C::TKDocumentSettingsKey, "stale"},
                                                   {C::TKCompositionPatchParameterGroups, "stale"},
                                                   {QStringLiteral("userInfo"), TKValue(TKDictionary::make({{"name", "N"}}))}}));
    // No settings and no groups are passed, so the writer has to supply its own defaults. Of the
    // attributes set above only userInfo may come through.
    const TKDictionaryPtr top = CompositionFileWriter::topDictionary(composition.get(), nullptr, TKValue());
    // The writer's own version wins over the "9.9" among the attributes.
    EXPECT_EQ(top->value(C::TKCompositionFileFrameworkVersion).string(), QStringLiteral("1.0"));
    EXPECT_TRUE(top->value(C::TKCompositionRootPatchKey).isDictionary());
    EXPECT_EQ(at(TKValue(top), QStringLiteral("documentSettings/editorWindowFrame")).string(), QString());
    // A null and an empty QString compare equal, so the check of the text does not show what was
    // stored. The kind does: an empty string is written.
    EXPECT_TRUE(at(TKValue(top), QStringLiteral("documentSettings/editorWindowFrame")).isString());
    EXPECT_TRUE(at(TKValue(top), QStringLiteral("documentSettings/renderWindowFrame")).isString());
    EXPECT_EQ(at(TKValue(top), QStringLiteral("documentSettings/editorSettings")).dictionary()->count(), 0);
    // No group: an empty dictionary, not a list.
    ASSERT_TRUE(top->value(C::TKCompositionPatchParameterGroups).isDictionary());
    EXPECT_EQ(top->value(C::TKCompositionPatchParameterGroups).dictionary()->count(), 0);
    EXPECT_EQ(at(TKValue(top), QStringLiteral("userInfo/name")).string(), QStringLiteral("N"));
    // Without connections anywhere, no record has "connections".
    EXPECT_FALSE(at(TKValue(top), QStringLiteral("rootPatch/state")).dictionary()->contains(C::TKCompositionPatchConnectionsKey));

    // Without a composition: no root record.
    EXPECT_FALSE(CompositionFileWriter::topDictionary(nullptr, nullptr, TKValue())->contains(C::TKCompositionRootPatchKey));
}

// Follows three ports through one pass: a flagged input, a flagged output and an input without the
// flag.
TEST(CompositionFileWriter, PortRefreshPass)
{
    registerTestPatches();
    // The ports sit one level below the patch that the pass starts from, so they are reached only
    // if it descends into sub-patches.
    auto box = std::make_shared<TKPatchTestContainer>();
    auto inner = std::make_shared<TKPatchTestAllPorts>();
    // Creates the ports that the lookups by key below rely on.
    inner->generatePorts();
    ASSERT_TRUE(box->addSubnode(inner));
    const TKPortPtr input = inner->inputPortsByKey().at(QStringLiteral("Number"));
    const TKPortPtr output = inner->outputPortsByKey().at(QStringLiteral("Result"));
    const TKPortPtr quiet = inner->inputPortsByKey().at(QStringLiteral("String"));
    input->setPortNeedsDisplay(true);
    output->setPortNeedsDisplay(true);
    // Set explicitly, so that the test does not depend on the state a new port starts in.
    quiet->setPortNeedsDisplay(false);
    int inputNotes = 0;
    int outputNotes = 0;
    int quietNotes = 0;
    auto a = input->changed().connect([&](TKPortProperty) { ++inputNotes; });
    auto b = output->changed().connect([&](TKPortProperty) { ++outputNotes; });
    auto c = quiet->changed().connect([&](TKPortProperty) { ++quietNotes; });
    // Noted after the flags are set and just before the pass, so the comparison covers the pass
    // alone.
    const int64_t inputTrigger = input->uiTrigger();
    const int64_t outputTrigger = output->uiTrigger();
    // Observers were connected after the flags were set, so the notes counted come from this call.
    CompositionFileWriter::portUIUpdatesRecursively(*box);
    // Only a flagged input has its trigger raised, by exactly one. The output is announced without
    // it.
    EXPECT_EQ(input->uiTrigger(), inputTrigger + 1);
    EXPECT_EQ(output->uiTrigger(), outputTrigger);
    // At least one, since raising the trigger may be announced in addition to the refresh itself.
    EXPECT_GE(inputNotes, 1);
    EXPECT_EQ(outputNotes, 1);
    EXPECT_EQ(quietNotes, 0);
    // The pass takes the flags back. The silent third port shows that one without a flag is passed
    // over, so a repeated pass would have nothing to announce.
    EXPECT_FALSE(input->isPortNeedsDisplay());
    EXPECT_FALSE(output->isPortNeedsDisplay());
}

} // namespace

// The state of the patch record reached through the sub-patch keys from the root (records are
// looked up by key: the writer need not keep the file's order of sub-patches).
TKDictionaryPtr patchState(const TKDictionaryPtr& top, const QStringList& keys)
{
    // With no keys this stays the root record. The keys "macro", "transformation", "billboard"
    // lead from it three levels down, one level for each round of the loop.
    TKDictionaryPtr record = top ? top->value(C::TKCompositionRootPatchKey).dictionary() : nullptr;
    for (const QString& key : keys) {
        const TKArrayPtr nodes = record ? at(TKValue(record), "state/nodes").array() : nullptr;
        // Cleared before the search so that an unknown key ends in null and not in the parent's
        // record. The remaining rounds then find no nodes and leave it null.
        record = nullptr;
        for (size_t i = 0; nodes && i < nodes->size(); ++i) {
            const TKDictionaryPtr candidate = (*nodes)[i].dictionary();
            // The search goes on after a match, so with equal keys the last record counts.
            if (candidate && candidate->value(C::TKCompositionPatchNodeKeyKey).toString() == key)
                record = candidate;
        }
    }
    return record ? record->value("state").dictionary() : nullptr;
}

// Patch classes with settings write them back: a file of drawing patches keeps its Clear's buffer
// settings and its billboards' size modes, also inside containers; a sprite and a gradient keep
// theirs.
TEST(CompositionFileWriter, PatchSettingsRoundTrip)
{
    // Each row names a fixture, the keys leading to a patch and one setting to compare. The row
    // with three keys covers a patch inside nested containers.
    const struct {
        const char* file;
        QStringList patch;
        QString setting;
    } cases[] = {
        {"../patches/render-patches.xml", {"clear"}, "clearColorBuffer"},
        {"../patches/render-patches.xml", {"clear"}, "clearDepthBuffer"},
        {"../patches/render-patches.xml", {"sized"}, "sizeMode"},
        {"../patches/render-patches.xml", {"macro", "transformation", "billboard"}, "sizeMode"},
        {"../render/wavesprite.xml", {"sprite"}, "antialiasing"},
        {"../render/wavesprite.xml", {"background"}, "numberOfPoints"},
    };
    for (const auto& c : cases) {
        const RoundTrip trip = roundTrip(readFixture(c.file));
        ASSERT_TRUE(trip.read);
        ASSERT_TRUE(trip.composition);
        ASSERT_TRUE(trip.written);
        // From here on a failure names the patch and the setting, as the rows share one test.
        SCOPED_TRACE((c.patch.join('/') + ' ' + c.setting).toStdString());
        const TKDictionaryPtr read = patchState(trip.read, c.patch);
        const TKDictionaryPtr written = patchState(trip.written, c.patch);
        // A setting absent on both sides would compare as equal, so its presence in the file is
        // required first.
        ASSERT_TRUE(read && read->contains(c.setting)) << "the fixture has no such setting";
        ASSERT_TRUE(written);
        // A setting that the writer dropped shows up here as a difference between a value and
        // none.
        const std::optional<QString> d = difference(read->value(c.setting), written->value(c.setting), c.setting);
        EXPECT_FALSE(d.has_value()) << d.value_or(QString()).toStdString();
    }
}

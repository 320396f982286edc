/*
 * Builds property lists in memory, or small files in a temporary directory, passes them to the
 * composition reader and checks what comes out: attributes, user info, composition type, published
 * keys and port information. Tests that start from a dictionary go through read(), which registers
 * the test patches first because the hand-written nodes refer to them by class name. rootState()
 * supplies the smallest graph that publishes ports, and some tests alter the returned dictionary
 * before reading it. The file test captures printed lines instead, because that is where an
 * unreadable file is reported. The remaining tests create a composition directly and exercise its
 * defaults, its value typing or its change signal.
 */
#include "TKFormatTestPatches.h"

#include "TKComposition.h"
#include "TKNativeImporter.h"
#include "TKPatchRoot.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKPropertyList.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tkformattest;
using C = TKCompositionConstants;

namespace {

// The "class" text has to equal the identifier under which TKPatchTestNumber is registered, and
// "key" is the id by which published entries and subnodeForId() find the node.
TKDictionaryPtr numberNode(const QString& key)
{
    return TKDictionary::make({{"key", key}, {"class", "test.patch.number"}});
}

// "key" is the name seen from outside, while "node" and "port" say which port of which sub-patch
// stands behind it.
TKDictionaryPtr publishedEntry(const QString& key, const QString& node, const QString& port)
{
    return TKDictionary::make({{"key", key}, {"node", node}, {"port", port}});
}

// A root state with one number patch "n" whose input A and output Result are published under the
// given keys.
TKDictionaryPtr rootState(const QString& inputKey, const QString& outputKey)
{
    // With rootState("Amount", "Out"), "Amount" leads to input A of "n" and "Out" to its Result.
    // Each published list has exactly one entry, so tests can reach it as element 0. The port
    // names must stay those that TKPatchTestNumber declares.
    return TKDictionary::make({
        {"nodes", TKValue(TKMakeArray({TKValue(numberNode("n"))}))},
        {"publishedInputPorts", TKValue(TKMakeArray({TKValue(publishedEntry(inputKey, "n", "A"))}))},
        {"publishedOutputPorts", TKValue(TKMakeArray({TKValue(publishedEntry(outputKey, "n", "Result"))}))},
    });
}

TKCompositionPtr read(const TKDictionaryPtr& top)
{
    // Must come before the decoding, which looks up "test.patch.number"; repeated calls cost
    // nothing.
    registerTestPatches();
    // The importer ends with this function and its errors go with it, so a test that checks errors
    // has to create its own, as the file test does.
    TKNativeImporter importer;
    return TKComposition::makeWithDictionary(top, &importer);
}

// Takes the list by value, so the caller's list keeps its order while the comparison becomes
// independent of it.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

TEST(TKComposition, DefaultsAndTypeRawValues)
{
    const TKCompositionPtr composition = TKComposition::make();
    EXPECT_EQ(composition->compositionType(), TKComposition::CompositionType::composition);
    EXPECT_TRUE(composition->attributes()->isEmpty());
    EXPECT_TRUE(composition->userInfo()->isEmpty());
    // The cast checks the dynamic type: the default root is a TKPatchRoot and not just some
    // TKPatch.
    ASSERT_TRUE(std::dynamic_pointer_cast<TKPatchRoot>(composition->rootPatch()));
    EXPECT_TRUE(composition->rootPatch()->subnodes().empty());
    // The value is optional, so its presence is asserted before the next line dereferences it. A
    // new composition has an empty list here, not a missing one.
    ASSERT_TRUE(composition->protocols().has_value());
    EXPECT_TRUE(composition->protocols()->isEmpty());
    EXPECT_TRUE(composition->inputKeys().isEmpty());
    EXPECT_TRUE(composition->outputKeys().isEmpty());

    EXPECT_EQ(TKComposition::rawValue(TKComposition::CompositionType::composition), "composition");
    EXPECT_EQ(TKComposition::rawValue(TKComposition::CompositionType::imageFilter), "imageFilter");
    EXPECT_EQ(TKComposition::compositionTypeFromRawValue("imageFilter"), TKComposition::CompositionType::imageFilter);
    EXPECT_EQ(TKComposition::compositionTypeFromRawValue("composition"), TKComposition::CompositionType::composition);
    // Raw values are matched with case: a capital first letter is enough to give no type.
    EXPECT_EQ(TKComposition::compositionTypeFromRawValue("ImageFilter"), std::nullopt);
}

TEST(TKComposition, AttributesAndUserInfoOfTheTopDictionary)
{
    // Only the framework version: the two attributes the reader sets, no user info, a root that
    // was never set up.
    {
        const TKCompositionPtr composition = read(TKDictionary::make({{"frameworkVersion", "1.0"}}));
        // Lists compare element by element, so the order of the two keys is part of the
        // expectation. "frameworkVersion" itself does not become an attribute.
        EXPECT_EQ(composition->attributes()->keys(),
                  QStringList({C::TKCompositionAttributeIsTimeDependentKey, C::TKCompositionAttributeSourceKey}));
        EXPECT_TRUE(composition->userInfo()->isEmpty());
        EXPECT_TRUE(composition->rootPatch()->inputPorts().empty());
    }
    // Every kind of top-level key; "userInfo" as a dictionary.
    {
        const auto userInfo = TKDictionary::make({{"author", "A"}});
        // Of these eight keys, "frameworkVersion", "portAttributes" and "inputParameters" are
        // dropped and five remain in their given order. The last two carry the opposite of what
        // the reader sets, to show that values from the file are overwritten.
        const TKCompositionPtr composition = read(TKDictionary::make({
            {"frameworkVersion", "1.0"},
            {"portAttributes", TKDictionary::make()},
            {"inputParameters", TKDictionary::make()},
            {"userInfo", userInfo},
            {"documentSettings", TKDictionary::make()},
            {"custom", int64_t(5)},
            {C::TKCompositionAttributeSourceKey, true},
            {C::TKCompositionAttributeIsTimeDependentKey, false},
        }));
        const TKDictionaryPtr attributes = composition->attributes();
        EXPECT_EQ(attributes->keys(), QStringList({"userInfo", "documentSettings", "custom", C::TKCompositionAttributeSourceKey,
                                                   C::TKCompositionAttributeIsTimeDependentKey}));
        // The kind is checked as well, because toBool() alone could not tell a stored false from
        // another value that converts to false.
        EXPECT_EQ(attributes->value(C::TKCompositionAttributeSourceKey).kind(), TKValue::Kind::Boolean);
        EXPECT_FALSE(attributes->value(C::TKCompositionAttributeSourceKey).toBool());
        EXPECT_TRUE(attributes->value(C::TKCompositionAttributeIsTimeDependentKey).toBool());
        EXPECT_TRUE(composition->userInfo()->isEqual(*userInfo));
    }
    // "userInfo" that is no dictionary: the attributes less the six excluded keys, "userInfo"
    // itself included.
    {
        const TKCompositionPtr composition = read(TKDictionary::make({
            {"userInfo", "text"},
            {"protocols", TKValue(TKMakeArray({"a.b"}))},
            {"documentSettings", TKDictionary::make()},
            {"parameterGroups", TKValue(TKMakeArray({}))},
            {"templatePath", "/t"},
            {"editorViewerWindow", "w"},
            {C::TKCompositionAttributeSourceKey, true},
            {"name", "N"},
        }));
        // Five of the eight given keys are left out here. The sixth excluded key is the
        // time-dependence attribute, which the reader adds itself.
        EXPECT_EQ(composition->userInfo()->keys(), QStringList({"userInfo", "protocols", "name"}));
        // The exclusion concerns the user info alone; the attributes keep the key.
        EXPECT_TRUE(composition->attributes()->contains("templatePath"));
    }
}

TEST(TKComposition, ARootRecordWithoutStateIsNotSetUp)
{
    // The protocol is one that gives an image filter in the next test, where the root record has a
    // "state". Without that state the type stays composition, and "class" and "key" make no
    // difference.
    const TKCompositionPtr composition = read(TKDictionary::make({
        {"protocols", TKValue(TKMakeArray({C::TKCompositionProtocolImageFilter}))},
        {"rootPatch", TKDictionary::make({{"class", "x"}, {"key", "k"}})},
    }));
    EXPECT_EQ(composition->compositionType(), TKComposition::CompositionType::composition);
    EXPECT_TRUE(composition->rootPatch()->subnodes().empty());
}

TEST(TKComposition, ImageFilterProtocolRewritesTheLegacyImageKeys)
{
    struct Case {
        const char* name;
        TKValue protocols;
        bool imageFilter;
    };
    // A list counts when all its elements are strings and one of them has "image-filter" as its
    // last dot-separated piece. "x.image-filter" passes, but "x.image-filter.v2" ends in "v2" and
    // fails. A single number spoils the list even though its first element would match, and a bare
    // string is not a list.
    const Case cases[] = {
        {"full identifier", TKValue(TKMakeArray({C::TKCompositionProtocolImageFilter})), true},
        {"without dots", TKValue(TKMakeArray({"image-filter"})), true},
        {"second protocol", TKValue(TKMakeArray({C::TKCompositionProtocolGraphicAnimation, "x.image-filter"})), true},
        {"further piece", TKValue(TKMakeArray({"x.image-filter.v2"})), false},
        {"not only strings", TKValue(TKMakeArray({"image-filter", int64_t(1)})), false},
        {"no list", TKValue("image-filter"), false},
    };
    for (const Case& c : cases) {
        // Both ports are published under the legacy keys in each case, so any difference in the
        // resulting keys comes from the protocols value.
        const TKCompositionPtr composition =
            read(TKDictionary::make({{"protocols", c.protocols},
                                     {"rootPatch", TKDictionary::make({{"state", rootState(C::TKCompositionInputImageLegacyKey,
                                                                                           C::TKCompositionOutputImageLegacyKey)}})}}));
        EXPECT_EQ(composition->compositionType() == TKComposition::CompositionType::imageFilter, c.imageFilter) << c.name;
        const QStringList inputs = {c.imageFilter ? C::TKCompositionInputImageKey : C::TKCompositionInputImageLegacyKey};
        const QStringList outputs = {c.imageFilter ? C::TKCompositionOutputImageKey : C::TKCompositionOutputImageLegacyKey};
        EXPECT_EQ(composition->inputKeys(), inputs) << c.name;
        EXPECT_EQ(composition->outputKeys(), outputs) << c.name;
        EXPECT_TRUE(composition->attributes()->contains("protocols")) << c.name;
    }

    // A published list with an element that is no dictionary is left as it is; the other is handled.
    auto state = rootState(C::TKCompositionInputImageLegacyKey, C::TKCompositionOutputImageLegacyKey);
    // Appends to the list held by the state itself, which then has a valid entry followed by a
    // string.
    state->value("publishedInputPorts").array()->push_back(TKValue("odd"));
    const TKCompositionPtr composition = read(TKDictionary::make(
        {{"protocols", TKValue(TKMakeArray({"image-filter"}))}, {"rootPatch", TKDictionary::make({{"state", state}})}}));
    // The type depends on the protocols, not on whether both lists could be rewritten.
    EXPECT_EQ(composition->compositionType(), TKComposition::CompositionType::imageFilter);
    EXPECT_TRUE(composition->inputKeys().isEmpty()); // the whole list is ignored by the set-up
    EXPECT_EQ(composition->outputKeys(), QStringList{C::TKCompositionOutputImageKey});
    // The valid entry ahead of the string still has its legacy key: a mixed list is not rewritten
    // in part.
    EXPECT_EQ((*state->value("publishedInputPorts").array())[0].dictionary()->value("key").string(),
              C::TKCompositionInputImageLegacyKey);
}

TEST(TKComposition, InputParametersReachPublishedInputs)
{
    // "Amount" is published from input A of "n", so 2.5 has to arrive there. "Nothing" matches no
    // published port and must not create one.
    const TKCompositionPtr composition = read(TKDictionary::make({
        {"rootPatch", TKDictionary::make({{"state", rootState("Amount", "Out")}})},
        {"inputParameters", TKDictionary::make({{"Amount", 2.5}, {"Nothing", 1.0}})},
    }));
    const TKPatchPtr number = composition->rootPatch()->subnodeForId("n");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->getValueForInputKey("A").toDouble(), 2.5);
    EXPECT_EQ(sorted(composition->inputKeys()), QStringList({"Amount"}));
    // The parameters are used up by the reading and do not stay behind as an attribute.
    EXPECT_FALSE(composition->attributes()->contains("inputParameters"));
}

TEST(TKComposition, PortTypeForValue)
{
    const TKComposition composition;
    struct Case {
        const char* name;
        TKValue value;
        const QString& type;
    };
    // Numbers are judged by value, not by storage: 2.0 and true count as whole and give Index, 2.5
    // gives Number. A dictionary gives Color when all its values are whole, which an empty one
    // satisfies trivially; {"red": 1, "green": 0.0} passes, while 0.5 under the same "red" gives
    // Structure. Arrays and missing values fall through to Generic.
    const Case cases[] = {
        {"text", TKValue("x"), C::TKPortTypeString},
        {"integer", TKValue(int64_t(3)), C::TKPortTypeIndex},
        {"whole real", TKValue(2.0), C::TKPortTypeIndex},
        {"boolean", TKValue(true), C::TKPortTypeIndex},
        {"real", TKValue(2.5), C::TKPortTypeNumber},
        {"float", TKValue(0.5f), C::TKPortTypeNumber},
        {"empty dictionary", TKValue(TKDictionary::make()), C::TKPortTypeColor},
        {"whole-number dictionary", TKValue(TKDictionary::make({{"red", int64_t(1)}, {"green", 0.0}})), C::TKPortTypeColor},
        {"other dictionary", TKValue(TKDictionary::make({{"red", 0.5}})), C::TKPortTypeStructure},
        {"array", TKValue(TKMakeArray({})), C::TKPortTypeGeneric},
        {"none", TKValue(), C::TKPortTypeGeneric},
    };
    for (const Case& c : cases)
        EXPECT_EQ(composition.getPortTypeForValue(c.value), c.type) << c.name;
}

TEST(TKComposition, PortInformationOfPublishedPorts)
{
    // The localizations are found through an id, not the published key. The entry's state names
    // "amount-id", and the root state's user info holds the translations under that id, so
    // changing one side alone breaks the link.
    auto state = rootState("Amount", "Out");
    (*state->value("publishedInputPorts").array())[0].dictionary()->insert(
        "state", TKDictionary::make({{C::TKPortAttributeIDKey, "amount-id"}}));
    state->insert("userInfo", TKDictionary::make({{"publishedPortsLocalizations",
                                                   TKDictionary::make({{"amount-id", TKDictionary::make({{"en", "Amount"}, {"de", "Menge"}})}})}}));
    const TKCompositionPtr composition = read(TKDictionary::make({{"rootPatch", TKDictionary::make({{"state", state}})}}));

    const TKDictionaryPtr input = composition->getPortInformationForInputPortKey(QStringLiteral("Amount"));
    EXPECT_EQ(input->value(C::TKPortType).string(), C::TKPortTypeNumber); // the published sub-patch port
    // The expected dictionary lists its languages in the other order, so this relies on isEqual()
    // ignoring order.
    EXPECT_TRUE(input->value(C::TKPortDisplayNameLocalizations)
                    .isEqual(TKValue(TKDictionary::make({{"de", "Menge"}, {"en", "Amount"}}))));
    const TKDictionaryPtr output = composition->getPortInformationForOutputPortKey(QStringLiteral("Out"));
    EXPECT_TRUE(output->isEqual(*TKDictionary::make({{C::TKPortAttributeTypeKey, C::TKPortTypeNumber}})));

    EXPECT_TRUE(composition->getPortInformationForInputPortKey(std::nullopt)->isEmpty());
    // The two directions are looked up separately: a key published as an output is unknown as an
    // input, and the reverse.
    EXPECT_TRUE(composition->getPortInformationForInputPortKey(QStringLiteral("Out"))->isEmpty());
    EXPECT_TRUE(composition->getPortInformationForOutputPortKey(std::nullopt)->isEmpty());
    EXPECT_TRUE(composition->getPortInformationForOutputPortKey(QStringLiteral("Amount"))->isEmpty());
}

TEST(TKComposition, UnreadableFilesGiveEmptyCompositions)
{
    QTemporaryDir directory;
    const QString notAPropertyList = directory.filePath("words.tkc");
    const QString truncatedBinary = directory.filePath("cut.tkc");
    const QString arrayRoot = directory.filePath("array.tkc");
    // The file closes when the lambda returns, so the data is on disk before anything reads it.
    // ASSERT_TRUE needs a function returning void and leaves only the lambda, not the test.
    auto write = [](const QString& path, const QByteArray& data) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    };
    write(notAPropertyList, "not a property list");
    // The first 100 bytes still hold the "bplist" signature, so the failure is reported for the
    // binary format, whereas plain words are reported as XML.
    write(truncatedBinary, readFixture("nested.bplist").left(100));
    // A valid property list of the wrong shape: it parses, so nothing is printed, yet the
    // composition stays empty.
    write(arrayRoot, *TKPropertyList::writeXML(TKValue(TKMakeArray({"x"}))));

    struct Case {
        const char* name;
        QString path;
        QString linePrefix; // empty: no line
        QString lineSuffix;
    };
    // The first two cases fail before there are any bytes and name the file; the next two have
    // bytes that cannot be parsed and name the format.
    const Case cases[] = {
        {"missing", directory.filePath("missing.tkc"),
         "Error reading composition file: file://" + directory.filePath("missing.tkc") + " Error: ", QString()},
        {"directory", directory.path(), "Error reading composition file: file://" + directory.path() + " Error: ", QString()},
        {"no property list", notAPropertyList, "Error reading composition data: ", ", format: XML"},
        {"truncated binary", truncatedBinary, "Error reading composition data: ", ", format: binary"},
        {"array at the top", arrayRoot, QString(), QString()},
    };
    for (const Case& c : cases) {
        // Has to exist before the file is loaded. A new one for each case keeps the line count
        // from including earlier cases.
        TKPrintCapture capture;
        TKNativeImporter importer;
        const TKCompositionPtr composition = TKComposition::makeWithFile(c.path, &importer);
        ASSERT_TRUE(composition) << c.name;
        EXPECT_EQ(composition->compositionType(), TKComposition::CompositionType::composition) << c.name;
        EXPECT_TRUE(composition->attributes()->isEmpty()) << c.name;
        EXPECT_TRUE(composition->rootPatch()->subnodes().empty()) << c.name;
        // Failures at this level are printed and do not appear among the importer's errors.
        EXPECT_TRUE(importer.errors().empty()) << c.name;
        const QStringList lines = capture.lines();
        if (c.linePrefix.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(lines.size(), 1) << c.name;
        EXPECT_TRUE(lines[0].startsWith(c.linePrefix) && lines[0].endsWith(c.lineSuffix)) << c.name << ": " << qPrintable(lines[0]);
        EXPECT_GT(lines[0].size(), c.linePrefix.size() + c.lineSuffix.size()) << c.name; // a reason is given
    }
}

TEST(TKComposition, PropertiesAnnounceTheirChanges)
{
    const TKCompositionPtr composition = TKComposition::make();
    std::vector<TKCompositionProperty> seen;
    const TKSignalConnection connection = composition->changed().connect([&](TKCompositionProperty p) { seen.push_back(p); });
    composition->setAttributes(TKDictionary::make({{"a", 1.0}}));
    // Null is accepted and still announced; the getter afterwards gives an empty dictionary.
    composition->setUserInfo(nullptr);
    // Holding the old root keeps it alive, so the new one cannot reuse its address and the final
    // inequality is meaningful.
    const TKPatchPtr previous = composition->rootPatch();
    composition->setRootPatch(nullptr);
    // One signal per setter, in call order; a nested or repeated announcement would make the lists
    // differ.
    EXPECT_EQ(seen, std::vector<TKCompositionProperty>({TKCompositionProperty::attributes, TKCompositionProperty::userInfo,
                                                        TKCompositionProperty::rootPatch}));
    EXPECT_TRUE(composition->userInfo()->isEmpty());
    ASSERT_TRUE(composition->rootPatch());
    EXPECT_NE(composition->rootPatch(), previous);
}

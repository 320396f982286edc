// The registry, the core entry, the generic placeholder patch and the string operations.

#include "TKTestPrinters.h"

#include "TKModelTestPatches.h"

#include "TKLog.h"
#include "TKPatchGeneric.h"
#include "TKPatchManager.h"
#include "TKPortProxy.h"
#include "TKCamelCaseWords.h"
#include "TKCharacterOffsets.h"
#include "TKLocalization.h"
#include "TKUniqueStrings.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace tktest;

TEST(TKRegistry, RegistrationOrderListsEveryPatchClassOnce)
{
    const QStringList order = TKComposerCore::registrationOrder();
    ASSERT_EQ(order.size(), 102);
    EXPECT_EQ(order.first(), "teskComposer.patch.anchorposition");
    EXPECT_EQ(order[25], "teskComposer.patch.generic");
    EXPECT_EQ(order[87], "teskComposer.patch.iterator");
    EXPECT_EQ(order.last(), "teskComposer.patch.imagewithstring");
    EXPECT_TRUE(order.contains("teskComposer.patch.lineFamily"));
    EXPECT_TRUE(order.contains("teskComposer.patch.round"));
    EXPECT_EQ(QSet<QString>(order.begin(), order.end()).size(), 102);
    for (const QString& identifier : order)
        EXPECT_TRUE(identifier.startsWith("teskComposer.patch.")) << identifier.toStdString();
}

TEST(TKRegistry, CoreFillsTheSharedRegistry)
{
    fillRegistry();
    const TKPatchManager& manager = TKPatchManager::shared();
    const QStringList order = TKComposerCore::registrationOrder();

    // Every registered class sits under its own identifier, which is one of the table's.
    for (auto it = manager.registeredPatchClasses().cbegin(); it != manager.registeredPatchClasses().cend(); ++it) {
        EXPECT_EQ(it.key(), it.value()->patchTypeIdentifier);
        EXPECT_TRUE(order.contains(it.key())) << it.key().toStdString();
        EXPECT_NE(it.value()->create(), nullptr);
    }
    const TKPatchClass* generic = manager.nodeClass("teskComposer.patch.generic");
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(generic, &TKPatchGeneric::staticPatchClass());
    EXPECT_EQ(manager.nodeClass("teskComposer.patch.Generic"), nullptr); // case-sensitive
    EXPECT_EQ(manager.nodeClass("teskComposer.patch.root"), nullptr);    // the root is not registered

    const QStringList portTypes = {"unknown", "generic", "index", "boolean", "number",
                                   "color",   "string",  "image", "structure", "data"};
    EXPECT_EQ(manager.registeredPortClasses().size(), portTypes.size());
    for (const QString& type : portTypes) {
        const TKPortClass* portClass = manager.portClass("teskComposer.portType." + type);
        ASSERT_NE(portClass, nullptr) << type.toStdString();
        EXPECT_EQ(portClass->portTypeIdentifier, "teskComposer.portType." + type);
    }
    EXPECT_EQ(manager.portClass("teskComposer.portType.proxy"), nullptr);
    EXPECT_EQ(manager.portProxyClass(), &TKPortProxy::staticPortClass());
}

TEST(TKRegistry, Catalogue)
{
    const TKComposerCore& core = TKComposerCore::shared();
    const QStringList names = core.patchNames();
    EXPECT_TRUE(names.contains("Generic"));
    EXPECT_EQ(names.size(), static_cast<qsizetype>(core.patchTypes().size()));
    EXPECT_EQ(core.patches().size(), names.size());
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    EXPECT_EQ(core.patchDescription("Generic"), "");
    EXPECT_EQ(core.patchDescription(""), "");
    EXPECT_EQ(core.patchDescription("generic"), "");
}

TEST(TKRegistry, LaterRegistrationWins)
{
    TKPatchManager manager; // a registry nobody filled
    EXPECT_EQ(manager.portProxyClass(), nullptr);
    EXPECT_EQ(manager.nodeClass("teskComposer.patch.generic"), nullptr);
    manager.registerNodeClass(TKPatchGeneric::staticPatchClass(), "x");
    manager.registerNodeClass(TKPatchTestMacro::staticPatchClass(), "x");
    EXPECT_EQ(manager.registeredPatchClasses().size(), 1);
    EXPECT_EQ(manager.nodeClass("x"), &TKPatchTestMacro::staticPatchClass());
    manager.registerPortProxyClass(TKPortProxy::staticPortClass());
    EXPECT_EQ(manager.portProxyClass(), &TKPortProxy::staticPortClass());
}

TEST(TKPatchGenericPlaceholder, KeepsTypeAndSettings)
{
    fillRegistry();
    const TKPatchPtr made = TKPatchManager::shared().nodeClass("teskComposer.patch.generic")->create();
    auto generic = std::dynamic_pointer_cast<TKPatchGeneric>(made);
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(generic->originalPatchType(), "");
    EXPECT_EQ(generic->patchAttributes()->count(), 0);
    EXPECT_EQ(generic->title(), "Generic");
    EXPECT_FALSE(generic->canHaveSubpatches());
    EXPECT_EQ(generic->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);

    TestImporter importer;
    {
        TKPrintCapture capture;
        generic->setUp(TKDictionary::make(), importer);
        EXPECT_EQ(capture.lines(), QStringList{": {}"});
    }
    auto settings = TKDictionary::make({{"speed", 2}});
    generic->setOriginalPatchType("QCSomething");
    TKPrintCapture capture;
    generic->setUp(settings, importer);
    EXPECT_EQ(capture.lines(), QStringList{"QCSomething: {speed: 2}"});
    EXPECT_EQ(generic->patchAttributes(), settings);
    EXPECT_TRUE(generic->inputPorts().empty());
    EXPECT_TRUE(importer.errors.empty());
}

TEST(TKStringOperations, CharacterOffsets)
{
    const QString text = QStringLiteral("a\u00e9\U0001F600b"); // 'é' precomposed, an emoji (two UTF-16 units)
    EXPECT_EQ(TKStringIndex(text, 3), 4);
    EXPECT_EQ(TKSubstringFrom(text, 3), "b");
    EXPECT_EQ(TKSubstringTo(text, 2), QStringLiteral("a\u00e9"));
    EXPECT_EQ(TKSubstringWith(text, 1, 3), QStringLiteral("\u00e9\U0001F600"));
    EXPECT_EQ(TKSubstringWith(text, 2, 2), "");
    EXPECT_EQ(TKSubstringWith(text, 3, 1), "");
    const QString combining = QStringLiteral("e\u0301x"); // e + combining acute: one character
    EXPECT_EQ(TKSubstringFrom(combining, 1), "x");
    EXPECT_EQ(TKSubstringTo(text, 99), text);
}

TEST(TKStringOperations, CamelCaseToWords)
{
    EXPECT_EQ(TKCamelCaseToWords(""), "");
    EXPECT_EQ(TKCamelCaseToWords("radius"), "radius");
    EXPECT_EQ(TKCamelCaseToWords("inputImage"), "input Image");
    EXPECT_EQ(TKCamelCaseToWords("Radius"), " Radius");
    EXPECT_EQ(TKCamelCaseToWords("RGB"), " R G B");
    EXPECT_EQ(TKCamelCaseToWords(QStringLiteral("x\u01C5y")), QStringLiteral("x \u01C5y")); // title case
}

TEST(TKStringOperations, LocalizedAndUnique)
{
    EXPECT_EQ(TKLocalized("No translation here"), "No translation here");
    const QStringList taken = {"Radius", "Radius 2", "Size 7"};
    const auto reject = [&taken](const QString& s) { return taken.contains(s); };
    EXPECT_EQ(TKUniqueStringByIncrementing("Free", reject), "Free");
    EXPECT_EQ(TKUniqueStringByIncrementing("Radius", reject), "Radius 3");
    EXPECT_EQ(TKUniqueStringByIncrementing("Size 7", reject), "Size 8");
    EXPECT_EQ(TKUniqueStringByIncrementing("Radius 2", reject), "Radius 3");
}

// A trailing number at the 64-bit limit, or one too long for 64 bits, is not counted on: a new
// number starts after it.
TEST(TKStringOperations, UniqueStringAtTheLimit)
{
    const struct {
        QString wanted;
        QString expected;
    } cases[] = {
        {"k 9223372036854775807", "k 9223372036854775807 2"},
        {"k 9223372036854775806", "k 9223372036854775807"},
        {"k 99999999999999999999", "k 99999999999999999999 2"},
        {"k -3", "k -3 2"},
    };
    for (const auto& c : cases) {
        const auto reject = [&c](const QString& s) { return s == c.wanted; };
        EXPECT_EQ(TKUniqueStringByIncrementing(c.wanted, reject), c.expected) << c.wanted.toStdString();
    }
    // The count runs into the limit: a new number starts after it.
    const auto onlyPastTheLimit = [](const QString& s) { return !s.startsWith("k 9223372036854775807 "); };
    EXPECT_EQ(TKUniqueStringByIncrementing("k 9223372036854775806", onlyPastTheLimit), "k 9223372036854775807 2");
}

// The counter goes on after the number it handed out last for a base, with the same answers as
// the plain operation as long as nothing is freed; the rejection test is still asked.
TEST(TKStringOperations, UniqueStringCounter)
{
    QSet<QString> taken;
    int asked = 0;
    const auto reject = [&](const QString& s) {
        ++asked;
        return taken.contains(s);
    };
    TKUniqueStringCounter counter;
    for (int k = 1; k <= 1000; ++k) {
        const QString unique = counter.uniqueString("Same", reject);
        EXPECT_EQ(unique, k == 1 ? QString("Same") : QStringLiteral("Same %1").arg(k));
        taken.insert(unique);
    }
    // Two tries per string at most: the wanted one and the next number.
    EXPECT_LE(asked, 2 * 1000);

    // A freed number is not handed out again; a taken one the counter did not hand out is skipped.
    taken.remove("Same 2");
    taken.insert("Same 1001");
    EXPECT_EQ(counter.uniqueString("Same", reject), "Same 1002");
    // Other bases and annotations count on their own; a free wanted string is itself.
    EXPECT_EQ(counter.uniqueString("Other", reject), "Other");
    EXPECT_EQ(counter.uniqueString("Same 2", reject), "Same 2");
    EXPECT_EQ(counter.uniqueString("Same", reject, " copy"), "Same 2 copy");
}

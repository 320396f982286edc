// The Input Splitter: passing values through, port classes and ranges, labeled indices, and its
// settings.

#include "TKValuePatchTestSupport.h"

#include "Patches/Routing/TKPatchSplitter.h"
#include "TKMetalImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tkvaluetest;

namespace {

using Splitter = TKPatchSplitter;
using C = TKCompositionConstants;
using Entry = Splitter::LabeledIndex;

// Returns null for a splitter without ports, because front() on an empty list is undefined. Call
// it again after a type change, which can put another port object in place.
TKPortPtr splitterInput(const TKValuePatchHarness& h)
{
    return h.patch().inputPorts().empty() ? nullptr : h.patch().inputPorts().front();
}

// Null if there is no input or it is not an index port, so tests assert on it before they use the
// range. The raw pointer does not keep the port alive; do not hold it across a change of type.
TKPortIndex* indexInput(const TKValuePatchHarness& h)
{
    return dynamic_cast<TKPortIndex*>(splitterInput(h).get());
}

// Builds the array form in which labels are stored in the settings. An empty list gives an empty
// array and not null, which one of the sub-type cases relies on.
TKArrayPtr texts(const QStringList& items)
{
    auto array = std::make_shared<TKArray>();
    for (const QString& item : items)
        array->push_back(item);
    return array;
}

} // namespace

TEST(TKPatchSplitterTest, NewSplitterIsGeneric)
{
    auto h = TKValuePatchHarness::make<Splitter>();
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.patch().patchClass().localizedName, "Input Splitter");
    auto& splitter = h.patchAs<Splitter>();
    EXPECT_EQ(splitter.splitterType(), C::TKPortTypeGeneric);
    EXPECT_EQ(splitter.indexSplitterSubType(), Splitter::IndexSplitterSubType::limited);
    EXPECT_TRUE(splitter.labeledIndicesArray().empty());
    EXPECT_FALSE(splitter.inputIndexOptions());
    EXPECT_EQ(h.inputKeys(), QStringList{"Input"});
    EXPECT_EQ(h.outputKeys(), QStringList{"Output"});
    EXPECT_EQ(splitterInput(h)->portType(), C::TKPortTypeGeneric);
    EXPECT_FALSE(splitter.inputMin());

    // The proxy type is not taken over: the splitter stays generic, and so does its output port.
    splitter.setSplitterType(C::TKPortTypeProxy);
    EXPECT_EQ(splitter.splitterType(), C::TKPortTypeGeneric);
    EXPECT_EQ(h.patch().outputPorts().front()->portType(), C::TKPortTypeGeneric);
}

// Values of any kind pass unconverted; an image leaves as the same object.
TEST(TKPatchSplitterTest, PassesValuesThrough)
{
    auto h = TKValuePatchHarness::make<Splitter>();
    auto image = std::make_shared<TKMetalImage>(4, 4);
    h.feed("Input", TKValue(image), C::TKPortTypeImage);
    h.renderFrame();
    EXPECT_TRUE(h.lastFrameResult());
    // Compares the pointers, so a copy of the image with equal pixels would fail.
    EXPECT_EQ(h.output("Output").image(), image);

    auto typed = TKValuePatchHarness::make<Splitter>(settings({{C::TKCompositionPortClass, C::TKPortTypeImage}}));
    typed.feed("Input", TKValue(image));
    typed.renderFrame();
    EXPECT_EQ(typed.output("Output").image(), image);
    typed.renderFrame(); // nothing new
    EXPECT_FALSE(typed.executedInLastFrame());

    // A typed splitter does convert: the text "2.5" leaves a number splitter as the number 2.5.
    auto number = TKValuePatchHarness::make<Splitter>(settings({{C::TKCompositionPortClass, C::TKPortTypeNumber}}));
    number.feed("Input", "2.5", C::TKPortTypeString);
    number.renderFrame();
    EXPECT_EQ(number.output("Output"), TKValue(2.5));
}

// A range survives changes between number and index ports, converted each way, and the
// connections stay.
TEST(TKPatchSplitterTest, RangeFollowsTheInputAcrossClasses)
{
    auto h = TKValuePatchHarness::make<Splitter>(settings(
        {{C::TKCompositionPortClass, C::TKPortTypeNumber}, {Splitter::InputMinKey, 2.75}, {Splitter::InputMaxKey, 10.5}}));
    // Gives the input a connection and a value before the type changes, so that the steps below
    // can check that both are carried over.
    h.feed("Input", 7.5, C::TKPortTypeNumber);
    h.renderFrame();
    auto& splitter = h.patchAs<Splitter>();
    EXPECT_EQ(splitter.inputMin(), 2.75);
    EXPECT_EQ(splitter.inputMax(), 10.5);

    // The change to an index drops the fractions: 2.75 becomes 2, 10.5 becomes 10 and 7.5 becomes
    // 7. The port is read before another frame is rendered, so the change of type itself must
    // carry the value over.
    splitter.setSplitterType(C::TKPortTypeIndex);
    ASSERT_TRUE(indexInput(h));
    EXPECT_EQ(indexInput(h)->min(), 2);
    EXPECT_EQ(indexInput(h)->max(), 10);
    EXPECT_EQ(indexInput(h)->getIntValue(), 7);
    EXPECT_TRUE(splitterInput(h)->upstreamConnection());
    EXPECT_TRUE(h.patch().outputPorts().front()->hasDownstreamConnections());
    // The value that now comes through the kept connection leaves as the integer 7.
    h.renderFrame();
    EXPECT_EQ(h.output("Output"), TKValue(int64_t(7)));

    // The range is converted from the index bounds, so the fractions lost on the way do not
    // return: 2.0 and 10.0, not 2.75 and 10.5.
    splitter.setSplitterType(C::TKPortTypeNumber);
    const auto* number = dynamic_cast<const TKPortNumber*>(splitterInput(h).get());
    ASSERT_TRUE(number);
    EXPECT_EQ(number->min(), 2.0);
    EXPECT_EQ(number->max(), 10.0);
    EXPECT_TRUE(splitterInput(h)->upstreamConnection());
}

// Index bounds without an integer form count as none; large ones are clamped to ±0.9·2^63.
TEST(TKPatchSplitterTest, IndexBoundsWithoutAnIntegerForm)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A minimum that is missing or below zero comes out as 0, while a missing maximum stays
    // nullopt. Positive infinity as a maximum is clamped just like 1e30. The large constant is
    // 0.9·2^63 rounded to a double; doubles of that size are 1024 apart, so the exact product
    // cannot be expected. Ordinary bounds lose their fraction: 3.9 gives 3 and 5.99 gives 5.
    const struct {
        double min, max;
        std::optional<int64_t> expectedMin, expectedMax;
    } cases[] = {
        {nan, nan, 0, std::nullopt},
        {inf, -inf, 0, std::nullopt},
        {-inf, inf, 0, 8301034833169298432},
        {-1e30, 1e30, 0, 8301034833169298432},
        {3.9, 5.99, 3, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.min);
        auto h = TKValuePatchHarness::make<Splitter>(settings(
            {{C::TKCompositionPortClass, C::TKPortTypeIndex}, {Splitter::InputMinKey, c.min}, {Splitter::InputMaxKey, c.max}}));
        ASSERT_TRUE(indexInput(h));
        EXPECT_EQ(indexInput(h)->min(), c.expectedMin);
        EXPECT_EQ(indexInput(h)->max(), c.expectedMax);
    }
    // NaN on a number port removes the bound too.
    auto h = TKValuePatchHarness::make<Splitter>(settings({{C::TKCompositionPortClass, C::TKPortTypeNumber}, {Splitter::InputMinKey, 1.0}}));
    // Starts from a bound of 1.0 and goes through the setter, so the test sees an existing bound
    // being removed and not one that was never there.
    h.patchAs<Splitter>().setInputMin(nan);
    EXPECT_FALSE(h.patchAs<Splitter>().inputMin());
}

TEST(TKPatchSplitterTest, LabeledIndicesAreRenumbered)
{
    auto h = TKValuePatchHarness::make<Splitter>(settings({{C::TKCompositionPortClass, C::TKPortTypeIndex}}));
    auto& splitter = h.patchAs<Splitter>();
    // The given numbers 7 and 0 are ignored. Entries are numbered from 0 in their order, and "-"
    // gets no number and uses none up, so B is 1 and C is 2.
    splitter.setLabeledIndicesArray({{std::nullopt, "A"}, {7, "-"}, {std::nullopt, "B"}, {0, "C"}});
    EXPECT_EQ(splitter.labeledIndicesArray(),
              (std::vector<Entry>{{0, "A"}, {std::nullopt, "-"}, {1, "B"}, {2, "C"}}));
    const QStringList menu{"A", "-", "B", "C"};
    // The menu is there although the test has not chosen a sub-type; assigning labels is enough.
    EXPECT_EQ(splitter.inputIndexOptions(), menu);
    EXPECT_EQ(indexInput(h)->inputOptions(), menu);
    // The maximum is the last position in the four-line menu, with "-" counted, and not the
    // highest label number, which is 2.
    EXPECT_EQ(indexInput(h)->max(), 3);

    // Leaving the labeled sub-type takes the menu away but keeps the labels, so switching back
    // below restores it without assigning them again.
    splitter.setIndexSplitterSubType(Splitter::IndexSplitterSubType::limited);
    EXPECT_FALSE(splitter.inputIndexOptions());
    EXPECT_FALSE(indexInput(h)->inputOptions());
    splitter.setIndexSplitterSubType(Splitter::IndexSplitterSubType::labeled);
    EXPECT_EQ(indexInput(h)->inputOptions(), menu);

    splitter.setLabeledIndicesArray({});
    EXPECT_FALSE(splitter.inputIndexOptions());
    // With the labels cleared, the splitter reports no options at all, while its port holds a list
    // that is empty. An absent list would fail this comparison.
    EXPECT_EQ(indexInput(h)->inputOptions(), QStringList());
}

TEST(TKPatchSplitterTest, SubTypeFromSettings)
{
    const QStringList labels{"A", "-", "B"};
    // Labels without a stored sub-type select labeled. A valid stored sub-type wins over them: 1
    // means unlimited, and the three labels are then kept without a menu. A sub-type of 5 is
    // treated as if none were stored. One entry that is not a text discards the whole list, so "A"
    // is lost along with the 1.
    const struct {
        const char* name;
        TKDictionaryPtr settings;
        Splitter::IndexSplitterSubType subType;
        bool hasMenu;
        size_t entries;
    } cases[] = {
        {"labels alone", settings({{C::TKCompositionPortClass, C::TKPortTypeIndex}, {Splitter::IndexLabelsKey, texts(labels)}}),
         Splitter::IndexSplitterSubType::labeled, true, 3},
        {"labels with unlimited",
         settings({{C::TKCompositionPortClass, C::TKPortTypeIndex}, {Splitter::InputMaxKey, 4.0}, {Splitter::IndexLabelsKey, texts(labels)},
                   {Splitter::IndexSubTypeKey, 1}}),
         Splitter::IndexSplitterSubType::unlimited, false, 3},
        {"an empty label list", settings({{C::TKCompositionPortClass, C::TKPortTypeIndex}, {Splitter::IndexLabelsKey, texts({})}}),
         Splitter::IndexSplitterSubType::limited, false, 0},
        {"a sub-type outside 0...2",
         settings({{C::TKCompositionPortClass, C::TKPortTypeIndex}, {Splitter::IndexLabelsKey, texts(labels)}, {Splitter::IndexSubTypeKey, 5}}),
         Splitter::IndexSplitterSubType::labeled, true, 3},
        {"labels that are not all texts",
         settings({{C::TKCompositionPortClass, C::TKPortTypeIndex}, {Splitter::IndexLabelsKey, TKValue(std::make_shared<TKArray>(TKArray{1, "A"}))}}),
         Splitter::IndexSplitterSubType::limited, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = TKValuePatchHarness::make<Splitter>(c.settings);
        auto& splitter = h.patchAs<Splitter>();
        EXPECT_EQ(splitter.indexSplitterSubType(), c.subType);
        // Only the presence of a menu is compared, on the splitter and then on its port, which
        // must agree.
        EXPECT_EQ(bool(splitter.inputIndexOptions()), c.hasMenu);
        EXPECT_EQ(bool(indexInput(h)->inputOptions()), c.hasMenu);
        EXPECT_EQ(splitter.labeledIndicesArray().size(), c.entries);
        // That row also stores a maximum of 4, which must have no effect under this sub-type.
        if (c.subType == Splitter::IndexSplitterSubType::unlimited) {
            EXPECT_FALSE(splitter.inputMax());
        }
    }
}

TEST(TKPatchSplitterTest, SettingsOfTheWrongTypeAreIgnored)
{
    // The number 3 is no port type and the text "1" no sub-type, so both settings keep their
    // defaults, and the import reports no error.
    auto h = TKValuePatchHarness::make<Splitter>(settings(
        {{C::TKCompositionPortClass, 3}, {Splitter::InputMinKey, "2"}, {Splitter::InputMaxKey, 9.0}, {Splitter::IndexSubTypeKey, "1"}}));
    EXPECT_TRUE(h.importErrors().empty());
    auto& splitter = h.patchAs<Splitter>();
    EXPECT_EQ(splitter.splitterType(), C::TKPortTypeGeneric);
    EXPECT_EQ(splitter.indexSplitterSubType(), Splitter::IndexSplitterSubType::limited);

    // Each setting is judged on its own: the text "2" is dropped as a minimum, while the valid
    // maximum beside it is used. Unlike a text fed to a number input, a text in the settings is
    // not converted.
    auto number = TKValuePatchHarness::make<Splitter>(
        settings({{C::TKCompositionPortClass, C::TKPortTypeNumber}, {Splitter::InputMinKey, "2"}, {Splitter::InputMaxKey, 9.0}}));
    EXPECT_FALSE(number.patchAs<Splitter>().inputMin());
    EXPECT_EQ(number.patchAs<Splitter>().inputMax(), 9.0);
}

// A type that no port class is registered for leaves the splitter without ports until a
// registered one is set.
TEST(TKPatchSplitterTest, UnregisteredPortType)
{
    auto h = TKValuePatchHarness::make<Splitter>(settings({{C::TKCompositionPortClass, "teskComposer.portType.unheardOf"}}));
    EXPECT_TRUE(h.inputKeys().isEmpty());
    EXPECT_TRUE(h.outputKeys().isEmpty());
    // Calls the patch directly to show that running without ports returns false.
    EXPECT_FALSE(h.patch().execute(0.0, 0, TKDictionary::make()));
    EXPECT_FALSE(h.patchAs<Splitter>().inputMin());

    // Setting a registered type creates the missing ports, and values pass again without the patch
    // being made anew.
    h.patchAs<Splitter>().setSplitterType(C::TKPortTypeString);
    EXPECT_EQ(h.inputKeys(), QStringList{"Input"});
    h.setInput("Input", "back");
    h.renderFrame();
    EXPECT_EQ(h.output("Output"), TKValue("back"));
}

TEST(TKPatchSplitterTest, SettingsSurviveSavingAndReopening)
{
    // The minimum is given as the integer 0. It must not be mistaken for a missing bound, and it
    // is saved as a double.
    auto number = TKValuePatchHarness::make<Splitter>(settings({{C::TKCompositionPortClass, C::TKPortTypeNumber}, {Splitter::InputMinKey, 0}}));
    const TKDictionaryPtr state = number.patch().stateDictionary();
    // The unset maximum and the labels leave no key behind, while the sub-type is written even for
    // a number splitter.
    EXPECT_EQ(state->keys(), (QStringList{"portClass", "inputMin", "indexSubType"}));
    EXPECT_EQ(state->value("portClass"), TKValue(C::TKPortTypeNumber));
    EXPECT_EQ(state->value("inputMin").kind(), TKValue::Kind::Double);
    EXPECT_EQ(state->value("indexSubType"), TKValue(0));

    auto index = TKValuePatchHarness::make<Splitter>(settings({{C::TKCompositionPortClass, C::TKPortTypeIndex}}));
    index.patchAs<Splitter>().setLabeledIndicesArray({{std::nullopt, "A"}, {std::nullopt, "-"}, {std::nullopt, "B"}});
    index.patchAs<Splitter>().setIndexSplitterSubType(Splitter::IndexSplitterSubType::labeled);
    // 2 is the last position in this three-line menu, with "-" counted; the label numbers only go
    // up to 1.
    index.setInput("Input", 2);

    // The checks below read the reopened patch and not the one that was set up, so they see only
    // what saving kept.
    auto reopened = index.reread();
    EXPECT_TRUE(reopened.importErrors().empty());
    auto& splitter = reopened.patchAs<Splitter>();
    EXPECT_EQ(splitter.splitterType(), C::TKPortTypeIndex);
    EXPECT_EQ(splitter.indexSplitterSubType(), Splitter::IndexSplitterSubType::labeled);
    EXPECT_EQ(splitter.labeledIndicesArray(), (std::vector<Entry>{{0, "A"}, {std::nullopt, "-"}, {1, "B"}}));
    EXPECT_EQ(indexInput(reopened)->inputOptions(), (QStringList{"A", "-", "B"}));
    EXPECT_EQ(indexInput(reopened)->getIntValue(), 2);

    // Whole numbers are used as bounds because an index port drops fractions, which would blur a
    // comparison of the range before and after.
    auto limited = TKValuePatchHarness::make<Splitter>(
        settings({{C::TKCompositionPortClass, C::TKPortTypeIndex}, {Splitter::InputMinKey, 1.0}, {Splitter::InputMaxKey, 6.0}}));
    auto limitedAgain = limited.reread();
    EXPECT_EQ(limitedAgain.patchAs<Splitter>().inputMin(), 1.0);
    EXPECT_EQ(limitedAgain.patchAs<Splitter>().inputMax(), 6.0);
    EXPECT_EQ(limitedAgain.patchAs<Splitter>().indexSplitterSubType(), Splitter::IndexSplitterSubType::limited);
}

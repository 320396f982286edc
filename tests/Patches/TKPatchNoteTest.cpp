// The editor's note: size, text and colour, read from and written to compositions.

#include "TKTestPrinters.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Editor/TKPatchNote.h"
#include "TKColorForms.h"

#include <gtest/gtest.h>

using namespace tkvaluetest;

namespace {

using C = TKCompositionConstants;
using Note = TKPatchNote;

// Leaves out the key of an argument that is none, so a case can tell a missing component from one
// of another type: colorSettings(1, 0, 0, none) holds three keys, colorSettings(1, 0, "0", 1) all
// four.
TKDictionaryPtr colorSettings(const TKValue& red, const TKValue& green, const TKValue& blue, const TKValue& alpha)
{
    auto settings = TKDictionary::make();
    const std::pair<QString, TKValue> components[] = {{Note::RedComponentSettingsKey, red},
                                                      {Note::GreenComponentSettingsKey, green},
                                                      {Note::BlueComponentSettingsKey, blue},
                                                      {Note::AlphaComponentSettingsKey, alpha}};
    for (const auto& [key, value] : components) {
        if (!value.isNone())
            settings->insert(key, value);
    }
    return settings;
}

TEST(TKPatchNote, ClassAndDefaults)
{
    EXPECT_EQ(Note::patchTypeIdentifier(), "teskComposer.patch.note");
    EXPECT_EQ(Note::localizedName(), "Note");
    EXPECT_EQ(Note::localizedDescription(), "Write a note to document your composition");

    auto h = TKValuePatchHarness::make<Note>();
    EXPECT_TRUE(h.importErrors().empty()); // nothing missing is reported
    const Note& note = h.patchAs<Note>();
    EXPECT_EQ(note.width(), 150.0);
    EXPECT_EQ(note.height(), 150.0);
    EXPECT_EQ(note.titleString(), "Empty Note (click to edit)");
    EXPECT_EQ(note.color(), TKColor::fromHSB(0.33, 0.6, 0.9, 0.8));
    EXPECT_EQ(note.executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);

    // No ports, and never evaluated.
    EXPECT_TRUE(note.inputPorts().empty());
    EXPECT_TRUE(note.outputPorts().empty());
    // Two frames, so that a run on the first frame or only on a later one would show; the record
    // stays empty although the execution mode is the processor's.
    h.renderFrame();
    h.renderFrame();
    EXPECT_TRUE(h.executions().empty());
}

TEST(TKPatchNote, SizeAndTextAlone)
{
    // One size is a whole number and the other a fraction; both are read as numbers. Text and
    // colour are left out and must keep their defaults, so these settings do not depend on each
    // other.
    auto h = TKValuePatchHarness::make<Note>(TKDictionary::make({{Note::WidthSettingsKey, 300}, {Note::HeightSettingsKey, 120.5}}));
    const Note& note = h.patchAs<Note>();
    EXPECT_EQ(note.width(), 300.0);
    EXPECT_EQ(note.height(), 120.5);
    EXPECT_EQ(note.titleString(), Note::DefaultTitleString);
    EXPECT_EQ(note.color(), Note::defaultColor());

    // Values of another type are passed over silently.
    auto wrong = TKValuePatchHarness::make<Note>(TKDictionary::make(
        {{Note::WidthSettingsKey, "300"}, {Note::HeightSettingsKey, TKValue()}, {Note::TitleStringSettingsKey, 7}}));
    EXPECT_TRUE(wrong.importErrors().empty());
    EXPECT_EQ(wrong.patchAs<Note>().width(), 150.0);
    EXPECT_EQ(wrong.patchAs<Note>().height(), 150.0);
    EXPECT_EQ(wrong.patchAs<Note>().titleString(), Note::DefaultTitleString);

    // Line breaks and markup characters come through as plain text, neither stripped nor
    // interpreted.
    auto text = TKValuePatchHarness::make<Note>(TKDictionary::make({{Note::TitleStringSettingsKey, "Line 1\nLine <b>2</b>"}}));
    EXPECT_EQ(text.patchAs<Note>().titleString(), "Line 1\nLine <b>2</b>");
}

// The colour is taken only with all four components, each read as written (0...1).
TEST(TKPatchNote, ColorFromComponents)
{
    // A value that holds nothing, which colorSettings leaves out of the dictionary.
    const TKValue none;
    const struct {
        TKDictionaryPtr settings;
        TKColor expected;
    } cases[] = {
        {colorSettings(1, 0, 0, 1), TKColor(1, 0, 0, 1)},
        {colorSettings(1, 0, 0, 0.25), TKColor(1, 0, 0, 0.25)},
        {colorSettings(0.2, 0.4, 0.6, 0.8), TKColor(0.2, 0.4, 0.6, 0.8)},
        {colorSettings(true, 0, 0, 1), TKColor(1, 0, 0, 1)},
        // Beyond 0...1 (and NaN) are limited to it.
        {colorSettings(1.5, -1, std::nan(""), 2), TKColor(1, 0, 0, 1)},
        // A component missing or of another type: the colour stays.
        {colorSettings(1, 0, 0, none), Note::defaultColor()},
        {colorSettings(none, 0, 0, 1), Note::defaultColor()},
        {colorSettings(1, none, 0, 1), Note::defaultColor()},
        {colorSettings(1, 0, "0", 1), Note::defaultColor()},
    };
    // Each case reads into a note of its own, so a refused colour shows as the default and not as
    // the colour of the case before. A refused colour is no import error either.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        auto h = TKValuePatchHarness::make<Note>(c.settings);
        EXPECT_TRUE(h.importErrors().empty());
        EXPECT_EQ(h.patchAs<Note>().color(), c.expected);
    }
}

// Each setter reports the same property, other, so the count is what shows that none of them stays
// silent.
TEST(TKPatchNote, SettersNotify)
{
    const auto note = std::make_shared<Note>();
    int notifications = 0;
    const auto connection = note->changed().connect([&notifications](TKPatchProperty property) {
        EXPECT_EQ(property, TKPatchProperty::other);
        ++notifications;
    });
    note->setWidth(200);
    note->setHeight(80);
    note->setColor(TKColor(0, 0, 1, 0.5));
    note->setTitleString("Hello");
    note->setTitleString("Hello"); // also for the value held
    // One each for width, height and colour, and two for the text set twice: setting an equal
    // value is not filtered out.
    EXPECT_EQ(notifications, 5);
    EXPECT_EQ(note->width(), 200.0);
    EXPECT_EQ(note->height(), 80.0);
    EXPECT_EQ(note->color(), TKColor(0, 0, 1, 0.5));
    EXPECT_EQ(note->titleString(), "Hello");
}

TEST(TKPatchNote, SavedAndReopened)
{
    // A new note: its colour in 8 bits.
    auto fresh = TKValuePatchHarness::make<Note>();
    // The keys are spelled out here and not taken from the constants, so a changed constant, which
    // could leave saved compositions unread, fails the test. Their order is compared too.
    const TKDictionaryPtr state = fresh.patch().stateDictionary();
    EXPECT_EQ(state->keys(), (QStringList{"width", "height", "titlestring", "redcomponent", "greencomponent",
                                          "bluecomponent", "alphacomponent"}));
    EXPECT_EQ(state->value("width"), 150.0);
    EXPECT_EQ(state->value("titlestring"), "Empty Note (click to edit)");
    // Saving rounds each component to a step of 1/255. The default's alpha of 0.8 falls on a step,
    // 0.8 x 255 = 204; the red is compared with the quantised colour.
    const TKColor quantised = TKColorQuantized(Note::defaultColor());
    EXPECT_EQ(state->value("redcomponent").toDouble(), quantised.red);
    EXPECT_EQ(state->value("alphacomponent").toDouble(), 204 / 255.0);

    auto h = TKValuePatchHarness::make<Note>();
    // A reference into h, which is used to the end of the test: each reread of h below saves what
    // the note holds at that moment.
    Note& note = h.patchAs<Note>();
    note.setWidth(321.5);
    note.setHeight(42);
    // Letters beyond ASCII, a character that takes two UTF-16 units in a QString and a line break
    // must all survive.
    note.setTitleString(QStringLiteral("Gr\u00FC\u00DFe \U0001F600\nzweite Zeile"));
    note.setColor(TKColor(1, 0, 0, 1));
    auto again = h.reread();
    EXPECT_TRUE(again.importErrors().empty());
    const Note& read = again.patchAs<Note>();
    EXPECT_EQ(read.width(), 321.5);
    EXPECT_EQ(read.height(), 42.0);
    EXPECT_EQ(read.titleString(), note.titleString());
    EXPECT_EQ(read.color(), TKColor(1, 0, 0, 1)); // opaque stays opaque

    // Every swatch colour survives saving and reopening as the 8-bit colour, and stays there.
    for (double hue : {0.0, 0.08, 0.17, 0.33, 0.5, 0.67, 0.75, 0.83, 0.9, 0.98}) {
        SCOPED_TRACE(hue);
        note.setColor(TKColor::fromHSB(hue, 0.6, 0.9, 0.8));
        auto once = h.reread();
        EXPECT_EQ(once.patchAs<Note>().color(), TKColorQuantized(note.color()));
        EXPECT_EQ(once.patchAs<Note>().color().alpha, 204 / 255.0);
        // Rounding a colour that is already on the 8-bit steps must change nothing, otherwise each
        // save could shift it a little further.
        auto twice = once.reread();
        EXPECT_EQ(twice.patchAs<Note>().color(), once.patchAs<Note>().color());
    }
}

} // namespace

#include "Editor/PatchLibraryFilter.h"

#include "TKFakePatchLibrary.h"

#include "TKComposerCore.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using tkeditortest::FakePatchLibrary;
using N = EditorColors::Name;

TEST(PatchLibraryFilter, FoundNamesFollowTheSearchText)
{
    const FakePatchLibrary library = FakePatchLibrary::standard();
    struct Case {
        const char* search;
        QStringList names;
    };
    const Case cases[] = {
        {"", {"Clear", "Color Mixer", "Image Loader", "LFO", "Orphan", "Round", "Sprite"}},
        // The generic placeholder is never listed.
        {"gen", {}},
        {"Generic", {}},
        // Two letters wherever they stand together, in the catalogue's order; capitals match as
        // lower case does. Names found by their description follow those found by their name.
        {"lo", {"Color Mixer", "Image Loader", "LFO"}},
        {"LO", {"Color Mixer", "Image Loader", "LFO"}},
        {"lO", {"Color Mixer", "Image Loader", "LFO"}},
        {"o", {"Color Mixer", "Image Loader", "LFO", "Orphan", "Round"}},
        {"quad", {"Sprite"}},
        {"oscillator", {"LFO"}},
        // A blank is a character like any other; nothing is trimmed.
        {" ", {"Color Mixer", "Image Loader", "Clear", "LFO", "Round", "Sprite"}},
        {"r ", {"Color Mixer"}},
        {"e l", {"Image Loader"}},
        {" round", {}},
        {"xyz", {}},
        {"sprite", {"Sprite"}},
        // The generic placeholder is not found by its description either.
        {"stands", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PatchLibraryFilter::foundPatchNames(library, QString::fromUtf8(c.search)), c.names) << '"' << c.search << '"';
}

TEST(PatchLibraryFilter, RowsTakeColourIdentifierAndDescriptionFromTheirClass)
{
    const FakePatchLibrary library = FakePatchLibrary::standard();
    struct Case {
        const char* name;
        N color;
        const char* id;
        const char* description;
    };
    const Case cases[] = {
        {"Sprite", N::PatchColorExecutionModeConsumer, "teskComposer.patch.sprite", "Draws a quad."},
        {"LFO", N::PatchColorExecutionModeProvider, "teskComposer.patch.lfo", "A low-frequency oscillator."},
        {"Round", N::PatchColorExecutionModeProcessor, "teskComposer.patch.round", "Rounds a number."},
        {"Color Mixer", N::PatchColorExecutionModeProcessor, "teskComposer.patch.colormixer", ""},
        // A name without class: the processor's colour, no identifier, no description.
        {"Orphan", N::PatchColorExecutionModeProcessor, "", ""},
        // Names match exactly.
        {"sprite", N::PatchColorExecutionModeProcessor, "", ""},
    };
    QStringList names;
    for (const Case& c : cases)
        names << c.name;
    const std::vector<PatchListItem> items = PatchLibraryFilter::listItems(library, names);
    ASSERT_EQ(items.size(), std::size(cases));
    for (size_t i = 0; i < items.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(items[i].patchName, c.name);
        EXPECT_EQ(items[i].patchColor, c.color) << c.name;
        EXPECT_EQ(items[i].patchID, c.id) << c.name;
        EXPECT_EQ(items[i].patchDescription, c.description) << c.name;
    }
}

TEST(PatchLibraryFilter, TheFirstClassOfANameWins)
{
    FakePatchLibrary library;
    library.add("teskComposer.patch.first", "Twin", TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer)
        .add("teskComposer.patch.second", "Twin", TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    const std::vector<PatchListItem> items = PatchLibraryFilter::listItems(library, {"Twin"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].patchID, "teskComposer.patch.first");
    EXPECT_EQ(items[0].patchColor, N::PatchColorExecutionModeConsumer);
}

// A new user looking for scripting finds the script patch, by its name or its description.
TEST(PatchLibraryFilter, TheCoreCatalogueFindsTheScriptPatch)
{
    for (const char* search : {"script", "Script", "lua", "LUA"})
        EXPECT_TRUE(PatchLibraryFilter::foundPatchNames(TKComposerCore::shared(), search).contains("LUA")) << search;
}

TEST(PatchLibraryFilter, TheCoreCatalogueNeverListsTheGenericPatch)
{
    const QStringList names = PatchLibraryFilter::foundPatchNames(TKComposerCore::shared(), QString());
    EXPECT_FALSE(names.isEmpty());
    EXPECT_FALSE(names.contains("Generic"));
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    for (const PatchListItem& item : PatchLibraryFilter::listItems(TKComposerCore::shared(), names))
        EXPECT_FALSE(item.patchID.isEmpty()) << qPrintable(item.patchName);
}

} // namespace

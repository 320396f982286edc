/*
 * Holds the editor's colours in one constant table and answers lookups by enum value, by text name
 * and by appearance. The enum value is used directly as the row index, so the table has to follow
 * the order of the enumeration, which is checked at compile time. Callers that give no appearance
 * get the one derived from the application's palette at that moment.
 */
#include "EditorColors.h"

#include <QGuiApplication>
#include <QPalette>

#include <array>

namespace {

struct Entry {
    // Repeats the row's position so that the order can be checked.
    EditorColors::Name name;
    const char* text;
    // Both values are 0xAARRGGBB, the layout of QRgb.
    QRgb light;
    QRgb dark;
};

using N = EditorColors::Name;

// Node colours carry black text in the light appearance and white text in the dark one.
constexpr std::array<Entry, EditorColors::nameCount> kCatalogue{{
    {N::PatchColorExecutionModeProcessor, "PatchColorExecutionModeProcessor", 0xff86bb8f, 0xff3f6e4a},
    {N::PatchColorExecutionModeProvider, "PatchColorExecutionModeProvider", 0xffa396d9, 0xff5a4c94},
    {N::PatchColorExecutionModeConsumer, "PatchColorExecutionModeConsumer", 0xffe394ab, 0xff8e3e5a},
    {N::PatchColorProcessStateUntouched, "PatchColorProcessStateUntouched", 0xffbdbdbd, 0xff4a4a4a},
    {N::PatchColorProcessStateEvaluated, "PatchColorProcessStateEvaluated", 0xfff2c14e, 0xffa07a1e},
    {N::PatchColorProcessStateProcessed, "PatchColorProcessStateProcessed", 0xff5cc46a, 0xff2e8a3c},
    {N::ConnectionLineStateNotConnected, "ConnectionLineStateNotConnected", 0xff9a9a9a, 0xff7a7a7a},
    {N::ConnectionLineStatePassedThrough, "ConnectionLineStatePassedThrough", 0xff3a8ee6, 0xff5aa8ff},
    {N::ConnectionLineStateNeedsConversion, "ConnectionLineStateNeedsConversion", 0xffe69a2e, 0xfff2b04e},
    {N::ConnectionLineStateCantConvert, "ConnectionLineStateCantConvert", 0xffd9463b, 0xfff05a4e},
    {N::EditorCanvasBackground, "EditorCanvasBackground", 0xfff4f4f2, 0xff1e1f22},
    {N::EditorCanvasGridLines, "EditorCanvasGridLines", 0xffe0e0dc, 0xff2c2e32},
    {N::EditorToolbarBackground, "EditorToolbarBackground", 0xffececea, 0xff28292c},
}};

// A forgotten row is caught as well: the array would be filled up with a zeroed entry, whose name
// 0 does not match its index. A new colour needs an enum value, a larger nameCount and a row at
// the same position.
constexpr bool catalogueFollowsTheNames()
{
    for (size_t i = 0; i < kCatalogue.size(); ++i) {
        if (static_cast<size_t>(kCatalogue[i].name) != i)
            return false;
    }
    return true;
}
static_assert(catalogueFollowsTheNames(), "the catalogue lists the names in their order");

const Entry& entry(N name)
{
    return kCatalogue[static_cast<size_t>(name)];
}

} // namespace

QString EditorColors::name(Name name)
{
    return QString::fromLatin1(entry(name).text);
}

std::optional<EditorColors::Name> EditorColors::fromName(const QString& name)
{
    for (const Entry& e : kCatalogue) {
        // The match is exact, including case.
        if (name == QLatin1String(e.text))
            return e.name;
    }
    return std::nullopt;
}

QColor EditorColors::color(Name name, Appearance appearance)
{
    const Entry& e = entry(name);
    // fromRgba() keeps the alpha byte of the table value, where fromRgb() would ignore it.
    return QColor::fromRgba(appearance == Appearance::dark ? e.dark : e.light);
}

QColor EditorColors::color(Name name)
{
    return color(name, currentAppearance());
}

EditorColors::Appearance EditorColors::currentAppearance()
{
    // The palette belongs to QGuiApplication. With no application, or only a QCoreApplication, the
    // answer is light.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return Appearance::light;
    // Lightness runs from 0 to 255: a window colour of #1e1f22 has about 32 and counts as dark,
    // #f4f4f2 has about 243 and counts as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

EditorColors::Name EditorColors::executionModeColorName(TKPlugInExecutionMode mode)
{
    switch (mode) {
    case TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor: return Name::PatchColorExecutionModeProcessor;
    case TKPlugInExecutionMode::kTKPlugInExecutionModeProvider: return Name::PatchColorExecutionModeProvider;
    default: return Name::PatchColorExecutionModeConsumer;
    }
}

QColor EditorColors::patchSelectionColor()
{
    // The same in both appearances, so it is not in the catalogue.
    return QColor::fromRgbF(0.3f, 0.3f, 0.8f, 1.0f);
}

/*
 * Stores a note's size, colour and text, and moves them to and from the settings record. The
 * setters share one path: change assigns the field under the graph lock, then sends the
 * notification. setUp goes through the same setters, so loading a record notifies like an edit
 * does, while a setting it can't use leaves the field as it was. stateDictionary writes under the
 * keys that setUp looks up.
 */
#include "TKPatchNote.h"

#include "TKColorForms.h"
#include "TKCompositionImporterProtocol.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// NaN is tested first because std::clamp would hand it back: its comparisons with both limits are
// false.
double unitComponent(double value)
{
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

} // namespace

template <typename Assign>
void TKPatchNote::change(Assign&& assign)
{
    {
        // The inner scope ends this guard before notifyChanged runs, so listeners are not called
        // under the lock taken here.
        std::lock_guard graph(graphLock());
        assign();
    }
    notifyChanged(TKPatchProperty::other);
}

void TKPatchNote::setWidth(double width)
{
    change([&] { m_width = width; });
}

void TKPatchNote::setHeight(double height)
{
    change([&] { m_height = height; });
}

void TKPatchNote::setColor(const TKColor& color)
{
    change([&] { m_color = color; });
}

void TKPatchNote::setTitleString(const QString& text)
{
    change([&] { m_titleString = text; });
}

void TKPatchNote::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // The importer may translate the key before the lookup. A null record answers null for each
    // key, so every field keeps its value.
    const auto stored = [&](const QString& settingsKey) -> const TKValue* {
        return attributes ? attributes->find(importer.translateIvarKey(settingsKey, this)) : nullptr;
    };
    // A value of another type counts as absent.
    const auto number = [&](const QString& settingsKey) -> std::optional<double> {
        const TKValue* value = stored(settingsKey);
        return value && value->isNumber() ? std::optional<double>(value->toDouble()) : std::nullopt;
    };

    if (const std::optional<double> width = number(WidthSettingsKey))
        setWidth(*width);
    if (const std::optional<double> height = number(HeightSettingsKey))
        setHeight(*height);
    if (const TKValue* title = stored(TitleStringSettingsKey); title && title->isString())
        setTitleString(title->string());
    // Each component is looked for only when the one before it was found.
    if (const std::optional<double> red = number(RedComponentSettingsKey)) {
        if (const std::optional<double> green = number(GreenComponentSettingsKey)) {
            if (const std::optional<double> blue = number(BlueComponentSettingsKey)) {
                if (const std::optional<double> alpha = number(AlphaComponentSettingsKey))
                    setColor(TKColor(unitComponent(*red), unitComponent(*green), unitComponent(*blue), unitComponent(*alpha)));
            }
        }
    }
    // Runs whatever was found above, also for a null record.
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchNote::stateDictionary() const
{
    const TKColor color = TKColorQuantized(m_color);
    return TKDictionary::make({
        {WidthSettingsKey, m_width},
        {HeightSettingsKey, m_height},
        {TitleStringSettingsKey, m_titleString},
        {RedComponentSettingsKey, color.red},
        {GreenComponentSettingsKey, color.green},
        {BlueComponentSettingsKey, color.blue},
        {AlphaComponentSettingsKey, color.alpha},
    });
}

#pragma once

#include "TKPatch.h"

// A note on the canvas: a coloured card of a given size with a text that documents the
// composition. It has no ports and is never evaluated; the editor draws and edits it.
//
// Each setter takes the graph lock and sends the change notification, also for the value held.
class TKPatchNote : public TKPatch {
    TK_PATCH_CLASS(TKPatchNote)
public:
    // Settings keys.
    static inline const QString WidthSettingsKey = QStringLiteral("width");
    static inline const QString HeightSettingsKey = QStringLiteral("height");
    static inline const QString TitleStringSettingsKey = QStringLiteral("titlestring");
    static inline const QString RedComponentSettingsKey = QStringLiteral("redcomponent");
    static inline const QString GreenComponentSettingsKey = QStringLiteral("greencomponent");
    static inline const QString BlueComponentSettingsKey = QStringLiteral("bluecomponent");
    static inline const QString AlphaComponentSettingsKey = QStringLiteral("alphacomponent");

    static constexpr double DefaultWidth = 150.0;
    static constexpr double DefaultHeight = 150.0;
    static inline const QString DefaultTitleString = QStringLiteral("Empty Note (click to edit)");
    // A pastel green: hue 0.33, saturation 0.6, brightness 0.9, alpha 0.8.
    static TKColor defaultColor() { return TKColor::fromHSB(0.33, 0.6, 0.9, 0.8); }

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.note"); }
    static QString localizedName() { return QStringLiteral("Note"); }
    static QString localizedDescription() { return QStringLiteral("Write a note to document your composition"); }

    // The card's size in canvas points.
    double width() const { return m_width; }
    void setWidth(double width);
    double height() const { return m_height; }
    void setHeight(double height);
    // The card's fill colour.
    TKColor color() const { return m_color; }
    void setColor(const TKColor& color);
    // The note's text, plain.
    const QString& titleString() const { return m_titleString; }
    void setTitleString(const QString& text);

    // Reads what the record holds of size, text and colour; the colour only when all four
    // components are numbers (each limited to 0...1). Nothing missing is reported.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // Size, text, and the colour's components in 8 bits, as the user interface describes colours.
    TKDictionaryPtr stateDictionary() const override;

private:
    template <typename Assign>
    void change(Assign&& assign);

    double m_width = DefaultWidth;
    double m_height = DefaultHeight;
    TKColor m_color = defaultColor();
    QString m_titleString = DefaultTitleString;
};

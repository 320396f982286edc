#pragma once

#include "TKColor.h"
#include "TKValue.h"

#include <optional>

// The two serial forms of a colour.
//
// String form: "R=1.000 G=0.500 B=0.000 A=1.000", each component with "%.3f" (locale-free).
// Dictionary form: {"red", "green", "blue", "alpha"} as 32-bit floats, in sRGB.

// Reads the string form: tokens split at single spaces, each split at "="; keys R, G, B, A in
// any case; values clamped to 0...1 (NaN to 0); a missing component is 1. No text gives no colour.
std::optional<TKColor> TKColorFromString(const std::optional<QString>& text);
TKColor TKColorFromString(const QString& text);

// Writes the string form from the colour's own components.
QString TKColorAsString(const TKColor& color);

// Reads the dictionary form: texts read as their leading number, numbers as 32-bit floats,
// anything else or a missing key as 0; values clamped to 0...1 (NaN to 0). No dictionary gives no colour.
std::optional<TKColor> TKColorFromDictionary(const TKDictionaryPtr& dictionary);

// One component of the dictionary form, as a 32-bit float; 0 when missing or unreadable.
float TKColorComponentFromDictionary(const QString& key, const TKDictionary& dictionary);

// Writes the dictionary form.
TKDictionaryPtr TKColorAsDictionary(const TKColor& color);

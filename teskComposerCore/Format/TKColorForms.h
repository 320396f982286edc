#pragma once

#include "TKColor.h"
#include "TKValue.h"

#include <optional>

// The serial forms of a colour.
//
// String form: "R=1.000 G=0.500 B=0.000 A=1.000", each component with "%.3f" (locale-free).
// Dictionary form: {"red", "green", "blue", "alpha"} as 32-bit floats, in sRGB.
// Hex form: "#FF000080", red, green, blue and alpha in 8 bits each: how the user interface
// describes its colours (the note's colour, the timeline curves' colours).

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

// Writes the hex form, upper-case digits; each component limited to 0...1 (NaN as 0) and rounded
// to the nearest 255th.
QString TKColorAsHexString(const TKColor& color);

// Reads the hex form: the part after the "#" when the text holds exactly one, else the whole
// text, is read from its start as an unsigned hexadecimal number (white space before it skipped,
// an optional "0x" taken, a number beyond 64 bits read as the largest one). Its bits 24...31 give
// red, 16...23 green, 8...15 blue and 0...7 alpha, each in 255ths; without a hexadecimal digit
// the colour is transparent black. So "#RRGGBB" reads as red 0, green RR, blue GG and alpha BB.
TKColor TKColorFromHexString(QStringView text);

// The sRGB colour of a colour of the user interface: its components in 8 bits, as the hex form
// gives them.
TKColor TKColorQuantized(const TKColor& color);

#pragma once

#include "TKValue.h"

#include <QByteArray>

#include <optional>

// Conversion between property-list values and JSON text. Booleans stay booleans, whole numbers
// stay integers.
//
// Values with no JSON form (data, dates, colours, points, rectangles, structures, images,
// objects, numbers that are not finite) are left out of the dictionaries and arrays that hold
// them; a top level with no JSON form gives nothing.
std::optional<QByteArray> TKJSONDataFromValue(const TKValue& value, bool prettyPrinted = true);

// The value of JSON text in UTF-8: objects become dictionaries, arrays arrays, null none. Nothing
// for text that is not valid UTF-8 or not JSON.
std::optional<TKValue> TKValueFromJSONData(const QByteArray& data);

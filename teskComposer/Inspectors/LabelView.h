#pragma once

#include <cstdint>
#include <optional>

// How a row of an editable label list shows its label: as an inline text field exactly while the
// list is editing and the row is the selected one, else as plain text. The list paints the rows
// and places its one field over the row this answers true for.
struct LabelView {
    static bool showsTextField(std::optional<int64_t> selectedIndex, int64_t index, bool isEditable)
    {
        return isEditable && selectedIndex && *selectedIndex == index;
    }
};

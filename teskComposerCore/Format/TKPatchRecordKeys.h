#pragma once

#include <QString>

// Keys of a patch record's state dictionary that both its reader and its writer name.
namespace TKPatchRecordKeys {
inline const QString position = QStringLiteral("position");
inline const QString isExpanded = QStringLiteral("isExpanded");
inline const QString name = QStringLiteral("name");
inline const QString inputPortStates = QStringLiteral("inputPortStates");
inline const QString outputPortStates = QStringLiteral("outputPortStates");
} // namespace TKPatchRecordKeys

#pragma once

#include <QString>

// Characters of several code points each, which text walkers must keep whole.
inline const QString kDecomposedE = QStringLiteral("e\u0301");
inline const QString kFlag = QStringLiteral("\U0001F1E9\U0001F1EA"); // regional indicators D E

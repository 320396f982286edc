#pragma once

#include <QString>

// Puts a space before every upper-case or title-case letter: "inputImage" -> "input Image".
QString TKCamelCaseToWords(const QString& string);

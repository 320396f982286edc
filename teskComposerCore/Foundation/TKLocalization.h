#pragma once

#include <QString>

// The translation of key in the application's string table; the key itself when there is none.
QString TKLocalized(const QString& key, const QString& comment = QString());

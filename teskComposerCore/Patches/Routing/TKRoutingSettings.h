#pragma once

#include "TKValue.h"

#include <QString>

#include <cstdint>
#include <optional>

class TKCompositionImporterProtocol;

// Settings shared by the patches whose data ports take a class or a number from their settings
// (Input Splitter, Multiplexer, Demultiplexer, Watcher).
namespace TKRoutingSettings {

// The most data ports a count setting gives.
inline constexpr int64_t kMaximumPortCount = 1024;

// The port type under "portClass", passed through the importer's translation; the generic port
// type when the importer answers none. None when the setting is missing or not a string.
std::optional<QString> readPortClass(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer);

// The count under the key, within 0...kMaximumPortCount. A missing or non-integer count is
// reported as "Can't find Ivar '<key>' for <patchName> patch." and gives none; a count above the
// maximum is reported and gives the maximum; a negative count gives 0.
std::optional<int64_t> readPortCount(const TKDictionaryPtr& attributes, const QString& key, const QString& patchName,
                                     TKCompositionImporterProtocol& importer);

// "<prefix><n>": the key of the n-th counted port ("Input 3").
QString countedPortKey(const QString& prefix, int64_t n);
// n when the key is "<prefix><n>" with 0 <= n < kMaximumPortCount, else -1.
int64_t countedPortIndex(const QString& prefix, const QString& key);

} // namespace TKRoutingSettings

#pragma once

#include "CompositionFileWriter.h"

#include <utility>
#include <vector>

// The settings writers of the patch classes that keep settings in their state dictionary: each
// writes the keys its class's set-up reads, by patch type identifier.
std::vector<std::pair<QString, CompositionFileWriter::StateDictionaryWriter>> patchSettingsWriters();

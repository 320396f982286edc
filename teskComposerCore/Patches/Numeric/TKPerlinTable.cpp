/*
 * Turns the seed text into a 32-bit hash and fills every table entry from one generator draw, so
 * equal texts give equal tables.
 */
#include "TKPerlinTable.h"

#include "TKRand48.h"

TKPerlinTable::TKPerlinTable(const QString& seed)
{
    TKRand48 generator(seedHash(seed));
    for (uint8_t& entry : m_entries)
        entry = uint8_t(generator.next() * 255.0);
}

uint32_t TKPerlinTable::seedHash(const QString& seed)
{
    uint32_t hash = 2166136261u;
    for (const char byte : seed.toUtf8()) {
        hash ^= uint8_t(byte);
        hash *= 16777619u;
    }
    return hash;
}

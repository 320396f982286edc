#include "TKUUID.h"

#include <array>
#include <cstdint>
#include <random>

namespace {

// The 16 bytes of a version 4 (random) UUID from a per-thread generator seeded by the system.
std::array<uint8_t, 16> tkRandomUUIDBytes()
{
    thread_local std::mt19937_64 generator([] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }());
    std::array<uint8_t, 16> bytes;
    const uint64_t high = generator();
    const uint64_t low = generator();
    for (int i = 0; i < 8; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(high >> (56 - 8 * i));
        bytes[static_cast<size_t>(i + 8)] = static_cast<uint8_t>(low >> (56 - 8 * i));
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

} // namespace

QUuid TKNewUUID()
{
    const std::array<uint8_t, 16> bytes = tkRandomUUIDBytes();
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

QString TKNewUUIDString()
{
    // Formatted directly, since patches, ports and connections each take one while a file is read.
    const std::array<uint8_t, 16> bytes = tkRandomUUIDBytes();

    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    char16_t text[36];
    int out = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[out++] = u'-';
        text[out++] = digits[bytes[i] >> 4];
        text[out++] = digits[bytes[i] & 0x0F];
    }
    return QString(reinterpret_cast<const QChar*>(text), 36);
}

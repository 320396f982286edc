/*
 * Turns client credentials from plain text to a prefixed base64url text and back, and holds the
 * pair an instance was built with. scramble() and unscramble() run the same steps in opposite
 * order, so they have to change together, and a change to the key or the mixing makes texts
 * scrambled earlier unreadable.
 */
#include "ZRWebServiceClientCredentials.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>

namespace {

const QLatin1String scrambledPrefix("zr1.");
constexpr QByteArrayView scrambleKey("teskComposer accounts");

// Its own inverse: each byte mixed with the key and its position.
QByteArray mixed(QByteArray bytes)
{
    // The position term is cut to one byte: at i = 7 it is 270, which is mixed in as 14.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(uchar(bytes[i]) ^ uchar(scrambleKey[i % scrambleKey.size()]) ^ uchar(i * 37 + 11));
    return bytes;
}

constexpr auto base64Options = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

} // namespace

ZRWebServiceClientCredentials::ZRWebServiceClientCredentials(const QString& obfuscatedClientId,
    const QString& obfuscatedClientSecret, const QString& redirectURI, const std::optional<QString>& redirectURIState,
    ZRWebServiceProvider serviceProvider, const QString& serviceProviderClassTypeIdentifier,
    const ZRAccountClass* serviceProviderClassType)
    : m_redirectURI(redirectURI)
    , m_redirectURIState(redirectURIState)
    , m_serviceProvider(serviceProvider)
    , m_serviceProviderClassTypeIdentifier(serviceProviderClassTypeIdentifier)
    , m_serviceProviderClassType(serviceProviderClassType)
{
    std::optional<QString> id = unscramble(obfuscatedClientId);
    std::optional<QString> secret = unscramble(obfuscatedClientSecret);
    // Both or neither: if one text does not unscramble, the other is not set either.
    if (id && secret) {
        m_clientID = std::move(id);
        m_clientSecret = std::move(secret);
    }
}

QString ZRWebServiceClientCredentials::scramble(const QString& plain)
{
    QByteArray bytes = mixed(plain.toUtf8());
    std::reverse(bytes.begin(), bytes.end());
    return scrambledPrefix + QString::fromLatin1(bytes.toBase64(base64Options));
}

std::optional<QString> ZRWebServiceClientCredentials::unscramble(const QString& scrambled)
{
    if (!scrambled.startsWith(scrambledPrefix))
        return std::nullopt;
    const QByteArray encoded = scrambled.mid(scrambledPrefix.size()).toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(encoded, base64Options | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QByteArray bytes = *decoded;
    // Reversed before mixing, because mixed() depends on the positions the bytes had in the plain
    // text.
    std::reverse(bytes.begin(), bytes.end());
    bytes = mixed(bytes);
    // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
    // bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

#include "ZRPublicDataStore.h"

#include "ZRAccountLog.h"
#include "ZRSetAside.h"

#include "Files/AtomicFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Reads a property list of one dictionary of strings, and nothing else.
std::optional<QVariantMap> readStringDictionary(const QByteArray& bytes, QString* reason)
{
    QXmlStreamReader xml(bytes);
    QVariantMap dictionary;
    enum class State { start, plist, dict, key, afterKey, value, afterDict, end } state = State::start;
    QString key;
    auto fail = [&](const QString& why) {
        *reason = why;
        return std::nullopt;
    };
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartDocument || token == QXmlStreamReader::DTD || token == QXmlStreamReader::Comment
            || token == QXmlStreamReader::EndDocument || token == QXmlStreamReader::ProcessingInstruction)
            continue;
        if (token == QXmlStreamReader::Characters && xml.isWhitespace() && state != State::key && state != State::value)
            continue;
        if (token == QXmlStreamReader::EntityReference)
            return fail(QStringLiteral("an entity reference"));
        const QStringView name = xml.name();
        switch (state) {
        case State::start:
            if (token != QXmlStreamReader::StartElement || name != QLatin1String("plist"))
                return fail(QStringLiteral("no property list"));
            state = State::plist;
            break;
        case State::plist:
            if (token != QXmlStreamReader::StartElement || name != QLatin1String("dict"))
                return fail(QStringLiteral("the root is not a dictionary"));
            state = State::dict;
            break;
        case State::dict:
            if (token == QXmlStreamReader::EndElement) {
                state = State::afterDict;
            } else if (token == QXmlStreamReader::StartElement && name == QLatin1String("key")) {
                key = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                state = State::afterKey;
            } else {
                return fail(QStringLiteral("a dictionary entry without its key"));
            }
            break;
        case State::afterKey:
            if (token != QXmlStreamReader::StartElement || name != QLatin1String("string"))
                return fail(QStringLiteral("the value of \"%1\" is not a string").arg(key));
            dictionary.insert(key, xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
            state = State::dict;
            break;
        case State::afterDict:
            if (token != QXmlStreamReader::EndElement)
                return fail(QStringLiteral("more than one value"));
            state = State::end;
            break;
        default:
            return fail(QStringLiteral("content after the property list"));
        }
    }
    if (xml.hasError())
        return fail(QStringLiteral("unreadable XML at line %1: %2").arg(xml.lineNumber()).arg(xml.errorString()));
    if (state != State::end)
        return fail(QStringLiteral("an incomplete property list"));
    return dictionary;
}

QByteArray writeStringDictionary(const QVariantMap& dictionary)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("dict"));
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it) {
        xml.writeTextElement(QStringLiteral("key"), it.key());
        xml.writeTextElement(QStringLiteral("string"), it.value().toString());
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

bool isStringDictionary(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = value.toMap();
    return std::all_of(map.begin(), map.end(), [](const QVariant& item) { return item.typeId() == QMetaType::QString; });
}

} // namespace

ZRPublicDataStore::ZRPublicDataStore(std::function<std::optional<QString>()> groupIdentifier)
    : m_groupIdentifier(std::move(groupIdentifier))
{
}

std::optional<QString> ZRPublicDataStore::folder() const
{
    QString path;
    const std::optional<QString> group = m_groupIdentifier ? m_groupIdentifier() : std::nullopt;
    if (group) {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // A group name is one folder name, nothing that climbs out of the data folder.
        if (base.isEmpty() || group->isEmpty() || group->contains(QLatin1Char('/')) || *group == QLatin1String(".")
            || *group == QLatin1String(".."))
            return std::nullopt;
        path = base + QLatin1Char('/') + *group;
    } else {
        path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (path.isEmpty())
            return std::nullopt;
    }
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QFileInfo(path).isDir()) {
        if (!QDir().mkpath(path))
            return std::nullopt;
        QFile::setPermissions(path, ownerOnly);
    } else if (QFile::permissions(path) & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser)) {
        // The records' names are the user's own business.
        QFile::setPermissions(path, ownerOnly);
    }
    return path;
}

bool ZRPublicDataStore::save(const QVariant& value, const QString& key) const
{
    const std::optional<QString> place = folder();
    if (!place)
        return false;
    bool saved = false;
    if (isStringDictionary(value)) {
        const files::WriteResult written =
            files::writeAtomically(*place + QLatin1Char('/') + key, writeStringDictionary(value.toMap()), {.mode = 0600});
        saved = written.written;
        if (!saved)
            ZRAccountLog::log(QStringLiteral("\"%1\" could not be written: %2").arg(key, written.error));
    }
    ZRAccountLog::log(saved ? QStringLiteral("Account saving success") : QStringLiteral("Account saving failed"));
    return saved;
}

ZRPublicDataStore::File ZRPublicDataStore::load(const QString& key, bool logged) const
{
    using State = File::State;
    const std::optional<QString> place = folder();
    if (!place) {
        if (logged)
            ZRAccountLog::log(QStringLiteral("Account loading failed"), true);
        return {State::noFolder, {}, QStringLiteral("there is no folder for \"%1\"").arg(key)};
    }
    const QString path = *place + QLatin1Char('/') + key;
    if (logged)
        ZRAccountLog::log(QStringLiteral("Account loading success") + QStringLiteral(" storage url = ") + QUrl::fromLocalFile(path).toString());
    QFile file(path);
    if (!file.exists())
        return {State::missing, {}, {}};
    if (file.size() > kMaximumFileSize)
        return {State::damaged, {}, QStringLiteral("\"%1\" is larger than %2 bytes").arg(key).arg(kMaximumFileSize)};
    if (!file.open(QIODevice::ReadOnly))
        return {State::unreadable, {}, QStringLiteral("\"%1\" could not be read: %2").arg(key, file.errorString())};
    const QByteArray bytes = file.read(kMaximumFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return {State::unreadable, {}, QStringLiteral("\"%1\" could not be read: %2").arg(key, file.errorString())};
    QString reason;
    if (std::optional<QVariantMap> dictionary = readStringDictionary(bytes, &reason))
        return {State::read, std::move(*dictionary), {}};
    return {State::damaged, {}, QStringLiteral("\"%1\" %2").arg(key, reason)};
}

std::optional<QString> ZRPublicDataStore::setAside(const QString& key) const
{
    const std::optional<QString> place = folder();
    if (!place)
        return std::nullopt;
    const QString path = *place + QLatin1Char('/') + key;
    const std::optional<QString> aside = ZRSetAside::nameFor(key, [&](const QString& candidate) {
        return QFileInfo::exists(*place + QLatin1Char('/') + candidate);
    });
    if (!aside || !QFile::rename(path, *place + QLatin1Char('/') + *aside))
        return std::nullopt;
    return aside;
}

#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// The accounts' public store: a folder of the host's (its group folder under the generic data
// folder, else the application's data folder), with one XML property list of strings per key.
class ZRPublicDataStore {
public:
    // The largest file read.
    static constexpr qint64 kMaximumFileSize = 1024 * 1024;

    // The host's application group, asked at every use.
    explicit ZRPublicDataStore(std::function<std::optional<QString>()> groupIdentifier);

    // The folder, made (mode 0700) when missing and closed to others when it is open to them.
    // None when it cannot be made.
    std::optional<QString> folder() const;

    // One file as read.
    struct File {
        enum class State {
            noFolder,   // there is no folder
            missing,    // no such file
            read,       // `dictionary` holds it
            unreadable, // it could not be read (reason); it may be fine
            damaged,    // it is no dictionary of strings (reason)
        };
        State state = State::missing;
        QVariantMap dictionary;
        QString reason;
    };
    // Logs the load (where it reads) when `logged`.
    File load(const QString& key, bool logged = true) const;
    // Takes a dictionary of strings; written through a temporary file. True when the file holds it.
    bool save(const QVariant& value, const QString& key) const;
    // Renames the file "<key>.damaged-<UTC time>" (unique); answers the new name.
    std::optional<QString> setAside(const QString& key) const;

private:
    std::function<std::optional<QString>()> m_groupIdentifier;
};

#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>

#include <functional>
#include <optional>

// The accounts' public store: a folder of the host's (its group folder under the generic data
// folder, else the application's data folder), with one XML property list of strings per key.
// Only a regular file is read as a value: a FIFO, a device or a folder under a key's name is
// reported, never opened. The operations that take a folder touch nothing else and may run on
// any thread.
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
            unreadable, // it could not be read (reason), nor its folder perhaps; it may be fine
            damaged,    // it is no dictionary of strings (reason)
            notAFile,   // a FIFO, a folder, a device stands under its name (reason)
        };
        State state = State::missing;
        QVariantMap dictionary;
        QString reason;
    };
    // Logs the load (where it reads) when `logged`.
    File load(const QString& key, bool logged = true) const;
    static File loadFrom(const QString& folder, const QString& key);
    // Takes a dictionary of strings; written through a temporary file. True when the file holds it;
    // else the system's reason in `problem`.
    bool save(const QVariant& value, const QString& key) const;
    static bool saveIn(const QString& folder, const QVariant& value, const QString& key, QString* problem = nullptr);
    // Renames what stands under the key (a file or anything else) "<key>.damaged-<UTC time>"
    // (unique); answers the new name.
    std::optional<QString> setAside(const QString& key) const;
    static std::optional<QString> setAsideIn(const QString& folder, const QString& key);
    // Removes what killed writes left in the folder: files named as the writer names its temporary
    // files for `keys` or for the folder's files, last changed before `before` and open in no
    // process. Answers the names removed.
    static QStringList removeLeftoversIn(const QString& folder, const QStringList& keys,
                                         std::chrono::system_clock::time_point before);

private:
    std::function<std::optional<QString>()> m_groupIdentifier;
};

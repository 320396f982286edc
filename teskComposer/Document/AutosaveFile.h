#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

class QLockFile;

// One autosave in the application's autosave folder: the composition "<uuid>.tkcomposition", its
// description "<uuid>.json" (the document's file, if it has one, and its name) and "<uuid>.lock",
// held while a running document owns the autosave. Autosaves whose lock no running process holds
// were left by a run that ended before its documents were saved or closed. Main thread.
class AutosaveFile {
public:
    // An autosave left by an earlier run, as its description tells.
    struct Left {
        QString compositionPath;
        // The document's own file; empty for an untitled document.
        QString originalPath;
        QString displayName;
        QDateTime savedAt;
    };

    ~AutosaveFile();
    AutosaveFile(const AutosaveFile&) = delete;
    AutosaveFile& operator=(const AutosaveFile&) = delete;

    // The autosave folder in the user's data folder ("Autosave"), and the folder inside it where
    // autosaves that could not be restored are kept ("Unrestored").
    static QString directory();
    static QString unrestoredDirectory();

    // A new autosave, locked by this run; none with the reason when the folder cannot be made or
    // the lock cannot be taken. Nothing is written yet.
    static std::unique_ptr<AutosaveFile> create(QString* errorMessage = nullptr);
    // Takes over an autosave left by an earlier run.
    static std::unique_ptr<AutosaveFile> adopt(const QString& compositionPath);
    // The autosaves in the folder that no running process holds, oldest first.
    static std::vector<Left> leftByEarlierRuns();
    // Deletes a left autosave, or moves it into the unrestored folder (answering where it went).
    static void discard(const Left& left);
    static QString setAside(const Left& left);

    QString compositionPath() const { return m_compositionPath; }
    // Writes the description beside the composition; false with the reason when it fails.
    bool writeDescription(const QString& originalPath, const QString& displayName, QString* errorMessage = nullptr) const;
    // Deletes the composition and its description and releases the lock.
    void remove();

private:
    AutosaveFile(QString compositionPath, std::unique_ptr<QLockFile> lock);
    static QString siblingPath(const QString& compositionPath, const QString& extension);

    QString m_compositionPath;
    std::unique_ptr<QLockFile> m_lock;
};

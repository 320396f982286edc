#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;
struct ZRAlertRequest;

// The dialogs the application shows: errors, the question to save changes, the offer to restore
// autosaved changes, the file panels, and the platform layer's modal alerts (ZRModalAlert), which
// come here too. This is the one place tests replace dialogs: they install their own presenter so
// that nothing waits for a modal dialog. Main thread.
class DialogPresenter {
public:
    enum class SaveChoice { save, dontSave, cancel };

    virtual ~DialogPresenter() = default;

    // The presenter in use: the standard dialogs unless a test installed another. On the
    // offscreen platform, where no one could answer, nothing is shown: errors are logged and
    // questions are answered cancel, do not restore, no path, no files.
    static DialogPresenter& shared();
    // None restores the standard dialogs. Modal alerts go to the installed presenter.
    static void setShared(std::unique_ptr<DialogPresenter> presenter);

    // An alert with a title line and an explanation.
    virtual void showError(QWidget* parent, const QString& title, const QString& message) = 0;
    // Asked before a document with unsaved changes closes.
    virtual SaveChoice askToSaveChanges(QWidget* parent, const QString& displayName) = 0;
    // Asked at start-up for the changes autosaved from a run that did not end normally; true
    // restores them, false discards them.
    virtual bool askToRestoreAutosavedChanges(QWidget* parent, const QString& displayName) = 0;
    // The path to save a document under; none when cancelled.
    virtual std::optional<QString> chooseSavePath(QWidget* parent, const QString& suggestedPath) = 0;
    // The composition files to open; empty when cancelled.
    virtual QStringList chooseFilesToOpen(QWidget* parent) = 0;
    // Any one file to read, and a path to write a file to (proposing the name when one is given),
    // under a panel with the title; none when cancelled.
    virtual std::optional<QString> chooseFileToOpen(QWidget* parent, const QString& title) = 0;
    virtual std::optional<QString> chooseFileToSave(QWidget* parent, const QString& title,
                                                    const QString& proposedName = QString()) = 0;
    // One existing file whose name ends in "." and the extension; by default the plain chooser.
    virtual std::optional<QString> chooseFileOfTypeToOpen(QWidget* parent, const QString& title, const QString& /*extension*/)
    {
        return chooseFileToOpen(parent, title);
    }
    // A modal alert of the platform layer; true when its OK button was chosen.
    virtual bool presentAlert(const ZRAlertRequest& request) = 0;
};

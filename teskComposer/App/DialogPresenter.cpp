/*
 * Puts the application's questions, error boxes and file panels on screen, or answers them itself
 * where nobody can. Two presenters implement the same interface: one built on QMessageBox and
 * QFileDialog, the other logging errors and refusing every question for the offscreen platform. A
 * single slot holds the presenter in use; shared() fills it on first need, and setShared() swaps
 * it and routes the platform layer's alerts to it. The open panels grant the chosen files to
 * TKLocalFileAccess before returning them, so their callers receive paths already granted.
 */
#include "DialogPresenter.h"

#include "TKLocalFileAccess.h"

#include "Document/Document.h"
#include "Maker/ZRModalAlert.h"
#include "TKLog.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString fileFilter()
{
    // Qt splits name filters at the double semicolon, so this string offers two choices in a
    // panel. A caller can put further filters in front of it, as chooseFilesToOpen does.
    return QStringLiteral("teskComposer Compositions (*.%1);;All Files (*)").arg(Document::nativeFileExtension);
}

class StandardDialogPresenter : public DialogPresenter {
public:
    void showError(QWidget* parent, const QString& title, const QString& message) override
    {
        // The title is passed twice, as window title and as main text, because macOS shows no
        // window title on a message box and the heading would be lost there.
        QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok, parent);
        box.setInformativeText(message);
        box.exec();
    }

    SaveChoice askToSaveChanges(QWidget* parent, const QString& displayName) override
    {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("teskComposer"),
                        QStringLiteral("Do you want to save the changes made to the document “%1”?").arg(displayName),
                        QMessageBox::NoButton, parent);
        box.setInformativeText(QStringLiteral("Your changes will be lost if you don’t save them."));
        QPushButton* save = box.addButton(QStringLiteral("Save…"), QMessageBox::AcceptRole);
        QPushButton* dontSave = box.addButton(QStringLiteral("Don’t Save"), QMessageBox::DestructiveRole);
        // Qt takes the Cancel button as the escape button, so pressing Escape or closing the box
        // counts as clicking it.
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(save);
        box.exec();
        // The clicked button is compared by pointer because the two custom buttons have no
        // standard button value to test. Whatever is neither of them falls through to cancel, the
        // answer that keeps the document open.
        if (box.clickedButton() == save)
            return SaveChoice::save;
        if (box.clickedButton() == dontSave)
            return SaveChoice::dontSave;
        return SaveChoice::cancel;
    }

    bool askToRestoreAutosavedChanges(QWidget* parent, const QString& displayName) override
    {
        QMessageBox box(QMessageBox::Question, QStringLiteral("teskComposer"),
                        QStringLiteral("The document “%1” has unsaved changes from a previous session.").arg(displayName),
                        QMessageBox::NoButton, parent);
        box.setInformativeText(QStringLiteral("Do you want to restore them?"));
        QPushButton* restore = box.addButton(QStringLiteral("Restore"), QMessageBox::AcceptRole);
        // Neither button has a reject or no role, so Qt finds no escape button and Escape does not
        // dismiss the box. That matters because a false result makes the caller discard the
        // autosaved changes: it takes a click on this button.
        box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
        box.setDefaultButton(restore);
        box.exec();
        return box.clickedButton() == restore;
    }

    std::optional<QString> chooseSavePath(QWidget* parent, const QString& suggestedPath) override
    {
        QFileDialog dialog(parent, QStringLiteral("Save Composition"), suggestedPath, fileFilter());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Added when the typed name has no extension: “Wave” comes back as “Wave.” plus the native
        // extension, while a name that already has a suffix is left as typed.
        dialog.setDefaultSuffix(Document::nativeFileExtension);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }

    QStringList chooseFilesToOpen(QWidget* parent) override
    {
        // The combined filter comes first, so the panel starts by listing native and Quartz
        // Composer files together; the native filter and the one for all files follow as
        // alternatives. Both placeholders are filled by one arg call.
        const QString filter = QStringLiteral("Compositions (*.%1 *.%2);;")
                                   .arg(Document::nativeFileExtension, Document::quartzComposerFileExtension) +
                               fileFilter();
        const QStringList paths = QFileDialog::getOpenFileNames(parent, QStringLiteral("Open Composition"), QString(), filter);
        // Each chosen file gets its own grant, before the caller starts to open it. A cancelled
        // panel returns an empty list, so nothing is granted.
        for (const QString& path : paths)
            TKLocalFileAccess::shared().grant(path);
        return paths;
    }

    std::optional<QString> chooseFileToOpen(QWidget* parent, const QString& title) override
    {
        QFileDialog dialog(parent, title);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        // A file the user picked may be read by the composition's patches.
        TKLocalFileAccess::shared().grant(dialog.selectedFiles().constFirst());
        return dialog.selectedFiles().constFirst();
    }

    std::optional<QString> chooseFileOfTypeToOpen(QWidget* parent, const QString& title, const QString& extension) override
    {
        QFileDialog dialog(parent, title);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // The extension is expected without its dot: “png” gives the filter “*.png”, whereas
        // “.png” would give “*..png”.
        dialog.setNameFilter(QStringLiteral("*.%1").arg(extension));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        TKLocalFileAccess::shared().grant(dialog.selectedFiles().constFirst());
        return dialog.selectedFiles().constFirst();
    }

    std::optional<QString> chooseFileToSave(QWidget* parent, const QString& title, const QString& proposedName) override
    {
        QFileDialog dialog(parent, title);
        // Unlike chooseSavePath, this panel sets no default suffix, so a caller that needs an
        // extension has to put it in the proposed name or add it to the result.
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        if (!proposedName.isEmpty())
            dialog.selectFile(proposedName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }

    bool presentAlert(const ZRAlertRequest& request) override { return ZRModalAlert::runMessageBox(request); }
};

// Where no one can answer a dialog (the offscreen platform): errors are logged and every
// question gets the answer that changes nothing.
class NonInteractiveDialogPresenter : public DialogPresenter {
public:
    void showError(QWidget*, const QString& title, const QString& message) override
    {
        TKLogError(title + QLatin1Char(' ') + message);
    }
    // Cancel makes closeDocument return false, so an edited document stays open here and
    // closeAllDocuments stops at it.
    SaveChoice askToSaveChanges(QWidget*, const QString&) override { return SaveChoice::cancel; }
    bool askToRestoreAutosavedChanges(QWidget*, const QString&) override { return false; }
    std::optional<QString> chooseSavePath(QWidget*, const QString&) override { return std::nullopt; }
    QStringList chooseFilesToOpen(QWidget*) override { return {}; }
    // The chooser for one file type is not overridden: the base class forwards it here, so it
    // yields no path either.
    std::optional<QString> chooseFileToOpen(QWidget*, const QString&) override { return std::nullopt; }
    std::optional<QString> chooseFileToSave(QWidget*, const QString&, const QString&) override { return std::nullopt; }
    bool presentAlert(const ZRAlertRequest&) override { return false; }
};

// The slot shared by shared() and setShared(), returned by reference so that both can replace its
// content. As a function-local static it is constructed on the first call, whatever the order in
// which other globals are initialized.
std::unique_ptr<DialogPresenter>& installedPresenter()
{
    static std::unique_ptr<DialogPresenter> presenter;
    return presenter;
}

} // namespace

DialogPresenter& DialogPresenter::shared()
{
    std::unique_ptr<DialogPresenter>& presenter = installedPresenter();
    if (!presenter) {
        // The platform is looked at only while the slot is empty. The choice then stays until
        // setShared() replaces it, so the first call has to come after the application object has
        // set up its platform.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            presenter = std::make_unique<NonInteractiveDialogPresenter>();
        else
            presenter = std::make_unique<StandardDialogPresenter>();
    }
    return *presenter;
}

// Takes ownership of the presenter. The alert hook calls shared() each time an alert arrives
// instead of capturing the pointer, so it follows whatever the slot holds at that moment.
void DialogPresenter::setShared(std::unique_ptr<DialogPresenter> presenter)
{
    // Without one, the alert shows its own message box (or nothing on the offscreen platform),
    // as the standard presenters would.
    if (presenter)
        ZRModalAlert::setPresenter([](const ZRAlertRequest& request) { return shared().presentAlert(request); });
    else
        ZRModalAlert::setPresenter(nullptr);
    // This empties the parameter, so the test above has to come first. The previous presenter is
    // destroyed here, and references obtained from shared() before this call must not be used
    // afterwards. After a null argument the slot is empty, and the next shared() chooses by
    // platform again.
    installedPresenter() = std::move(presenter);
}

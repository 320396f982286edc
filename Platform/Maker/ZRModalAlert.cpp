/*
 * Gets a yes or no answer to an alert request and runs the OK handler on yes. presentModal() tries
 * a stored suppression first, then the custom presenter, then the message box. runMessageBox()
 * writes the suppression that presentModal() later reads, and both build the settings key with the
 * same helper.
 */
#include "ZRModalAlert.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

namespace {

ZRModalAlert::Presenter& customPresenter()
{
    static ZRModalAlert::Presenter presenter;
    return presenter;
}

// The key "quit" is stored as "ZRModalAlertSuppression/quit".
QString suppressionSettingsKey(const QString& key)
{
    return ZRModalAlert::suppressionSettingsGroup + QLatin1Char('/') + key;
}

} // namespace

bool ZRModalAlert::runMessageBox(const ZRAlertRequest& request)
{
    QMessageBox box(QApplication::activeWindow());
    switch (request.style) {
    case ZRAlertStyle::warning: box.setIcon(QMessageBox::Warning); break;
    case ZRAlertStyle::informational: box.setIcon(QMessageBox::Information); break;
    case ZRAlertStyle::critical: box.setIcon(QMessageBox::Critical); break;
    }
    box.setWindowTitle(request.title);
    box.setText(request.title);
    box.setInformativeText(request.message);
    QPushButton* ok = box.addButton(request.okButton, QMessageBox::AcceptRole);
    if (request.cancelButton)
        box.addButton(*request.cancelButton, QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    QCheckBox* suppress = nullptr;
    if (request.suppressionKey) {
        suppress = new QCheckBox(QStringLiteral("Do not show this message again"), &box);
        box.setCheckBox(suppress);
    }
    box.exec();
    // With OK as the only button, Qt also makes it the escape button, so closing the box counts as
    // OK.
    const bool chosen = box.clickedButton() == ok;
    // The checkbox is honoured whichever button closed the box.
    if (suppress && suppress->isChecked())
        QSettings().setValue(suppressionSettingsKey(*request.suppressionKey), true);
    return chosen;
}

void ZRModalAlert::presentModal(const ZRAlertRequest& request, const std::function<void()>& okHandler)
{
    bool ok = false;
    // Checked first, so a suppressed alert does not reach a custom presenter either.
    if (request.suppressionKey && QSettings().value(suppressionSettingsKey(*request.suppressionKey), false).toBool())
        ok = true;
    else if (const Presenter& presenter = customPresenter())
        ok = presenter(request);
    else if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        ok = runMessageBox(request);
    // Calling an empty std::function throws, so the handler is tested first.
    if (ok && okHandler)
        okHandler();
}

void ZRModalAlert::setPresenter(Presenter presenter)
{
    customPresenter() = std::move(presenter);
}

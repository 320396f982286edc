/*
 * Puts the update controller's settings into a form. The picker, button and check box pass the
 * user's actions straight to the controller, and its changed signal runs showValues() to read the
 * interval, beta option and last check again. The constructor calls showValues() once at the end,
 * when the controls it writes to exist.
 */
#include "MacPrefsViewSoftwareUpdate.h"

#include "App/MacPreferencesView.h"
#include "Maker/ZRPicker.h"
#include "Maker/ZRSoftwareUpdateController.h"
#include "Maker/ZRViewModifiers.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

MacPrefsViewSoftwareUpdate::MacPrefsViewSoftwareUpdate(ZRSoftwareUpdateController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller)
{
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setVerticalSpacing(20);

    m_interval = new ZRPicker();
    // Each value is an interval in seconds, with 0 for Never: a day is 24 * 3600 = 86400, a week 7
    // * 86400 = 604800, and a month is taken as 30 days, 30 * 86400 = 2592000.
    m_interval->setItems({ZRMenuItemSpec::regular(QStringLiteral("Never"), 0), ZRMenuItemSpec::regular(QStringLiteral("Monthly"), 2592000),
                          ZRMenuItemSpec::regular(QStringLiteral("Weekly"), 604800), ZRMenuItemSpec::regular(QStringLiteral("Daily"), 86400),
                          ZRMenuItemSpec::regular(QStringLiteral("Hourly"), 3600)});
    m_interval->setContentHuggingPriority(750);
    m_checkNow = new QPushButton(MacPreferencesView::localizedString(QStringLiteral("Check Now")));
    auto* row = new QWidget();
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(m_interval);
    rowLayout->addWidget(m_checkNow);
    rowLayout->addStretch(1);
    form->addRow(QStringLiteral("SoftwareUpdate"), row);

    m_beta = new QCheckBox(MacPreferencesView::localizedString(QStringLiteral("Include Beta-Versions")));
    form->addRow(QStringLiteral("Options"), ZRViewKit::leftAligned(m_beta));

    m_lastUpdate = new QLabel();
    // The effect dims the drawn text and belongs to the label, which deletes it.
    auto* dim = new QGraphicsOpacityEffect(m_lastUpdate);
    dim->setOpacity(0.4);
    m_lastUpdate->setGraphicsEffect(dim);
    form->addRow(QStringLiteral("Last Update"), ZRViewKit::leftAligned(m_lastUpdate));

    // The cast to int loses nothing for the items above, the largest being 2592000.
    connect(m_interval, &ZRPicker::valuePicked, this, [this](qint64 seconds) { m_controller.setUpdateCheckInterval(static_cast<int>(seconds)); });
    connect(m_checkNow, &QPushButton::clicked, this, [this] { m_controller.checkForUpdates(); });
    connect(m_beta, &QCheckBox::toggled, this, [this](bool on) { m_controller.setShouldShowBetaBuilds(on); });
    connect(&m_controller, &ZRSoftwareUpdateController::changed, this, [this] { showValues(); });
    showValues();
}

QString MacPrefsViewSoftwareUpdate::lastUpdateText(const ZRSoftwareUpdateController& controller)
{
    // Without a date the row reads "Never"; otherwise the date takes the short format of the
    // default locale.
    if (const std::optional<QDateTime> date = controller.lastUpdateCheckDate())
        return QLocale().toString(*date, QLocale::ShortFormat);
    return MacPreferencesView::localizedString(QStringLiteral("SoftwareUpdate.check.never"));
}

void MacPrefsViewSoftwareUpdate::showValues()
{
    m_interval->setValue(m_controller.updateCheckInterval());
    {
        // Stops setChecked() from sending the controller's own value back to it.
        const QSignalBlocker blocker(m_beta);
        m_beta->setChecked(m_controller.shouldShowBetaBuilds());
    }
    m_lastUpdate->setText(lastUpdateText(m_controller));
}

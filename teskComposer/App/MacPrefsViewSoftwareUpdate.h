#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class ZRPicker;
class ZRSoftwareUpdateController;

// The Software Update tab of the settings: how often to check, "Check Now", the beta option and
// the time of the last check. Follows every change of the controller. Main thread.
class MacPrefsViewSoftwareUpdate : public QWidget {
public:
    explicit MacPrefsViewSoftwareUpdate(ZRSoftwareUpdateController& controller, QWidget* parent = nullptr);

    ZRPicker* intervalPicker() const { return m_interval; }
    QPushButton* checkNowButton() const { return m_checkNow; }
    QCheckBox* betaCheckBox() const { return m_beta; }
    QLabel* lastUpdateLabel() const { return m_lastUpdate; }
    // The text of the Last Update row.
    static QString lastUpdateText(const ZRSoftwareUpdateController& controller);

private:
    void showValues();

    ZRSoftwareUpdateController& m_controller;
    ZRPicker* m_interval = nullptr;
    QPushButton* m_checkNow = nullptr;
    QCheckBox* m_beta = nullptr;
    QLabel* m_lastUpdate = nullptr;
};

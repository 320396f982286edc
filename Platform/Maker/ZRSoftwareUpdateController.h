#pragma once

#include <QString>

// Local stand-in for the maker's software-update service: it keeps the product code and never
// contacts an update server, so an update check finds nothing. Main thread.
class ZRSoftwareUpdateController {
public:
    static ZRSoftwareUpdateController& shared();

    QString productCode() const { return m_productCode; }
    void setProductCode(const QString& productCode) { m_productCode = productCode; }

    // There is no update server: the check does nothing and reports nothing.
    void checkForUpdates() {}

private:
    ZRSoftwareUpdateController() = default;
    QString m_productCode;
};

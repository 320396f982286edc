#pragma once

#include <QString>

#include <functional>
#include <optional>

enum class ZRAlertStyle : int {
    warning = 0,
    informational = 1,
    critical = 2,
};

struct ZRAlertRequest {
    ZRAlertStyle style = ZRAlertStyle::informational;
    QString title;
    QString message;
    QString okButton;
    std::optional<QString> cancelButton;
    // When given, the alert offers "Do not show this message again"; once chosen, later requests
    // under the key are not shown and count as OK.
    std::optional<QString> suppressionKey;
};

// A modal alert with an OK button and an optional cancel button (the maker's view kit's form).
// Main thread.
class ZRModalAlert {
public:
    ZRModalAlert() = delete;

    // Runs the alert; calls okHandler when the OK button was chosen. On the offscreen platform,
    // where no one could answer, nothing is shown and the alert counts as cancelled.
    static void presentModal(const ZRAlertRequest& request, const std::function<void()>& okHandler = {});

    // What shows the alert and answers whether OK was chosen. The application routes alerts
    // through its own dialogs with it; none restores the message box.
    using Presenter = std::function<bool(const ZRAlertRequest& request)>;
    static void setPresenter(Presenter presenter);
    // The standard message box for the request (with its suppression checkbox); true when OK was
    // chosen.
    static bool runMessageBox(const ZRAlertRequest& request);

    static inline const QString suppressionSettingsGroup = QStringLiteral("ZRModalAlertSuppression");
};

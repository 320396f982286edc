#pragma once

#include "ZRLoopbackRedirectListener.h"

#include <QString>
#include <QUrl>

#include <functional>

// One sign-in at an OAuth server: its own state (checked at the redirect), its own PKCE verifier,
// its authorization page and, when the browser's redirect comes to this machine, the listener
// that takes it. A new sign-in is a new session; nothing of it changes while it lasts.
class ZRLoginSession {
public:
    // What came to the redirect URI.
    struct Redirect {
        enum class Kind {
            foreign, // not this sign-in's: no state, another state, or neither code nor error
            code,    // `value` is the authorization code
            refusal, // `value` is the server's error code ("access_denied", ...)
        };
        Kind kind = Kind::foreign;
        QString value;
    };
    using RedirectHandler = std::function<void(const Redirect&)>;

    // A new sign-in at `authorizationPage` (which already names the client and the redirect
    // URI): the page gains the state and the code challenge.
    ZRLoginSession(const QUrl& authorizationPage, const QString& redirectURI);

    const QUrl& url() const { return m_url; }
    const QString& state() const { return m_state; }
    const QString& verifier() const { return m_verifier; }
    const QString& redirectURI() const { return m_redirectURI; }

    Redirect read(const QUrl& redirect) const;

    // Listens on 127.0.0.1 at the redirect URI, which must be http://127.0.0.1:<port>/<path>. The
    // handler runs once, on a later turn of the event loop, for the first redirect of this
    // sign-in. False when the URI or the port cannot be used.
    bool listen(RedirectHandler handler);
    bool isListening() const { return m_listener.isListening(); }

    // The S256 challenge of a verifier.
    static QString codeChallenge(const QString& verifier);

private:
    QString m_state;
    QString m_verifier;
    QString m_redirectURI;
    QUrl m_url;
    ZRLoopbackRedirectListener m_listener;
};

/*
 * Runs the client's side of an OAuth sign-in with PKCE. The constructor makes a random state and
 * verifier and adds the state and the verifier's hash to the authorization page's address.
 * listen() waits on the loopback address for the redirect, passes each request to read() and hands
 * a code or a refusal to the handler. The state ties the two halves together: a redirect that does
 * not carry it is ignored.
 */
#include "ZRLoginSession.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace {

QString randomText(int bytes)
{
    // 16 bytes give 22 characters and 32 give 43, none of which needs escaping in a query.
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// An OAuth error code as the redirect gives it, reduced to the characters such codes are made of.
QString errorCode(const QString& text)
{
    QString code;
    // At most 64 characters are looked at and others are dropped: "access_denied<b>" becomes
    // "access_deniedb".
    for (const QChar c : text.left(64)) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            code += c;
        else if (c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.'))
            code += c;
    }
    return code.isEmpty() ? QStringLiteral("unknown_error") : code;
}

} // namespace

ZRLoginSession::ZRLoginSession(const QUrl& authorizationPage, const QString& redirectURI)
    : m_state(randomText(16))
    , m_verifier(randomText(32))
    , m_redirectURI(redirectURI)
    , m_url(authorizationPage)
{
    const QString extra = QStringLiteral("state=") + m_state + QStringLiteral("&code_challenge=") + codeChallenge(m_verifier)
        + QStringLiteral("&code_challenge_method=S256");
    // Taken encoded, so the page's own escapes survive: "client_id=x" becomes
    // "client_id=x&state=...".
    const QString query = m_url.query(QUrl::FullyEncoded);
    m_url.setQuery(query.isEmpty() ? extra : query + QLatin1Char('&') + extra, QUrl::StrictMode);
}

QString ZRLoginSession::codeChallenge(const QString& verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

ZRLoginSession::Redirect ZRLoginSession::read(const QUrl& redirect) const
{
    const QUrlQuery query(redirect);
    // Checked before anything else, so a request without this session's state can neither deliver
    // a code nor end the sign-in with an error.
    if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != m_state)
        return {};
    if (query.hasQueryItem(QStringLiteral("error")))
        return {Redirect::Kind::refusal, errorCode(query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded))};
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty())
        return {};
    return {Redirect::Kind::code, code};
}

bool ZRLoginSession::listen(RedirectHandler handler)
{
    const QUrl redirect(m_redirectURI, QUrl::StrictMode);
    // The host must be the literal address, so "localhost" is refused. The port must be written
    // out: port() gives -1 without one.
    if (redirect.scheme() != QLatin1String("http") || redirect.host() != QLatin1String("127.0.0.1") || redirect.port() <= 0)
        return false;
    const QString path = redirect.path().isEmpty() ? QStringLiteral("/") : redirect.path();
    return m_listener.listen(quint16(redirect.port()), path, [this, handler = std::move(handler)](const QUrl& target) {
        using Answer = ZRLoopbackRedirectListener::Answer;
        const Redirect taken = read(target);
        if (taken.kind == Redirect::Kind::foreign)
            return Answer::notTaken;
        // On a later turn: the handler may end this session, and with it the listener.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handler, taken] { handler(taken); }, Qt::QueuedConnection);
        return taken.kind == Redirect::Kind::code ? Answer::completing : Answer::refused;
    });
}

#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

struct ZRNotification {
    QString name;
    const void* sender = nullptr;
    QVariantMap userInfo;
};

// Where the library announces what happened. Delivery is synchronous, on the posting thread.
class ZRNotificationCenter {
public:
    using Observer = std::function<void(const ZRNotification&)>;

    // Removes its observer when it goes; harmless once the centre is gone.
    class Token {
    public:
        Token() = default;
        Token(Token&&) noexcept = default;
        Token& operator=(Token&& other) noexcept;
        ~Token();
        void reset();

    private:
        friend class ZRNotificationCenter;
        struct State;
        Token(std::weak_ptr<State> center, std::shared_ptr<void> entry);
        std::weak_ptr<State> m_center;
        std::shared_ptr<void> m_entry;
    };

    ZRNotificationCenter();
    ~ZRNotificationCenter();
    ZRNotificationCenter(const ZRNotificationCenter&) = delete;
    ZRNotificationCenter& operator=(const ZRNotificationCenter&) = delete;

    static ZRNotificationCenter& defaultCenter();

    // Observes the notifications of one name; with a sender, only those it posts.
    [[nodiscard]] Token addObserver(const QString& name, const void* sender, Observer observer);
    [[nodiscard]] Token addObserver(const QString& name, Observer observer) { return addObserver(name, nullptr, std::move(observer)); }

    // Calls the matching observers in the order they were added. An observer removed meanwhile,
    // even by an earlier observer of the same post, is not called.
    void post(const QString& name, const void* sender = nullptr, const QVariantMap& userInfo = {});

private:
    struct Entry;
    // Shared with the tokens, which hold it weakly: a token that outlives its centre (a static
    // manager at exit) finds it gone.
    std::shared_ptr<Token::State> m_state;
};

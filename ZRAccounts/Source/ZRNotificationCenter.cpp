/*
 * Delivers named notifications to registered observers and ties each registration to a token. The
 * entries live in a mutex-guarded state that the center owns and the tokens reach weakly. post()
 * copies the matching entries under the lock and calls them after releasing it, so an observer may
 * add, remove or post without deadlock.
 */
#include "ZRNotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <mutex>

struct ZRNotificationCenter::Entry {
    QString name;
    const void* sender;
    Observer observer;
    // Atomic because post() reads it without the lock while remove() may set it from another
    // thread.
    std::atomic<bool> removed{false};
};

struct ZRNotificationCenter::Token::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;

    void remove(const std::shared_ptr<void>& entry)
    {
        // The token still owns the entry, so its address cannot have been reused, and the
        // observer's captures are not destroyed under this lock.
        const std::lock_guard lock(mutex);
        const auto found = std::find_if(entries.begin(), entries.end(),
            [&](const std::shared_ptr<Entry>& candidate) { return candidate.get() == entry.get(); });
        if (found != entries.end()) {
            (*found)->removed = true;
            entries.erase(found);
        }
    }
};

ZRNotificationCenter::Token::Token(std::weak_ptr<State> center, std::shared_ptr<void> entry)
    : m_center(std::move(center))
    , m_entry(std::move(entry))
{
}

ZRNotificationCenter::Token& ZRNotificationCenter::Token::operator=(Token&& other) noexcept
{
    if (this != &other) {
        // The observer this token held is unregistered before it takes over the other's; otherwise
        // it would stay registered with no token to remove it.
        reset();
        m_center = std::move(other.m_center);
        other.m_center.reset();
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

ZRNotificationCenter::Token::~Token()
{
    reset();
}

void ZRNotificationCenter::Token::reset()
{
    // A default, moved-from or already reset token has no entry, which makes repeated calls
    // harmless.
    if (m_entry) {
        if (const std::shared_ptr<State> center = m_center.lock())
            center->remove(m_entry);
    }
    m_center.reset();
    m_entry.reset();
}

ZRNotificationCenter::ZRNotificationCenter()
    : m_state(std::make_shared<Token::State>())
{
}

ZRNotificationCenter::~ZRNotificationCenter() = default;

ZRNotificationCenter& ZRNotificationCenter::defaultCenter()
{
    static ZRNotificationCenter center;
    return center;
}

ZRNotificationCenter::Token ZRNotificationCenter::addObserver(const QString& name, const void* sender, Observer observer)
{
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->sender = sender;
    entry->observer = std::move(observer);
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->entries.push_back(entry);
    }
    return Token(m_state, entry);
}

void ZRNotificationCenter::post(const QString& name, const void* sender, const QVariantMap& userInfo)
{
    // The copies keep an observer alive even if it drops its own token while running. One added
    // during the post is not in the list and waits for the next post.
    std::vector<std::shared_ptr<Entry>> matching;
    {
        const std::lock_guard lock(m_state->mutex);
        for (const auto& entry : m_state->entries) {
            if (entry->name == name && (!entry->sender || entry->sender == sender))
                matching.push_back(entry);
        }
    }
    const ZRNotification notification{name, sender, userInfo};
    for (const auto& entry : matching) {
        if (!entry->removed)
            entry->observer(notification);
    }
}

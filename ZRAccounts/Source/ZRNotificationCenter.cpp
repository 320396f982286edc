#include "ZRNotificationCenter.h"

#include <algorithm>
#include <atomic>

struct ZRNotificationCenter::Entry {
    QString name;
    const void* sender;
    Observer observer;
    std::atomic<bool> removed{false};
};

ZRNotificationCenter::Token::Token(ZRNotificationCenter* center, std::shared_ptr<void> entry)
    : m_center(center)
    , m_entry(std::move(entry))
{
}

ZRNotificationCenter::Token& ZRNotificationCenter::Token::operator=(Token&& other) noexcept
{
    if (this != &other) {
        reset();
        m_center = std::exchange(other.m_center, nullptr);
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
    if (m_center && m_entry)
        m_center->remove(m_entry);
    m_center = nullptr;
    m_entry.reset();
}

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
        const std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
    }
    return Token(this, entry);
}

void ZRNotificationCenter::remove(const std::shared_ptr<void>& entry)
{
    const std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
        [&](const std::shared_ptr<Entry>& candidate) { return candidate.get() == entry.get(); });
    if (found != m_entries.end()) {
        (*found)->removed = true;
        m_entries.erase(found);
    }
}

void ZRNotificationCenter::post(const QString& name, const void* sender, const QVariantMap& userInfo)
{
    std::vector<std::shared_ptr<Entry>> matching;
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& entry : m_entries) {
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

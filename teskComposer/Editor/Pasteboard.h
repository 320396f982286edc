#pragma once

#include <QString>

#include <memory>
#include <optional>

// The plain-text clipboard the editor copies patches to and pastes them from.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // The plain text on the board, or none.
    virtual std::optional<QString> string() const = 0;
    // Empties the board.
    virtual void clearContents() = 0;
    virtual void setString(const QString& text) = 0;

    // The application's clipboard.
    static std::shared_ptr<Pasteboard> general();
};

// A board in memory (tests, and a process without a clipboard).
class MemoryPasteboard : public Pasteboard {
public:
    std::optional<QString> string() const override { return m_text; }
    void clearContents() override { m_text.reset(); }
    void setString(const QString& text) override { m_text = text; }

private:
    std::optional<QString> m_text;
};

#pragma once

// The answers the user accepted in this run (Enter, Ctrl+Enter), with the text and the agent
// they answered: the newest first, at most CAPACITY, in memory only. The floating window steps
// through them (Ctrl+Up, Ctrl+Down) and the tray's "Recent Answers" copies one.
//
// Main thread only.

#include <QString>

#include <deque>

namespace dorvella::ui {

struct RecentAnswer {
    QString text;
    QString agent;
    QString answer;

    bool operator==(const RecentAnswer&) const = default;
};

class RecentAnswers {
public:
    static constexpr std::size_t CAPACITY = 20;

    // Keeps the pair as the newest; the same pair again moves to the front instead of being
    // kept twice; the oldest goes beyond CAPACITY. A blank answer is not kept.
    void add(const RecentAnswer& entry);
    // Newest first.
    const std::deque<RecentAnswer>& entries() const { return entries_; }

private:
    std::deque<RecentAnswer> entries_;
};

}  // namespace dorvella::ui

#pragma once

// The answers the user accepted in this run (Enter, Ctrl+Enter), with the text and the agent
// they answered: the newest first, at most CAPACITY, in memory only unless a file is given
// (`ui.history_on_disk = true`: a file in the user's state folder, owner-only, rewritten
// atomically after each answer and read at the start). The floating window steps through them
// (Ctrl+Up, Ctrl+Down) and the tray's "Recent Answers" copies one.
//
// Main thread only.

#include <QString>

#include <deque>
#include <filesystem>
#include <optional>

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

    // In memory only; with `file`, the answers kept there are read now and it follows every
    // change (its folder is created owner-only when missing, the file 0600).
    explicit RecentAnswers(std::optional<std::filesystem::path> file = std::nullopt);

    // Keeps the pair as the newest; the same pair again moves to the front instead of being
    // kept twice; the oldest goes beyond CAPACITY. A blank answer is not kept.
    void add(const RecentAnswer& entry);
    // Newest first.
    const std::deque<RecentAnswer>& entries() const { return entries_; }

private:
    void _load();
    void _save() const;

    std::optional<std::filesystem::path> file_;
    std::deque<RecentAnswer> entries_;
};

}  // namespace dorvella::ui

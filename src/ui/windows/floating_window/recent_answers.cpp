#include "ui/windows/floating_window/recent_answers.h"

#include <algorithm>

namespace dorvella::ui {

void RecentAnswers::add(const RecentAnswer& entry) {
    if (entry.answer.trimmed().isEmpty()) {
        return;
    }
    std::erase(entries_, entry);
    entries_.push_front(entry);
    while (entries_.size() > CAPACITY) {
        entries_.pop_back();
    }
}

}  // namespace dorvella::ui

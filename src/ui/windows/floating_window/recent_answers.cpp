/*
 * Keeps the deque of answers and its optional JSON copy in step: the constructor reads the file
 * once, and an add that passes the blank check edits the deque and then rewrites the whole file
 * from it. A file that cannot be parsed or written is only logged, so the list in memory goes on
 * working without it.
 */
#include "ui/windows/floating_window/recent_answers.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/atomic_file.h"
#include "utils/logging.h"
#include "utils/os_support.h"

namespace dorvella::ui {

namespace {

Logger& recent_logger() {
    return setup_logger("recent_answers", LogCategory::UI);
}

}  // namespace

RecentAnswers::RecentAnswers(std::optional<std::filesystem::path> file) : file_(std::move(file)) {
    if (file_) {
        _load();
    }
}

void RecentAnswers::add(const RecentAnswer& entry) {
    if (entry.answer.trimmed().isEmpty()) {
        return;
    }
    // Equality covers all three fields, so the same text answered by another agent stays an entry
    // of its own. With 20 entries kept, a new one pushes out the one at the back.
    std::erase(entries_, entry);
    entries_.push_front(entry);
    while (entries_.size() > CAPACITY) {
        entries_.pop_back();
    }
    if (file_) {
        _save();
    }
}

void RecentAnswers::_load() {
    std::ifstream in(*file_, std::ios::binary);
    // A file that cannot be opened, as on a first run, leaves the list empty without a warning.
    if (!in) {
        return;
    }
    std::stringstream content;
    content << in.rdbuf();
    const std::string bytes = content.str();
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // Malformed JSON gives a null document, which fails this test too; the file stays as it is
    // until the next add overwrites it.
    if (!document.isArray()) {
        log_warning(recent_logger(), "The recent answers file could not be read; starting empty");
        return;
    }
    for (const QJsonValue& value : document.array()) {
        const QJsonObject item = value.toObject();
        // A missing or non-string field becomes an empty string, so an item without an answer is
        // dropped by the blank check below.
        RecentAnswer entry{item.value("text").toString(), item.value("agent").toString(),
                           item.value("answer").toString()};
        if (!entry.answer.trimmed().isEmpty() && entries_.size() < CAPACITY) {
            entries_.push_back(std::move(entry));
        }
    }
}

void RecentAnswers::_save() const {
    QJsonArray items;
    for (const RecentAnswer& entry : entries_) {
        items.append(
            QJsonObject{{"text", entry.text}, {"agent", entry.agent}, {"answer", entry.answer}});
    }
    const QByteArray json = QJsonDocument(items).toJson(QJsonDocument::Compact);
    if (!os::create_private_dir(file_->parent_path())) {
        log_error(recent_logger(), "Cannot create the folder of the recent answers");
        return;
    }
    const platform::Result<void> written = platform::write_file_atomically(
        *file_, std::string_view(json.constData(), static_cast<std::size_t>(json.size())), 0600);
    if (!written) {
        log_error(recent_logger(),
                  "Cannot write the recent answers: " + platform::to_string(written.error()));
    }
}

}  // namespace dorvella::ui

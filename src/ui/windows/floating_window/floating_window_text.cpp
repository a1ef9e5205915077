/*
 * Bridges QString to the UTF-8 white-space helpers by converting a copy on each call, and reads
 * the system clock, which can jump when the time is set.
 */
#include "ui/windows/floating_window/floating_window_text.h"

#include <QList>

#include <chrono>
#include <string>
#include <string_view>

#include "utils/utf8.h"

namespace dorvella::ui {

bool is_blank(const QString& text) {
    return utf8::is_blank(text.toStdString());
}

QString trimmed(const QString& text) {
    const std::string utf8_text = text.toStdString();
    // `kept` points into utf8_text, so that string has to outlive the conversion.
    const std::string_view kept = utf8::trim(utf8_text);
    return QString::fromUtf8(kept.data(), static_cast<qsizetype>(kept.size()));
}

std::size_t char_count(const QString& text) {
    return static_cast<std::size_t>(text.toUcs4().size());
}

double wall_clock_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace dorvella::ui

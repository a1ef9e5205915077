#pragma once

// Text helpers of the floating window: the program's one
// white-space rule and code-point counts applied to QString, and the wall-clock time.

#include <QString>

#include <cstddef>

namespace dorvella::ui {

// True when `text` is empty or only white space (utils' rule).
bool is_blank(const QString& text);

// `text` without white space (utils' rule) at either end.
QString trimmed(const QString& text);

// Characters of `text` counted as code points (a surrogate pair is one).
std::size_t char_count(const QString& text);

// Seconds since the epoch, wall clock.
double wall_clock_seconds();

}  // namespace dorvella::ui

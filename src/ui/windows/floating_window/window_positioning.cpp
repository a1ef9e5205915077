/*
 * Works out where to place a window relative to the cursor and the screen it is on, and scores
 * each placement. A calculation reads cursor and screens through a replaceable environment, tries
 * a short-lived cache, picks a screen, applies the strategy, then records timing and emits the
 * result. Failures end in a fallback position instead of an exception. The timing history feeds
 * both the statistics and a periodic check that warns when the average is too slow. Margins,
 * offset and threshold come from one configuration that the setters change.
 */
#include "ui/windows/floating_window/window_positioning.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <numeric>

#include "ui/windows/floating_window/floating_window_text.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;
// The average calculation time covers at most this many recent calculations.
constexpr std::size_t kHistoryLimit = 100;
// Passing this size triggers a sweep of expired entries; entries still fresh stay, so the cache
// can grow beyond it.
constexpr std::size_t kCacheLimit = 100;

// Copies the values out, so the result stays usable after Qt removes the screen. The pointer must
// not be null.
ScreenInfo info_of(const QScreen* screen) {
    return ScreenInfo{screen->name(), screen->geometry(), screen->availableGeometry(),
                      screen->devicePixelRatio()};
}

// The environment used when the caller supplies none; it asks Qt afresh on every call, so screens
// plugged in or removed are noticed.
class QtScreenEnvironment final : public ScreenEnvironment {
public:
    QPoint cursor_position() const override { return QCursor::pos(); }
    std::vector<ScreenInfo> screens() const override {
        std::vector<ScreenInfo> all;
        for (const QScreen* screen : QGuiApplication::screens()) {
            all.push_back(info_of(screen));
        }
        return all;
    }
    std::optional<ScreenInfo> screen_at(QPoint point) const override {
        // Qt returns null when the point lies on no screen, which becomes an empty optional.
        if (const QScreen* screen = QGuiApplication::screenAt(point)) {
            return info_of(screen);
        }
        return std::nullopt;
    }
    std::optional<ScreenInfo> primary_screen() const override {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            return info_of(screen);
        }
        return std::nullopt;
    }
};

ValueMap rect_map(const QRect& rect) {
    ValueMap map;
    map["x"] = rect.x();
    map["y"] = rect.y();
    map["width"] = rect.width();
    map["height"] = rect.height();
    return map;
}

// Floor division that also rounds negative quotients down.
int floor_div2(int value) {
    // Integer division would round towards zero: -5 / 2 gives -2, while this gives -3.
    return static_cast<int>(std::floor(value / 2.0));
}

}  // namespace

// The text is also part of the cache key, so two strategies must not share one.
QString strategy_value(PositionStrategy strategy) {
    switch (strategy) {
        case PositionStrategy::CURSOR_FOLLOW:
            return QStringLiteral("cursor_follow");
        case PositionStrategy::SCREEN_CENTER:
            return QStringLiteral("screen_center");
        case PositionStrategy::EDGE_AVOID:
            return QStringLiteral("edge_avoid");
        case PositionStrategy::CUSTOM:
            return QStringLiteral("custom");
    }
    return QStringLiteral("cursor_follow");
}

std::unique_ptr<ScreenEnvironment> qt_screen_environment() {
    return std::make_unique<QtScreenEnvironment>();
}

// A window larger than the area gets a negative offset and overhangs on both sides. Width 400 in
// an area 1920 wide starting at 0 gives x = 760; width 1925 gives x = -3.
QPoint centred_position(const QRect& area, QSize size) {
    return {area.left() + floor_div2(area.width() - size.width()),
            area.top() + floor_div2(area.height() - size.height())};
}

WindowPositioning::WindowPositioning(QWidget* target, PositionConfig config,
                                     std::unique_ptr<ScreenEnvironment> environment,
                                     QObject* parent)
    : QObject(parent),
      logger_(setup_logger("window_positioning", kCategory)),
      target_(target),
      config_(config),
      environment_(environment ? std::move(environment) : qt_screen_environment()),
      wall_clock_(wall_clock_seconds),
      performance_timer_(std::make_unique<QTimer>()) {
    // The timer has no QObject parent and belongs to the unique_ptr alone. It fires every five
    // seconds, provided the thread runs an event loop.
    connect(performance_timer_.get(), &QTimer::timeout, this,
            &WindowPositioning::_check_performance);
    performance_timer_->start(5000);
    log_info(logger_, " WindowPositioning initialized", kCategory);
}

WindowPositioning::~WindowPositioning() = default;

// Every std::exception raised in the body is turned into a result with success set to false, so
// callers should test that flag before relying on the position.
PositionResult WindowPositioning::calculate_position(PositionStrategy strategy) {
    auto scope = performance_monitor(logger_, "Window position calculation");
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed_ms = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    };
    // Without a target the size is 0 x 0, so centring puts the window's top-left corner at the
    // middle of the area.
    const QSize size = target_ != nullptr ? target_->size() : QSize(0, 0);
    try {
        ++total_calculations_;
        const QPoint cursor = environment_->cursor_position();
        // Cursor and strategy form the key, for example "640_480_edge_avoid"; moving the cursor by
        // one pixel is already a miss.
        const QString key = QStringLiteral("%1_%2_%3")
                                .arg(cursor.x())
                                .arg(cursor.y())
                                .arg(strategy_value(strategy));
        // One reading serves the expiry test, the new entry's timestamp and the sweep, so all
        // three agree on the time.
        const double now = wall_clock_();
        if (auto it = cache_.find(key); it != cache_.end()) {
            // A hit returns the stored result, including its original timing, and emits no signal.
            // An entry whose age equals the lifetime already counts as expired.
            if (now - it->second.stored_at < config_.cache_ttl_seconds) {
                return it->second.result;
            }
            cache_.erase(it);
        }

        std::optional<ScreenInfo> screen;
        if (config_.multi_monitor_enabled) {
            screen = environment_->screen_at(cursor);
        }
        // Covers both multi-monitor support being off and a cursor that is on no screen.
        if (!screen) {
            screen = environment_->primary_screen();
        }
        if (!screen) {
            // Caught below, where it becomes a fallback result.
            throw std::runtime_error("no screen available");
        }
        // Also true for the first calculation, so listeners learn the initial screen and
        // afterwards hear only of changes.
        if (!current_screen_ || !(*current_screen_ == *screen)) {
            current_screen_ = screen;
            emit screen_changed(screen->name);
        }

        // The available geometry leaves out space reserved by the system, such as a taskbar.
        const QRect area = screen->available_geometry;
        QPoint position;
        switch (strategy) {
            case PositionStrategy::SCREEN_CENTER:
                position = centred_position(area, size);
                break;
            case PositionStrategy::EDGE_AVOID:
                position = _edge_avoid(cursor, size, area);
                break;
            case PositionStrategy::CURSOR_FOLLOW:
            // CUSTOM is placed like CURSOR_FOLLOW, but the result and the signal still report
            // CUSTOM.
            case PositionStrategy::CUSTOM:
            default:
                position = _cursor_follow(cursor, size, area);
                break;
        }
        const double confidence = _confidence(position, cursor, size, area);

        // Taken before logging and signals, so slow listeners do not count towards the calculation
        // time.
        const double ms = elapsed_ms();
        calculation_times_.push_back(ms);
        while (calculation_times_.size() > kHistoryLimit) {
            calculation_times_.pop_front();
        }
        // The entry just added guarantees a divisor of at least one.
        average_calculation_time_ =
            std::accumulate(calculation_times_.begin(), calculation_times_.end(), 0.0) /
            static_cast<double>(calculation_times_.size());
        if (ms > time_limit_ms_) {
            log_warning(logger_,
                        fmt::format(" Position calculation exceeded target: {:.2f}ms > 50.0ms", ms),
                        kCategory);
            emit performance_warning(ms);
        }

        last_cursor_position_ = cursor;
        last_position_ = position;
        last_strategy_ = strategy;
        ++successful_calculations_;

        PositionResult result{position, strategy, screen, confidence, ms, true, {}};
        // Stored before the signal, so a slot asking again for the same cursor and strategy can be
        // answered from the cache.
        cache_[key] = CacheEntry{result, now};
        if (cache_.size() > kCacheLimit) {
            std::erase_if(cache_, [&](const auto& entry) {
                return now - entry.second.stored_at >= config_.cache_ttl_seconds;
            });
        }
        emit position_calculated(position, strategy_value(strategy));
        log_info(
            logger_,
            fmt::format(" Position calculated: ({}, {}) using {}, confidence: {:.2f}", position.x(),
                        position.y(), strategy_value(strategy).toStdString(), confidence),
            kCategory);
        return result;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Position calculation failed: {}", e.what()), kCategory);
        return _fallback(size, elapsed_ms(), QString::fromUtf8(e.what()));
    }
}

// Reports SCREEN_CENTER whatever strategy was requested. The caller returns this result without
// caching it, so the next request tries a full calculation again.
PositionResult WindowPositioning::_fallback(QSize size, double elapsed_ms,
                                            const QString& error) const {
    PositionResult result;
    result.strategy_used = PositionStrategy::SCREEN_CENTER;
    result.confidence = 0.5;
    result.calculation_time_ms = elapsed_ms;
    result.success = false;
    result.error_message = error;
    result.position = QPoint(100, 100);
    // The screen query may be the very thing that failed, so it is guarded again; (100, 100)
    // remains if it throws or finds no screen.
    try {
        result.screen_used = environment_->primary_screen();
        if (result.screen_used) {
            result.position = centred_position(result.screen_used->available_geometry, size);
        }
    } catch (const std::exception&) {
        // Keeps (100, 100).
    }
    return result;
}

// Starts at the cursor plus the offset and moves to the opposite side of the cursor if the window
// would cross the margin. With an area from 0 to 1919, margin 10, offset 10 and width 400, a
// cursor at x = 1800 gives 1810 + 400 > 1909, so x becomes 1800 - 400 - 10 = 1390.
QPoint WindowPositioning::_cursor_follow(QPoint cursor, QSize size, const QRect& area) const {
    const int ox = config_.cursor_offset.x();
    const int oy = config_.cursor_offset.y();
    const int m = config_.boundary_margin;
    int x = cursor.x() + ox;
    int y = cursor.y() + oy;
    if (x + size.width() > area.right() - m) {
        // The absolute value keeps the gap between window and cursor even when the offset is
        // negative.
        x = cursor.x() - size.width() - std::abs(ox);
    }
    // Must follow the flip, which can push x past the left edge; the left margin then wins over
    // the right one.
    if (x < area.left() + m) {
        x = area.left() + m;
    }
    if (y + size.height() > area.bottom() - m) {
        y = cursor.y() - size.height() - std::abs(oy);
    }
    if (y < area.top() + m) {
        // Vertically the window goes 20 pixels below the cursor, whatever the configured offset,
        // instead of being pinned to the top margin.
        y = cursor.y() + 20;
    }
    return {x, y};
}

// Takes the cursor-following position and, if the nearest edge is closer than the threshold, moves
// it 30 percent of the way to the centre on both axes. From x = 1515 with the centred x at 760,
// the shift is -226.5, truncated to -226, giving 1289.
QPoint WindowPositioning::_edge_avoid(QPoint cursor, QSize size, const QRect& area) const {
    QPoint p = _cursor_follow(cursor, size, area);
    // A distance is negative when the window overhangs that edge.
    const int distances[] = {p.x() - area.left(), p.y() - area.top(),
                             area.right() - (p.x() + size.width()),
                             area.bottom() - (p.y() + size.height())};
    if (*std::min_element(std::begin(distances), std::end(distances)) < config_.edge_threshold) {
        const QPoint centre = centred_position(area, size);
        p.setX(p.x() + static_cast<int>(std::trunc((centre.x() - p.x()) * 0.3)));
        p.setY(p.y() + static_cast<int>(std::trunc((centre.y() - p.y()) * 0.3)));
    }
    return p;
}

// Combines closeness to the cursor with clearance from the edges. On a 1920 x 1080 area a window
// corner 270 pixels from the cursor has a distance factor of 1 - 270 / 540 = 0.5, so c = 0.65.
// With margin 10 and 10 pixels to the nearest edge, the edge factor is 0.5 and c becomes 0.65 *
// 0.85 = 0.5525.
double WindowPositioning::_confidence(QPoint position, QPoint cursor, QSize size,
                                      const QRect& area) const {
    const double d = std::hypot(position.x() - cursor.x(), position.y() - cursor.y());
    const double reach = std::min(area.width(), area.height()) / 2.0;
    // The test avoids dividing by zero on an empty area; beyond the reach the factor stays at 0.
    const double distance_factor = reach > 0 ? std::max(0.0, 1.0 - d / reach) : 0.0;
    double c = 0.3 + 0.7 * distance_factor;
    const int e = std::min({position.x() - area.left(), position.y() - area.top(),
                            area.right() - (position.x() + size.width()),
                            area.bottom() - (position.y() + size.height())});
    // With a margin of 0 any position inside the area counts as fully clear of the edges, one
    // outside it as not at all.
    const double edge_factor = config_.boundary_margin > 0
                                   ? std::min(1.0, e / (2.0 * config_.boundary_margin))
                                   : (e >= 0 ? 1.0 : 0.0);
    c *= 0.7 + 0.3 * edge_factor;
    // An overhanging window makes the edge factor negative without a lower bound, so the product
    // can drop below 0.
    return std::clamp(c, 0.0, 1.0);
}

void WindowPositioning::set_cursor_offset(QPoint offset) {
    config_.cursor_offset = offset;
    log_info(logger_, fmt::format(" Cursor offset set to: ({}, {})", offset.x(), offset.y()),
             kCategory);
}

void WindowPositioning::set_boundary_margin(int margin) {
    // Negative margins become 0, which also switches the confidence score to its plain
    // inside-or-outside test.
    config_.boundary_margin = std::max(0, margin);
    log_info(logger_, fmt::format(" Boundary margin set to: {}px", config_.boundary_margin),
             kCategory);
}

void WindowPositioning::set_edge_threshold(int threshold) {
    // With a threshold of 0, edge avoidance moves the window only when one of its edge distances
    // is negative.
    config_.edge_threshold = std::max(0, threshold);
    log_info(logger_, fmt::format(" Edge threshold set to: {}px", config_.edge_threshold),
             kCategory);
}

void WindowPositioning::enable_multi_monitor(bool enabled) {
    // When disabled, new calculations use the primary screen even if the cursor is on another one.
    config_.multi_monitor_enabled = enabled;
    log_info(logger_, fmt::format(" Multi-monitor support: {}", enabled ? "enabled" : "disabled"),
             kCategory);
}

// Called by the timer. The average does not change while nothing is calculated, so a high one is
// reported again on each tick.
void WindowPositioning::_check_performance() {
    try {
        if (total_calculations_ > 0 && average_calculation_time_ > time_limit_ms_) {
            emit performance_warning(average_calculation_time_);
            log_warning(logger_,
                        fmt::format(" Performance warning: Average calculation time {:.2f}ms "
                                    "exceeds target 50.0ms",
                                    average_calculation_time_),
                        kCategory);
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Performance check failed: {}", e.what()), kCategory);
    }
}

ValueMap WindowPositioning::get_performance_stats() const {
    ValueMap stats;
    stats["total_calculations"] = total_calculations_;
    stats["successful_calculations"] = successful_calculations_;
    // The guard avoids dividing by zero before the first calculation, and 100.0 forces
    // floating-point division.
    stats["success_rate_percent"] =
        total_calculations_ > 0 ? successful_calculations_ * 100.0 / total_calculations_ : 0.0;
    stats["average_calculation_time_ms"] = average_calculation_time_;
    stats["last_strategy"] = strategy_value(last_strategy_).toStdString();
    stats["meets_performance_requirement"] = average_calculation_time_ < time_limit_ms_;
    stats["current_screen"] =
        current_screen_ ? current_screen_->name.toStdString() : std::string("none");
    stats["multi_monitor_enabled"] = config_.multi_monitor_enabled;
    stats["cache_size"] = static_cast<int>(cache_.size());
    return stats;
}

// Not const, because it adopts the primary screen when no calculation has chosen one yet. That
// happens without screen_changed, so a later calculation on the same screen does not emit it
// either. The map is empty when there is no screen.
ValueMap WindowPositioning::get_screen_geometry() {
    ValueMap map;
    if (!current_screen_) {
        current_screen_ = environment_->primary_screen();
    }
    if (current_screen_) {
        map["screen_name"] = current_screen_->name.toStdString();
        map["geometry"] = rect_map(current_screen_->geometry);
        map["available_geometry"] = rect_map(current_screen_->available_geometry);
        map["device_pixel_ratio"] = current_screen_->device_pixel_ratio;
    }
    return map;
}

ValueList WindowPositioning::get_all_screens() const {
    ValueList list;
    const auto primary = environment_->primary_screen();
    for (const ScreenInfo& screen : environment_->screens()) {
        ValueMap map;
        map["name"] = screen.name.toStdString();
        // The primary screen is recognised by comparing screen data, since the environment hands
        // out values and not pointers.
        map["primary"] = primary.has_value() && *primary == screen;
        map["geometry"] = rect_map(screen.geometry);
        map["available_geometry"] = rect_map(screen.available_geometry);
        map["device_pixel_ratio"] = screen.device_pixel_ratio;
        list.push_back(Value(std::move(map)));
    }
    return list;
}

// May be called repeatedly, as the timer is gone after the first call. The counters and the last
// average are kept, so the statistics can still be read.
void WindowPositioning::cleanup() {
    if (performance_timer_) {
        performance_timer_->stop();
        performance_timer_.reset();
    }
    cache_.clear();
    calculation_times_.clear();
    log_info(logger_, " WindowPositioning cleanup completed", kCategory);
}

}  // namespace dorvella::ui

#pragma once

// Where the floating window appears: beside the mouse cursor, on the cursor's screen, inside
// that screen's available area. Results are cached for a short time per cursor position and
// strategy; each fresh computation is timed.
//
// The cursor and the screens are read through ScreenEnvironment, so that positions can be
// computed for any desktop without a real screen; the window uses the Qt one.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/value.h"

class QWidget;

namespace dorvella {

class Logger;

namespace ui {

enum class PositionStrategy { CURSOR_FOLLOW, SCREEN_CENTER, EDGE_AVOID, CUSTOM };

// "cursor_follow", "screen_center", "edge_avoid", "custom".
QString strategy_value(PositionStrategy strategy);

struct PositionConfig {
    QPoint cursor_offset{10, -10};
    int boundary_margin = 20;
    int edge_threshold = 50;
    bool multi_monitor_enabled = true;
    double cache_ttl_seconds = 0.5;
};

// One screen as the positioning sees it.
struct ScreenInfo {
    QString name;
    QRect geometry;
    QRect available_geometry;
    double device_pixel_ratio = 1.0;

    bool operator==(const ScreenInfo& other) const {
        return name == other.name && geometry == other.geometry &&
               available_geometry == other.available_geometry;
    }
};

// The cursor and the screens.
class ScreenEnvironment {
public:
    virtual ~ScreenEnvironment() = default;
    virtual QPoint cursor_position() const = 0;
    // Every screen, in the system's order.
    virtual std::vector<ScreenInfo> screens() const = 0;
    // The screen containing `point`, if any.
    virtual std::optional<ScreenInfo> screen_at(QPoint point) const = 0;
    // Nothing when there is no screen at all.
    virtual std::optional<ScreenInfo> primary_screen() const = 0;
};

// QCursor and QGuiApplication's screens.
std::unique_ptr<ScreenEnvironment> qt_screen_environment();

struct PositionResult {
    QPoint position;
    PositionStrategy strategy_used = PositionStrategy::CURSOR_FOLLOW;
    std::optional<ScreenInfo> screen_used;
    double confidence = 0.0;
    double calculation_time_ms = 0.0;
    bool success = true;
    QString error_message;
};

class WindowPositioning : public QObject {
    Q_OBJECT

public:
    using WallClock = std::function<double()>;  // seconds

    // `target` (not owned) gives the window's size at each computation. `environment` null:
    // the Qt one.
    WindowPositioning(QWidget* target, PositionConfig config = {},
                      std::unique_ptr<ScreenEnvironment> environment = nullptr,
                      QObject* parent = nullptr);
    ~WindowPositioning() override;

    PositionResult calculate_position(PositionStrategy strategy = PositionStrategy::CURSOR_FOLLOW);

    void set_cursor_offset(QPoint offset);
    void set_boundary_margin(int margin);
    void set_edge_threshold(int threshold);
    void enable_multi_monitor(bool enabled);
    const PositionConfig& config() const { return config_; }

    ValueMap get_performance_stats() const;
    ValueMap get_screen_geometry();
    ValueList get_all_screens() const;
    void cleanup();

    // Replaces the wall clock used by the cache (tests).
    void set_wall_clock_for_testing(WallClock clock) { wall_clock_ = std::move(clock); }
    // Runs the periodic check of the average now (tests).
    void _check_performance();

signals:
    void position_calculated(QPoint position, const QString& strategy);
    void screen_changed(const QString& screen_name);
    void performance_warning(double milliseconds);

private:
    struct CacheEntry {
        PositionResult result;
        double stored_at = 0.0;
    };

    QPoint _cursor_follow(QPoint cursor, QSize size, const QRect& area) const;
    QPoint _edge_avoid(QPoint cursor, QSize size, const QRect& area) const;
    double _confidence(QPoint position, QPoint cursor, QSize size, const QRect& area) const;
    PositionResult _fallback(QSize size, double elapsed_ms, const QString& error) const;

    Logger& logger_;
    QWidget* target_;
    PositionConfig config_;
    std::unique_ptr<ScreenEnvironment> environment_;
    WallClock wall_clock_;

    QPoint last_cursor_position_;
    QPoint last_position_;
    std::optional<ScreenInfo> current_screen_;
    PositionStrategy last_strategy_ = PositionStrategy::CURSOR_FOLLOW;
    int total_calculations_ = 0;
    int successful_calculations_ = 0;
    std::deque<double> calculation_times_;
    double average_calculation_time_ = 0.0;
    double time_limit_ms_ = 50.0;
    std::map<QString, CacheEntry> cache_;
    std::unique_ptr<QTimer> performance_timer_;
};

// The centre of `area` for a window of `size`, rounding down.
QPoint centred_position(const QRect& area, QSize size);

}  // namespace ui
}  // namespace dorvella

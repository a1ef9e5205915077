/*
 * Styles a window and animates its height, choosing between two styling paths. WindowRenderer
 * tries to set up a Direct2DRenderer when it is built and drops it if that fails; from then on
 * is_direct2d_available decides which path apply_styling takes. The Qt path writes a style sheet
 * and remembers its arguments, so that set_compositing can build the sheet again when the
 * compositor starts or stops. Direct2DRenderer keeps the style values, logs what it computes for a
 * frame and maintains timing figures. Height changes go through one shared animation, which
 * loosens the window's height limits at the start and fixes the size at the end.
 */
#include "ui/rendering/window_renderer.h"

#include <QColor>
#include <QEasingCurve>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "config/settings_reader.h"
#include "platform/native_renderer.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;

// A decimal in its shortest form (0.9, 0.75, 1).
std::string shortest(double value) {
    return fmt::format("{}", value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Direct2DRenderer::Direct2DRenderer(QWidget* widget, platform::NativeRenderer* native,
                                   QObject* parent)
    : QObject(parent),
      logger_(setup_logger("direct2d_renderer", kCategory)),
      widget_(widget),
      native_(native) {
    // Done last, because _initialize reads the logger, the widget and the native interface set
    // above.
    initialized_ = _initialize();
}

// Checks the requirements in order: the native interface, its library, a window handle and a
// client area that is not empty. The first one missing is logged and gives false; an exception
// ends the same way, so a failed setup shows only in initialized_.
bool Direct2DRenderer::_initialize() {
    try {
        log_info(logger_, "Initializing Direct2D hardware acceleration", kCategory);
        if (native_ == nullptr) {
            log_error(logger_, "Failed to load d2d1.dll", kCategory);
            return false;
        }
        if (auto loaded = native_->load_library(); !loaded) {
            log_error(logger_,
                      fmt::format("Error loading Direct2D library: {}", loaded.error().message),
                      kCategory);
            return false;
        }
        log_info(logger_, "Direct2D library loaded", kCategory);
        log_info(logger_, "Direct2D factory created (simplified)", kCategory);
        // winId() makes Qt create the native window if the widget has none yet. A null widget
        // gives 0 and fails in the check below.
        const auto handle = widget_ != nullptr ? static_cast<std::uint64_t>(widget_->winId()) : 0;
        if (handle == 0) {
            log_error(logger_, "Failed to get window handle", kCategory);
            return false;
        }
        // A failed query counts as 0 by 0, so it is rejected together with a window that really
        // has no area.
        auto size = native_->client_size(handle);
        const int width = size ? size->width : 0;
        const int height = size ? size->height : 0;
        if (width <= 0 || height <= 0) {
            log_error(logger_, fmt::format("Invalid window dimensions: {}x{}", width, height),
                      kCategory);
            return false;
        }
        log_info(logger_, fmt::format("Render target created for {}x{} window", width, height),
                 kCategory);
        log_info(logger_, "Direct2D hardware acceleration initialized successfully", kCategory);
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to initialize Direct2D: {}", e.what()), kCategory,
                  {}, e);
        return false;
    }
}

// Works from its arguments alone: the values stored by set_opacity and set_blur_radius are not
// read here, so a caller has to pass them in. Returns false, without render_completed, when the
// setup failed or an exception was caught.
bool Direct2DRenderer::render_transparent_background(double opacity, std::optional<QColor> colour,
                                                     double blur_radius) {
    if (!initialized_) {
        log_error(logger_, "Direct2D not initialized", kCategory);
        return false;
    }
    try {
        const auto started = std::chrono::steady_clock::now();
        const QColor c = colour.value_or(QColor(30, 30, 30));
        const double a = std::clamp(opacity, 0.0, 1.0);
        if (blur_radius > 0.0) {
            // Has its own handler so that an error in the blur steps does not end the whole frame.
            try {
                // The cast drops the fraction: a radius of 10 gives 6 steps, a radius of 3 gives 1
                // + 1 = 2. The logged alpha falls with each step: 0.100, 0.050, 0.033 and so on.
                const int steps = static_cast<int>(blur_radius / 2) + 1;
                for (int i = 0; i < steps; ++i) {
                    log_info(logger_,
                             fmt::format("Applying blur step {}/{} with alpha {:.3f}", i + 1, steps,
                                         0.1 / (i + 1)),
                             kCategory);
                }
            } catch (const std::exception& e) {
                log_error(logger_, fmt::format("Error applying background blur: {}", e.what()),
                          kCategory);
            }
        }
        // From 0..255 to 0..1: the default 30 becomes about 0.118, logged as 0.12.
        const double r = c.red() / 255.0;
        const double g = c.green() / 255.0;
        const double b = c.blue() / 255.0;
        log_info(
            logger_,
            fmt::format("Clearing background: RGBA({:.2f}, {:.2f}, {:.2f}, {:.2f})", r, g, b, a),
            kCategory);
        // Shift a channel by 0.05 and hold it within 0..1. For the default colour the top is 0.17
        // and the bottom 0.07; a white channel stays at 1.00 on top and falls to 0.95 below.
        const auto up = [](double v) { return std::min(1.0, v + 0.05); };
        const auto down = [](double v) { return std::max(0.0, v - 0.05); };
        log_info(logger_,
                 fmt::format("Rendering enhanced overlay with gradient: top({:.2f}, {:.2f}, "
                             "{:.2f}) to bottom({:.2f}, {:.2f}, {:.2f})",
                             up(r), up(g), up(b), down(r), down(g), down(b)),
                 kCategory);
        // Border, glow and corner alphas are fixed shares of the clamped opacity, so they fade
        // with it: at 0.8 they are 0.48, 0.16 and 0.12.
        log_info(logger_,
                 fmt::format("Rendering border with glow: border_alpha={:.2f}, glow_alpha={:.2f}",
                             a * 0.6, a * 0.2),
                 kCategory);
        log_info(logger_, fmt::format("Rendering corner highlights with alpha {:.2f}", a * 0.15),
                 kCategory);
        // The figures are updated before the signal, so a directly connected handler that asks for
        // the stats sees this frame counted. The measured time includes the log calls above.
        _update_metrics(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
        emit render_completed();
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error rendering transparent background: {}", e.what()),
                  kCategory);
        return false;
    }
}

void Direct2DRenderer::_update_metrics(double frame_ms) {
    ++frame_count_;
    last_frame_time_ = frame_ms;
    // A moving average in which the newest frame weighs a tenth: an average of 10 ms and a frame
    // of 20 ms give 2 + 9 = 11 ms. The first frame sets the average directly; starting from 0
    // would make it far too low for many frames.
    average_frame_time_ = frame_count_ == 1 ? frame_ms : 0.1 * frame_ms + 0.9 * average_frame_time_;
    // 16.67 ms is a sixtieth of a second, the time one frame has at 60 frames per second.
    if (frame_ms > 16.67) {
        log_error(logger_, fmt::format("Slow frame: {:.2f}ms (target: <16.67ms)", frame_ms),
                  LogCategory::PERFORMANCE);
    }
}

void Direct2DRenderer::set_opacity(double opacity) {
    // Values outside the range are pulled in without an error: 1.4 is stored as 1.0.
    opacity_ = std::clamp(opacity, 0.0, 1.0);
    log_info(logger_, fmt::format("Direct2D opacity set to: {:.2f}", opacity_), kCategory);
}

void Direct2DRenderer::set_theme(const QString& theme) {
    theme_ = theme;
    log_info(logger_, fmt::format("Direct2D theme set to: {}", theme.toStdString()), kCategory);
}

void Direct2DRenderer::set_blur_radius(double radius) {
    blur_radius_ = std::max(0.0, radius);
    log_info(logger_, fmt::format("Direct2D blur radius set to: {}px", shortest(blur_radius_)),
             kCategory);
}

// Switching on also sets vsync and the high quality level; switching off leaves both as they are.
// Neither touches initialized_, which is what the stats report as "is_hardware_accelerated".
void Direct2DRenderer::enable_hardware_acceleration(bool enabled) {
    hardware_acceleration_ = enabled;
    if (enabled) {
        vsync_ = true;
        quality_ = RenderQuality::HIGH;
        log_info(logger_, "Direct2D hardware acceleration enabled with optimizations", kCategory);
    } else {
        log_info(logger_, "Direct2D hardware acceleration disabled", kCategory);
    }
}

ValueMap Direct2DRenderer::get_performance_stats() const {
    ValueMap stats;
    stats["frame_count"] = frame_count_;
    stats["last_frame_time_ms"] = last_frame_time_;
    stats["avg_frame_time_ms"] = average_frame_time_;
    // Derived from the average and not from the last frame, so one slow frame does not make it
    // jump: 11 ms gives about 90.9. Before the first frame the average is 0, and the check avoids
    // dividing by it.
    stats["fps"] = average_frame_time_ > 0 ? 1000.0 / average_frame_time_ : 0.0;
    stats["is_hardware_accelerated"] = initialized_;
    return stats;
}

ValueMap Direct2DRenderer::get_adapter_info() const {
    return ValueMap{{"adapter_name", Value("Hardware Accelerated")},
                    {"dedicated_memory_mb", Value(0)},
                    {"shared_memory_mb", Value(0)},
                    {"driver_version", Value("Unknown")}};
}

// ---------------------------------------------------------------------------------------------

WindowRenderer::WindowRenderer(QWidget* widget, const SettingsReader* config,
                               platform::NativeRenderer* native, QObject* parent)
    : QObject(parent),
      logger_(setup_logger("window_renderer", kCategory)),
      widget_(widget),
      config_(config) {
    try {
        // Made without a QObject parent, because the unique_ptr owns it; with a parent as well it
        // would have two owners.
        d2d_ = std::make_unique<Direct2DRenderer>(widget, native);
        if (d2d_->initialized()) {
            log_info(logger_, "Direct2D renderer initialized successfully", kCategory);
        } else {
            log_error(logger_,
                      "Direct2D renderer initialization failed, falling back to Qt rendering",
                      kCategory);
            // An empty d2d_ is what sends the later styling calls down the Qt path.
            d2d_.reset();
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error initializing Direct2D renderer: {}", e.what()),
                  kCategory, {}, e);
        d2d_.reset();
    }
    try {
        // The animated property is the widget's maximum height. The renderer is the animation's
        // parent and deletes it.
        auto* animation = new QPropertyAnimation(widget, QByteArrayLiteral("maximumHeight"), this);
        animation->setDuration(300);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation, &QPropertyAnimation::finished, this,
                &WindowRenderer::_on_animation_finished);
        // A top-level window does not grow by itself when its maximum height does: the height
        // follows each step, so that growing shows as much as shrinking.
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            if (widget_ != nullptr) {
                widget_->resize(widget_->width(), value.toInt());
            }
        });
        // Stored only after the connections are made. The animate methods test this pointer, so
        // they must not find an animation that is half set up.
        height_animation_ = animation;
        animations_[QStringLiteral("height")] = animation;
        log_info(logger_, "Animation system setup completed", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to setup animations: {}", e.what()), kCategory, {},
                  e);
    }
    log_info(logger_, "WindowRenderer initialized", kCategory);
}

WindowRenderer::~WindowRenderer() = default;

bool WindowRenderer::is_direct2d_available() const {
    // Also false after cleanup(), which drops the renderer.
    return d2d_ && d2d_->initialized();
}

void WindowRenderer::apply_styling(double transparency, const QString& theme, int font_size) {
    // Set before the styling below, because opaque_background() reads it while the Qt style sheet
    // is being built. Any theme name other than "light" counts as dark.
    light_theme_ = theme == QLatin1String("light");
    if (is_direct2d_available()) {
        setup_direct2d_styling(transparency, theme, font_size);
    } else {
        setup_qt_styling(transparency, theme, font_size);
    }
}

// The font size is accepted to match the Qt path, but not used. Without a widget the renderer
// still gets its values; only the style sheet is left out.
void WindowRenderer::setup_direct2d_styling(double transparency, const QString& theme,
                                            int /*font_size*/) {
    try {
        if (!is_direct2d_available()) {
            log_error(logger_, "Direct2D renderer not available for styling", kCategory);
            return;
        }
        if (widget_ != nullptr) {
            // Only the rules for the contents are set here. Any background rule left by the Qt
            // path goes, since the whole sheet is replaced.
            _set_style_sheet(contents_style_sheet_);
        }
        d2d_->set_opacity(transparency);
        d2d_->set_theme(theme);
        // Without a settings reader the key's own default applies.
        const double blur = config_ != nullptr ? config_->get<keys::BlurRadius>()
                                               : keys::BlurRadius::default_value();
        d2d_->set_blur_radius(blur);
        d2d_->enable_hardware_acceleration(true);
        emit theme_changed(theme);
        log_info(logger_,
                 fmt::format("Enhanced Direct2D styling applied (theme: {}, blur: {}px)",
                             theme.toStdString(), shortest(blur)),
                 kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error applying Direct2D styling: {}", e.what()), kCategory,
                  {}, e);
    }
}

void WindowRenderer::setup_qt_styling(double transparency, const QString& theme, int font_size) {
    try {
        if (widget_ == nullptr) {
            return;
        }
        // Kept so that set_compositing can run this method again with the same values.
        qt_styling_ = QtStyling{transparency, theme, font_size};
        const bool light = theme == QLatin1String("light");
        // Without a compositor the children that show the window's background through (the
        // separator) take the opaque fill's colour too, instead of a near-black or near-white
        // band across it.
        const std::optional<QColor> opaque = opaque_background();
        // The opaque fill comes first and overrides both themes. Otherwise the light theme has a
        // fixed alpha of 0.9 and ignores the transparency, while the dark one uses it: 0.75 gives
        // "rgba(0, 0, 0, 0.75)".
        const std::string background =
            opaque  ? fmt::format("rgb({}, {}, {})", opaque->red(), opaque->green(), opaque->blue())
            : light ? std::string("rgba(255, 255, 255, 0.9)")
                    : fmt::format("rgba(0, 0, 0, {})", shortest(transparency));
        const char* text = light ? "black" : "white";
        // Doubled braces are how fmt writes a single one. The contents' rules come last, so that
        // they win over the general QWidget rule where both are equally specific.
        _set_style_sheet(QString::fromStdString(fmt::format(
                             "QWidget {{ background-color: {}; border-radius: 12px; color: {}; "
                             "font-size: {}px; }}",
                             background, text, font_size)) +
                         contents_style_sheet_);
        emit theme_changed(theme);
        log_info(logger_,
                 fmt::format("Qt fallback styling applied (theme: {}, transparency: {})",
                             theme.toStdString(), shortest(transparency)),
                 kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error applying Qt styling: {}", e.what()), kCategory, {},
                  e);
    }
}

void WindowRenderer::_set_style_sheet(const QString& sheet) {
    // Setting a style sheet makes Qt work out the style of the widget and its children again, so
    // an unchanged sheet is not set. The callers have checked widget_ for null; this method does
    // not.
    if (widget_->styleSheet() != sheet) {
        widget_->setStyleSheet(sheet);
    }
}

// Needs a widget and an animation; both callers check for them first.
void WindowRenderer::_start_height_animation(int target_height) {
    const int current = widget_->height();
    // The last animation left the height fixed, and the resize at each step would have no effect
    // within such limits. The range is opened to span both ends: from 60 to 500, or back from 500
    // to 60, the minimum is 60 and the maximum 500.
    widget_->setMinimumHeight(std::min(current, target_height));
    widget_->setMaximumHeight(std::max(current, target_height));
    height_animation_->setStartValue(current);
    height_animation_->setEndValue(target_height);
    height_animation_->start();
    emit animation_started(QStringLiteral("height_to_%1").arg(target_height));
}

// Takes the height as it is given, with no look-up in window_heights_ and no test for 0, unlike
// animate_to_state.
void WindowRenderer::animate_to_height(int target_height) {
    if (height_animation_ == nullptr || widget_ == nullptr) {
        return;
    }
    try {
        _start_height_animation(target_height);
        log_info(logger_, fmt::format("Animating directly to height: {}px", target_height),
                 kCategory);
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Failed to animate to height {}: {}", target_height, e.what()),
                  kCategory, {}, e);
    }
}

void WindowRenderer::animate_to_state(const QString& state) {
    try {
        int target = 0;
        // Known state names come first, so an entry in window_heights_ wins even if its name
        // begins with "height_".
        if (auto it = window_heights_.find(state); it != window_heights_.end()) {
            target = it->second;
        } else if (state.startsWith(QLatin1String("height_"))) {
            bool ok = false;
            // Skips the 7 characters of "height_": "height_420" gives 420, while "height_abc" is
            // logged and nothing moves.
            target = state.mid(7).toInt(&ok);
            if (!ok) {
                log_error(logger_, fmt::format("Invalid height format: {}", state.toStdString()),
                          kCategory);
                return;
            }
        } else {
            log_error(logger_, fmt::format("Unknown window state: {}", state.toStdString()),
                      kCategory);
            return;
        }
        // A height of 0 means that there is nothing to animate to, so the window keeps its size
        // and no signal is sent.
        if (height_animation_ == nullptr || widget_ == nullptr || target == 0) {
            return;
        }
        _start_height_animation(target);
        log_info(
            logger_,
            fmt::format("Animating to height: {}px (from state: {})", target, state.toStdString()),
            kCategory);
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Failed to animate to state {}: {}", state.toStdString(), e.what()),
                  kCategory, {}, e);
    }
}

void WindowRenderer::_on_animation_finished() {
    try {
        if (height_animation_ != nullptr && widget_ != nullptr) {
            // The end value is used rather than the widget's present height, so the window lands
            // on the exact target even if the last resize was held back.
            const int final_height = height_animation_->endValue().toInt();
            const int width = widget_->width();
            // Sets the minimum and maximum to the same size, which keeps the user and the layout
            // from changing it until the next animation opens the range.
            widget_->setFixedSize(width, final_height);
            log_info(logger_,
                     fmt::format("Height animation completed, size: {}x{}", width, final_height),
                     kCategory);
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error handling animation completion: {}", e.what()),
                  kCategory, {}, e);
    }
    // Outside the try block, so that whoever waits for the end is told even when fixing the size
    // failed.
    emit animation_finished(QStringLiteral("height"));
}

void WindowRenderer::set_compositing(bool compositing) {
    if (compositing == compositing_) {
        return;
    }
    compositing_ = compositing;
    log_info(logger_,
             compositing ? "Compositor running: translucent window background"
                         : "No compositor running: opaque window background",
             kCategory);
    if (qt_styling_ && !is_direct2d_available()) {
        // A copy, because setup_qt_styling assigns qt_styling_ anew while it still holds a
        // reference to the theme passed in.
        const QtStyling styling = *qt_styling_;
        setup_qt_styling(styling.transparency, styling.theme, styling.font_size);
    } else if (widget_ != nullptr) {
        // There is no style sheet to build again in this case, so a repaint is enough to bring in
        // the new background.
        widget_->update();
    }
}

// Empty while a compositor runs, which tells the caller to use a translucent background. Otherwise
// the fill follows light_theme_, which only apply_styling sets in this code.
std::optional<QColor> WindowRenderer::opaque_background() const {
    if (compositing_) {
        return std::nullopt;
    }
    return light_theme_ ? QColor(243, 244, 246) : QColor(17, 24, 39);
}

// Gives null for an unknown name, and for any name after cleanup() has emptied the map.
QPropertyAnimation* WindowRenderer::get_animation(const QString& name) const {
    auto it = animations_.find(name);
    return it == animations_.end() ? nullptr : it->second.data();
}

ValueMap WindowRenderer::get_renderer_info() const {
    ValueMap heights;
    for (const auto& [name, height] : window_heights_) {
        heights[name.toStdString()] = height;
    }
    ValueMap info;
    info["direct2d_available"] = is_direct2d_available();
    info["renderer_type"] = is_direct2d_available() ? "Direct2D" : "Qt";
    info["animations_count"] = static_cast<int>(animations_.size());
    info["window_heights"] = heights;
    return info;
}

// Stops the animations before forgetting them, so that no further step resizes the window.
// Stopping one midway does not send its finished signal, so the size is not fixed then. The
// animations themselves stay alive as children of this object.
void WindowRenderer::cleanup() {
    try {
        for (auto& [name, animation] : animations_) {
            if (animation != nullptr) {
                animation->stop();
            }
        }
        animations_.clear();
        // From here on is_direct2d_available() is false, and a later apply_styling takes the Qt
        // path.
        d2d_.reset();
        log_info(logger_, "WindowRenderer cleanup completed", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("WindowRenderer cleanup failed: {}", e.what()), kCategory,
                  {}, e);
    }
}

}  // namespace dorvella::ui

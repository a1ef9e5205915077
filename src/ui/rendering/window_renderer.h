#pragma once

// The floating window's height animation and styling. Styling takes one of two paths, fixed
// when the renderer is built: the native hardware path, when the OS layer loads the native
// drawing library and the window's client area is not empty (never on Linux), or a Qt style
// sheet on the window.
//
// The style sheet's background is rounded and translucent, which shows as intended only when
// a compositing manager runs. Without one (the window tells, see set_compositing) the
// transparent pixels would show black, so the window is filled with an opaque colour of the
// theme instead (opaque_background).

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

#include "utils/value.h"

namespace dorvella {

class SettingsReader;
class Logger;

namespace platform {
class NativeRenderer;
}

namespace ui {

enum class RenderQuality { LOW = 0, MEDIUM = 1, HIGH = 2, ULTRA = 3 };

// Holds the styling parameters of the native path once the probe succeeded. Draws nothing:
// its frame routine only computes and logs the values of each drawing step.
class Direct2DRenderer : public QObject {
    Q_OBJECT

public:
    // `native` (not owned, may be null: not available) is asked for the library and the
    // window's client area.
    Direct2DRenderer(QWidget* widget, platform::NativeRenderer* native, QObject* parent = nullptr);

    bool render_transparent_background(double opacity = 0.9,
                                       std::optional<QColor> colour = std::nullopt,
                                       double blur_radius = 0.0);
    void set_opacity(double opacity);
    void set_theme(const QString& theme);
    void set_blur_radius(double radius);
    void enable_hardware_acceleration(bool enabled);
    ValueMap get_performance_stats() const;
    bool is_hardware_accelerated() const { return initialized_; }
    ValueMap get_adapter_info() const;

    bool initialized() const { return initialized_; }
    double opacity() const { return opacity_; }
    double blur_radius() const { return blur_radius_; }
    const QString& theme() const { return theme_; }

signals:
    void render_completed();

private:
    bool _initialize();
    void _update_metrics(double frame_ms);

    Logger& logger_;
    QPointer<QWidget> widget_;
    platform::NativeRenderer* native_;
    bool initialized_ = false;
    RenderQuality quality_ = RenderQuality::HIGH;
    bool vsync_ = true;
    int frame_count_ = 0;
    double last_frame_time_ = 0.0;
    double average_frame_time_ = 0.0;
    QString theme_ = QStringLiteral("dark");
    double opacity_ = 0.9;
    double blur_radius_ = 0.0;
    bool hardware_acceleration_ = true;
};

class WindowRenderer : public QObject {
    Q_OBJECT

public:
    // `widget`, `config` (may be null: defaults) and `native` (may be null) are not owned.
    WindowRenderer(QWidget* widget, const SettingsReader* config, platform::NativeRenderer* native,
                   QObject* parent = nullptr);
    ~WindowRenderer() override;

    // The rules of the widget's contents, set on the widget with its background's rules (and
    // alone on the native path), so that the whole window's look is one style sheet, parsed
    // and applied once; takes effect at the next apply_styling.
    void set_contents_style_sheet(const QString& sheet) { contents_style_sheet_ = sheet; }
    void apply_styling(double transparency, const QString& theme, int font_size);
    void setup_direct2d_styling(double transparency, const QString& theme, int font_size);
    void setup_qt_styling(double transparency, const QString& theme, int font_size);
    void animate_to_height(int target_height);
    void animate_to_state(const QString& state);
    // Whether the desktop composites the window; asked by the window before it is shown. A
    // change applies the styling again (the style sheet's background takes the opaque colour
    // without a compositor) and repaints the window.
    void set_compositing(bool compositing);
    bool compositing() const { return compositing_; }
    // The colour that fills the whole window when there is no compositor (dark: rgb(17, 24,
    // 39), light: rgb(243, 244, 246)); none while one runs: the style sheet's translucent,
    // rounded background is painted.
    std::optional<QColor> opaque_background() const;
    QPropertyAnimation* get_animation(const QString& name) const;
    bool is_direct2d_available() const;
    ValueMap get_renderer_info() const;
    void cleanup();

    Direct2DRenderer* direct2d_renderer() const { return d2d_.get(); }

signals:
    void animation_started(const QString& name);
    void animation_finished(const QString& name);
    void theme_changed(const QString& theme);

private:
    void _start_height_animation(int target_height);
    void _on_animation_finished();
    // Sets `sheet` when it differs from the widget's (setting a sheet polishes every child again).
    void _set_style_sheet(const QString& sheet);

    Logger& logger_;
    QPointer<QWidget> widget_;
    const SettingsReader* config_;
    std::unique_ptr<Direct2DRenderer> d2d_;
    std::map<QString, QPointer<QPropertyAnimation>> animations_;
    QPointer<QPropertyAnimation> height_animation_;
    bool compositing_ = true;
    bool light_theme_ = false;
    // The last Qt styling, applied again when the compositor comes or goes.
    struct QtStyling {
        double transparency;
        QString theme;
        int font_size;
    };
    std::optional<QtStyling> qt_styling_;
    QString contents_style_sheet_;
    const std::map<QString, int> window_heights_{{QStringLiteral("initial"), 120},
                                                 {QStringLiteral("input"), 184},
                                                 {QStringLiteral("complete"), 232}};
};

}  // namespace ui
}  // namespace dorvella

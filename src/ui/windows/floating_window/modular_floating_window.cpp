#include "ui/windows/floating_window/modular_floating_window.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "config/config_manager.h"
#include "config/hotkey_config.h"
#include "platform/compositor.h"
#include "ui/app_resources.h"
#include "ui/rendering/window_renderer.h"
#include "ui/windows/floating_window/event_handler.h"
#include "ui/windows/floating_window/floating_window_text.h"
#include "ui/windows/floating_window/input_buffer.h"
#include "ui/windows/floating_window/ui_component_manager.h"
#include "ui/windows/floating_window/window_services.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;

// Heights of the three states; a long answer grows the window beyond the last, up to this
// share of the screen's height.
constexpr int kInitialHeight = 120;
constexpr int kInputHeight = 184;
constexpr int kCompleteHeight = 232;
constexpr double kMaxScreenShare = 0.6;
// The result area's height in the complete state at its least (its minimum height).
constexpr int kResultAreaHeight = 56;

const QString kOnClipboard = QStringLiteral(
    "The answer could not be typed for you: it is on the clipboard, paste it with Ctrl+V");

// The first 50 code points of `text`.
std::string first_50(const QString& text) {
    QString out;
    int count = 0;
    for (int i = 0; i < text.size() && count < 50; ++i, ++count) {
        out.append(text.at(i));
        if (text.at(i).isHighSurrogate() && i + 1 < text.size()) {
            out.append(text.at(++i));
        }
    }
    return out.toStdString();
}

std::optional<double> number_of(const Value* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const double* d = value->as_double()) {
        return *d;
    }
    if (const std::int64_t* i = value->as_int()) {
        return static_cast<double>(*i);
    }
    return std::nullopt;
}

int int_of(const Value& value, int fallback) {
    if (auto n = number_of(&value)) {
        return static_cast<int>(*n);
    }
    if (const std::string* s = value.as_string()) {
        bool ok = false;
        const int parsed = QString::fromStdString(*s).trimmed().toInt(&ok);
        return ok ? parsed : fallback;
    }
    return fallback;
}

}  // namespace

ModularFloatingWindow::ModularFloatingWindow(FloatingWindowServices services, QWidget* parent)
    : QWidget(parent),
      logger_(setup_logger("floating_window", kCategory)),
      config_(services.config),
      agents_(services.agents),
      system_service_(services.system_service),
      voice_service_(std::move(services.voice_service)),
      compositor_(services.compositor),
      calls_(std::make_unique<BackgroundCalls>()),
      voice_calls_(std::make_unique<BackgroundCalls>()) {
    if (system_service_ == nullptr) {
        log_error(logger_, "Failed to create SystemIntegrationService", kCategory);
    }
    _init_components(services);
    _setup_window();
    _setup_buffers_and_processors();
    _connect_signals();
    log_info(logger_, " ModularFloatingWindow initialized", kCategory);
}

ModularFloatingWindow::~ModularFloatingWindow() {
    cleanup();
}

Value ModularFloatingWindow::_setting(std::string_view key, Value fallback) const {
    if (config_ == nullptr) {
        return fallback;
    }
    return config_->get(key, std::move(fallback));
}

void ModularFloatingWindow::_init_components(FloatingWindowServices& services) {
    try {
        window_manager_ = std::make_unique<WindowManager>(this, config_);
        event_handler_ = std::make_unique<EventHandler>(this);
        components_ = std::make_unique<UIComponentManager>(this, config_);
        renderer_ = std::make_unique<WindowRenderer>(this, config_, services.native_renderer);
        positioning_ = std::make_unique<WindowPositioning>(this, PositionConfig{},
                                                           std::move(services.screens));
        log_info(logger_, " All modular components initialized", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to initialize components: {}", e.what()),
                  kCategory);
        throw;
    }
}

void ModularFloatingWindow::_setup_window() {
    try {
        window_manager_->setup_window_flags();
        QVBoxLayout* main_layout = components_->setup_main_layout();
        main_layout->addLayout(components_->create_toolbar_layout());
        main_layout->addWidget(components_->create_input_area());
        auto [separator, container] = components_->create_result_area();
        main_layout->addWidget(separator);
        // The result area takes whatever height the window has beyond the rest. While it is
        // hidden (the window, 184 high, waits for a first answer) a spacer at the bottom takes
        // that height instead, so the input box keeps its place under the toolbar in every
        // state rather than sliding down while the user types and back up with the answer.
        main_layout->addWidget(container, 1);
        main_layout->addStretch(0);
        components_->create_hidden_controls();
        components_->populate_function_selector(
            components_->component<QComboBox>(QStringLiteral("function_selector")), agents_);
        renderer_->apply_styling(0.9, QStringLiteral("dark"), 14);
        setFixedSize(WINDOW_WIDTH, kInitialHeight);
        input_ = components_->component<QTextEdit>(QStringLiteral("input_text"));
        result_ = components_->component<QPlainTextEdit>(QStringLiteral("result_label"));
        if (input_ == nullptr || result_ == nullptr) {
            throw std::runtime_error("the input box or the result area is missing");
        }
        event_handler_->install_event_filter(input_);
        log_info(logger_, " Window setup completed", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to setup window: {}", e.what()), kCategory);
        throw;
    }
}

void ModularFloatingWindow::_setup_buffers_and_processors() {
    try {
        input_buffer_ = std::make_unique<InputBuffer>(input_);
        connect(input_buffer_.get(), &InputBuffer::text_changed, this,
                &ModularFloatingWindow::_on_text_changed);
        const int debounce_ms = int_of(_setting("processing.debounce_ms", Value(800)), 800);
        debounce_timer_.setSingleShot(true);
        debounce_timer_.setInterval(debounce_ms);
        connect(&debounce_timer_, &QTimer::timeout, this, [this] {
            _sync_model_id();
            _apply(model_.debounce_elapsed());
        });
        log_info(logger_,
                 fmt::format(" TriggerManager initialized with {}ms debounce", debounce_ms),
                 kCategory);
        progress_timer_.setInterval(500);
        connect(&progress_timer_, &QTimer::timeout, this, [this] {
            progress_dots_ = (progress_dots_ + 1) % 4;
            _render_result();
        });
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to setup buffers and processors: {}", e.what()),
                  kCategory);
    }
}

void ModularFloatingWindow::_connect_signals() {
    try {
        connect(event_handler_.get(), &EventHandler::escape_pressed, this,
                &ModularFloatingWindow::_on_escape_pressed);
        connect(event_handler_.get(), &EventHandler::enter_pressed, this,
                &ModularFloatingWindow::_on_enter_pressed);
        connect(event_handler_.get(), &EventHandler::ctrl_enter_pressed, this,
                &ModularFloatingWindow::_on_ctrl_enter_pressed);
        connect(renderer_.get(), &WindowRenderer::animation_finished, this,
                [this](const QString& name) {
                    logger_.debug(fmt::format("Animation finished: {}", name.toStdString()));
                });
        connect(positioning_.get(), &WindowPositioning::position_calculated, this,
                [this](QPoint p, const QString& strategy) {
                    logger_.debug(fmt::format("Position calculated: ({}, {}) using {}", p.x(),
                                              p.y(), strategy.toStdString()));
                });
        connect(positioning_.get(), &WindowPositioning::screen_changed, this,
                [this](const QString& name) {
                    logger_.debug(fmt::format("Screen changed: {}", name.toStdString()));
                });
        if (auto* selector =
                components_->component<QComboBox>(QStringLiteral("function_selector"))) {
            connect(selector, &QComboBox::currentIndexChanged, this,
                    &ModularFloatingWindow::_on_agent_changed);
        }
        // The clear button clears the content, as its icon and tooltip promise; the upload
        // button does what Enter does.
        if (auto* clear = components_->component<QPushButton>(QStringLiteral("clear_button"))) {
            connect(clear, &QPushButton::clicked, this, &ModularFloatingWindow::clear_content);
        }
        if (auto* upload = components_->component<QPushButton>(QStringLiteral("upload_button"))) {
            connect(upload, &QPushButton::clicked, this, &ModularFloatingWindow::_on_enter_pressed);
        }
        if (auto* voice = components_->component<QPushButton>(QStringLiteral("voice_button"))) {
            // Reached by Tab as before, but a click leaves the cursor in the input box.
            voice->setFocusPolicy(Qt::TabFocus);
            connect(voice, &QPushButton::clicked, this, &ModularFloatingWindow::toggle_dictation);
        }
        dictation_limit_.setSingleShot(true);
        connect(&dictation_limit_, &QTimer::timeout, this, [this] {
            log_info(logger_, "Dictation reached its time limit", kCategory);
            _apply(model_.dictation_limit_elapsed());
        });
        if (voice_service_) {
            QPointer<ModularFloatingWindow> self(this);
            VoiceServiceHandle::Listeners listeners;
            listeners.partial = [self](const std::string& text) {
                QMetaObject::invokeMethod(
                    self,
                    [self, text = QString::fromStdString(text)] {
                        if (self) {
                            self->_apply(self->model_.dictation_partial(text));
                        }
                    },
                    Qt::QueuedConnection);
            };
            listeners.failed = [self](const std::string& error) {
                QMetaObject::invokeMethod(
                    self,
                    [self, error = QString::fromStdString(error)] {
                        if (self) {
                            self->_apply(self->model_.dictation_failed(error));
                        }
                    },
                    Qt::QueuedConnection);
            };
            voice_service_->set_listeners(std::move(listeners));
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to connect signals: {}", e.what()), kCategory);
    }
}

void ModularFloatingWindow::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    if (const auto opaque = renderer_->opaque_background()) {
        painter.fillRect(rect(), *opaque);
        return;
    }
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void ModularFloatingWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (model_.visible() && !cleaned_up_) {
        _apply(model_.escape());
    }
}

// --- the model's commands and the rendering --------------------------------------------------

void ModularFloatingWindow::_apply(const WindowCommands& commands) {
    if (cleaned_up_) {
        return;
    }
    if (commands.cancel_calls) {
        calls_->cancel_all();
        log_info(logger_, "Model call in flight cancelled", LogCategory::AI);
    }
    if (commands.stop_debounce) {
        debounce_timer_.stop();
    }
    if (commands.arm_debounce) {
        debounce_timer_.start();
        logger_.debug(
            fmt::format(" Text change detected, debouncing for {}ms", debounce_timer_.interval()));
    }
    if (commands.start_call) {
        _start_call(*commands.start_call, model_.call_request());
    }
    if (commands.cancel_dictation) {
        // What the cancelled recording still delivers is dropped by the model (its generation
        // is over); the service stops it after whatever was asked of it before.
        dictation_limit_.stop();
        if (voice_service_) {
            voice_service_->cancel();
        }
        log_info(logger_, "Dictation cancelled", kCategory);
    }
    if (commands.start_dictation) {
        _start_dictation(*commands.start_dictation);
    }
    if (commands.stop_dictation) {
        dictation_limit_.stop();
        _stop_dictation(model_.dictation_generation());
    }
    if (commands.arm_dictation_limit) {
        const int seconds =
            std::max(1, int_of(_setting("voice.max_recording_time", Value(60)), 60));
        dictation_limit_.start(seconds * 1000);
    }
    if (commands.insert_dictation) {
        _insert_dictation(*commands.insert_dictation);
    }
    _render();
    if (commands.type_text) {
        _type_answer(*commands.type_text);
    }
    if (commands.accept_text) {
        emit text_processed(*commands.accept_text);
        hide_window();
    }
}

void ModularFloatingWindow::_start_call(quint64 generation, const TextRequest& request) {
    log_info(logger_,
             fmt::format(" Processing queued: agent={}, text_len={}, request_id={}",
                         request.agent.toStdString(), char_count(request.text), generation),
             kCategory);
    if (agents_ == nullptr) {
        log_error(logger_, "AI service manager not available", LogCategory::AI);
        QTimer::singleShot(0, this, [this, generation] {
            _apply(model_.call_finished(generation, false,
                                        QStringLiteral("The AI services are not available")));
        });
        return;
    }
    AgentTextService* agents = agents_;
    const std::string text = request.text.toStdString();
    const std::string agent = request.agent.toStdString();
    auto finished = [this, generation](quint64, BackgroundOutcome<TextOutcome> outcome) {
        bool ok = false;
        QString text;
        if (outcome.value) {
            ok = outcome.value->ok;
            text = QString::fromStdString(ok ? outcome.value->answer : outcome.value->error);
        } else {
            text = QString::fromStdString("The model call failed: " + outcome.error);
        }
        if (!ok) {
            log_error(logger_,
                      fmt::format("Async processing failed: request_id={}, error={}", generation,
                                  text.toStdString()),
                      LogCategory::AI);
        }
        _apply(model_.call_finished(generation, ok, text));
        if (ok && model_.result_kind() == ResultKind::ANSWER && model_.result_text() == text) {
            emit text_processed(text);
        }
    };
    if (!model_.streaming()) {
        calls_->start<TextOutcome>(
            [agents, text, agent] { return agents->process_text_outcome(text, agent); },
            std::move(finished));
        return;
    }
    // The answer so far is handed over as it grows; reports arriving faster than the window
    // paints are coalesced, so the text shown is never more than one frame behind.
    calls_->start_with_progress<TextOutcome, std::string>(
        [agents, text, agent](const std::function<void(std::string)>& report) {
            return agents->process_text_streamed(
                text, agent, [&report](const std::string& so_far) { report(so_far); });
        },
        [this, generation](quint64, std::string so_far) {
            _apply(model_.call_progress(generation, QString::fromStdString(so_far)));
        },
        std::move(finished));
}

void ModularFloatingWindow::toggle_dictation() {
    if (cleaned_up_) {
        return;
    }
    if (!isVisible()) {
        // As the show hotkey does: a new session beside the cursor, and the application in
        // front is the one Enter types into.
        capture_window_context();
        show_at_cursor(true);
    }
    _apply(model_.dictation_toggle());
}

void ModularFloatingWindow::voice_settings_changed() {
    if (voice_service_) {
        voice_service_->settings_changed();
    }
}

void ModularFloatingWindow::_start_dictation(quint64 generation) {
    // The transcript goes where the cursor is now, after a space when it follows a word.
    const QTextCursor cursor = input_->textCursor();
    dictation_anchor_ = cursor.position();
    dictation_length_ = 0;
    const QString before = input_->toPlainText().left(dictation_anchor_);
    dictation_prefix_ =
        !before.isEmpty() && !before.back().isSpace() ? QStringLiteral(" ") : QString();
    log_info(logger_, fmt::format("Dictation started: recording_id={}", generation), kCategory);
    if (!voice_service_) {
        QTimer::singleShot(0, this, [this, generation] {
            _apply(
                model_.dictation_started(generation, QStringLiteral("Dictation is not available")));
        });
        return;
    }
    voice_calls_->start<std::optional<std::string>>(
        voice_service_->start(),
        [this, generation](quint64, BackgroundOutcome<std::optional<std::string>> outcome) {
            std::optional<QString> error;
            if (!outcome.value) {
                error = QString::fromStdString("Dictation could not start: " + outcome.error);
            } else if (*outcome.value) {
                error = QString::fromStdString(**outcome.value);
            }
            if (error) {
                log_error(logger_, fmt::format("Dictation failed: {}", error->toStdString()),
                          kCategory);
            }
            _apply(model_.dictation_started(generation, error));
        });
}

void ModularFloatingWindow::_stop_dictation(quint64 generation) {
    if (!voice_service_) {
        return;
    }
    voice_calls_->start<VoiceServiceHandle::Transcript>(
        voice_service_->stop(),
        [this, generation](quint64, BackgroundOutcome<VoiceServiceHandle::Transcript> outcome) {
            const bool ok = outcome.value && outcome.value->ok;
            const QString text = QString::fromStdString(
                outcome.value ? outcome.value->text : "Dictation failed: " + outcome.error);
            if (ok) {
                log_info(logger_,
                         fmt::format("Dictation finished: {} characters", char_count(text)),
                         kCategory);
            } else {
                log_error(logger_, fmt::format("Dictation failed: {}", text.toStdString()),
                          kCategory);
            }
            _apply(model_.dictation_finished(generation, ok, text));
        });
}

void ModularFloatingWindow::_insert_dictation(const QString& text) {
    // Replaces what this recording put there before (its partial text) with `text`.
    const int end_of_text = static_cast<int>(input_->document()->characterCount()) - 1;
    const int start = std::clamp(dictation_anchor_, 0, end_of_text);
    const int end = std::clamp(start + dictation_length_, start, end_of_text);
    const QString inserted = text.isEmpty() ? QString() : dictation_prefix_ + text;
    QTextCursor cursor(input_->document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.insertText(inserted);
    dictation_length_ = static_cast<int>(inserted.size());
    input_->setTextCursor(cursor);
}

void ModularFloatingWindow::_render_voice_button() {
    auto* voice = components_->component<QPushButton>(QStringLiteral("voice_button"));
    if (voice == nullptr) {
        return;
    }
    const QString hotkey =
        QString::fromStdString(_setting("voice.hotkey", Value(std::string(DEFAULT_VOICE_HOTKEY)))
                                   .to_string_or(std::string(DEFAULT_VOICE_HOTKEY)));
    QIcon icon = ui_icon(UiIcon::MICROPHONE);  // or a text symbol
    QString symbol;
    QString tip;
    QString state;
    switch (model_.dictation_state()) {
        case DictationState::IDLE:
            tip = QStringLiteral("Dictate: click (or press %1) and speak").arg(hotkey);
            state = QStringLiteral("idle");
            break;
        case DictationState::CONNECTING:
            icon = {};
            symbol = QStringLiteral("…");
            tip = QStringLiteral("Connecting to the speech service; click to cancel");
            state = QStringLiteral("connecting");
            break;
        case DictationState::RECORDING:
            icon = {};
            symbol = QStringLiteral("■");
            tip = QStringLiteral("Recording; click to stop and insert the text (Esc cancels)");
            state = QStringLiteral("recording");
            break;
        case DictationState::PROCESSING:
            icon = ui_icon(UiIcon::HOURGLASS);
            tip = QStringLiteral("Transcribing what you said; Esc cancels");
            state = QStringLiteral("processing");
            break;
        case DictationState::ERROR:
            icon = ui_icon(UiIcon::WARNING);
            tip = model_.dictation_error() + QStringLiteral("\nClick to try again");
            state = QStringLiteral("error");
            break;
    }
    voice->setIcon(icon);
    voice->setText(symbol);
    voice->setToolTip(tip);
    // While the microphone listens, the empty input box says so.
    if (idle_placeholder_.isNull()) {
        idle_placeholder_ = input_->placeholderText();
    }
    input_->setPlaceholderText(
        model_.dictation_state() == DictationState::RECORDING
            ? QStringLiteral("Listening… click ■ or press %1 to insert the text").arg(hotkey)
            : idle_placeholder_);
    if (voice->property("dictation").toString() != state) {
        voice->setProperty("dictation", state);
        // The style sheet colours the button by this property.
        voice->style()->unpolish(voice);
        voice->style()->polish(voice);
    }
}

void ModularFloatingWindow::_type_answer(const QString& answer) {
    log_info(logger_, fmt::format("Typing the answer: {}...", first_50(answer)), LogCategory::AI);
    if (system_service_ == nullptr) {
        // Nothing here can type or paste: the answer goes to the clipboard and the window says
        // so instead of pretending it was typed.
        QApplication::clipboard()->setText(answer);
        log_warning(logger_, "No keyboard synthesis available: the answer is on the clipboard",
                    kCategory);
        _apply(model_.notice(kOnClipboard));
        return;
    }
    hide_window();
    // With a captured target the typing service itself waits, right before the first key, until
    // that window is in front again, so the answer goes at once. Without one it types into
    // whatever is in front: hiding first hands the activation back to the application.
    const int settle_ms = has_target_ ? 0 : 100;
    has_target_ = false;  // a captured window serves one Enter
    _create_tracked_timer(settle_ms, [this, answer] { _inject_via_system_service(answer); });
}

QString ModularFloatingWindow::processed_text() const {
    return result_ != nullptr ? result_->toPlainText() : QString();
}

void ModularFloatingWindow::_render() {
    const WindowState state = model_.state();
    if (window_manager_->current_state != state) {
        window_manager_->current_state = state;
        log_info(logger_, fmt::format("Window state changed to: {}", state_value(state)),
                 kCategory);
    }
    const bool complete = state == WindowState::COMPLETE;
    const bool opened = state != WindowState::INITIAL;
    const auto set_visible = [this](const char* name, bool visible) {
        if (auto* w = components_->get_component(QString::fromLatin1(name))) {
            w->setVisible(visible);
        }
    };
    set_visible("result_separator", opened);
    set_visible("result_container", complete);
    // The clear button is offered when there is something to clear.
    set_visible("clear_button", complete || (opened && !model_.current().text.isEmpty()));
    set_visible("upload_button", complete && model_.result_kind() != ResultKind::PROCESSING &&
                                     model_.result_kind() != ResultKind::NOTICE);
    _render_voice_button();
    _render_result();
    _update_height();
}

void ModularFloatingWindow::_render_result() {
    const ResultKind kind = model_.result_kind();
    QString text;
    QString outcome;
    switch (kind) {
        case ResultKind::PROCESSING:
            if (!progress_timer_.isActive()) {
                progress_dots_ = 1;
                progress_timer_.start();
            }
            text = QStringLiteral("Processing with %1%2")
                       .arg(model_.result_text(), QString(progress_dots_, QLatin1Char('.')));
            outcome = QStringLiteral("progress");
            break;
        case ResultKind::ANSWER:
            text = model_.result_text();
            break;
        case ResultKind::ERROR:
            text = model_.result_text();
            outcome = QStringLiteral("error");
            break;
        case ResultKind::NOTICE:
            text = model_.result_text();
            outcome = QStringLiteral("notice");
            break;
        case ResultKind::PARTIAL:
            text = model_.result_text();
            break;
        case ResultKind::NONE:
            break;
    }
    if (kind != ResultKind::PROCESSING) {
        progress_timer_.stop();
    }
    if (result_->property("outcome").toString() != outcome) {
        result_->setProperty("outcome", outcome);
        result_->style()->unpolish(result_);
        result_->style()->polish(result_);
    }
    const QString shown = result_->toPlainText();
    if (shown == text) {
        return;
    }
    if (kind == ResultKind::PARTIAL && !shown.isEmpty() && text.startsWith(shown)) {
        // A streamed answer grows at its end: only the new part is added, and a reader at the
        // bottom of a scrolled answer stays there.
        QScrollBar* bar = result_->verticalScrollBar();
        const bool at_bottom = bar->value() >= bar->maximum();
        QTextCursor end(result_->document());
        end.movePosition(QTextCursor::End);
        end.insertText(text.mid(shown.size()));
        if (at_bottom) {
            bar->setValue(bar->maximum());
        }
        return;
    }
    result_->setPlainText(text);
}

int ModularFloatingWindow::_state_height(WindowState state) const {
    switch (state) {
        case WindowState::INPUT:
            return kInputHeight;
        case WindowState::COMPLETE:
            return kCompleteHeight;
        case WindowState::INITIAL:
        default:
            return kInitialHeight;
    }
}

void ModularFloatingWindow::_update_height() {
    int height = _state_height(model_.state());
    const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const QRect available = where != nullptr ? where->availableGeometry() : QRect();
    if (model_.state() == WindowState::COMPLETE && !result_->toPlainText().isEmpty()) {
        // The answer's height at the result area's width, wrapped as the area wraps it.
        const int margin = static_cast<int>(result_->document()->documentMargin());
        const int width = std::max(100, result_->viewport()->width() - 2 * margin);
        const QRect text_box = result_->fontMetrics().boundingRect(
            QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, result_->toPlainText());
        const int needed = text_box.height() + 2 * margin + 4;
        height = std::max(height, kCompleteHeight - kResultAreaHeight + needed);
        if (available.isValid()) {
            height = std::min(
                height,
                std::max(kCompleteHeight, static_cast<int>(available.height() * kMaxScreenShare)));
        }
    }
    if (height == target_height_) {
        return;
    }
    target_height_ = height;
    if (!isVisible() || renderer_ == nullptr) {
        if (renderer_ != nullptr) {
            if (QPropertyAnimation* running = renderer_->get_animation(QStringLiteral("height"))) {
                running->stop();
            }
        }
        setFixedSize(WINDOW_WIDTH, height);
    } else {
        renderer_->animate_to_height(height);
    }
    // Placed again at every height change, so that the whole window stays on the screen.
    if (isVisible() && available.isValid()) {
        const int margin = positioning_->config().boundary_margin;
        const int bottom = available.bottom() - margin;
        if (y() + height - 1 > bottom) {
            move(x(), std::max(available.top() + margin, bottom - height + 1));
        }
    }
}

void ModularFloatingWindow::_sync_model_id() {
    // Whether the next call streams its answer follows the setting as it is now.
    model_.set_streaming(_setting("ai_services.streaming", Value(true)).to_bool(true));
    if (agents_ == nullptr) {
        return;
    }
    try {
        _apply(model_.model_changed(QString::fromStdString(agents_->current_model())));
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Could not read the current model: {}", e.what()),
                  kCategory);
    }
}

// --- showing and hiding ---------------------------------------------------------------------

void ModularFloatingWindow::_follow_compositor() {
    if (compositor_ == nullptr) {
        return;
    }
    const platform::Result<bool> running = compositor_->running();
    if (!running) {
        // Unknown: the opaque background looks right with and without a compositor.
        log_warning(logger_,
                    fmt::format("Could not ask whether a compositor runs: {}",
                                platform::to_string(running.error())),
                    kCategory);
    }
    renderer_->set_compositing(running.value_or(false));
}

void ModularFloatingWindow::show_window() {
    try {
        _apply(model_.show(false));
        // Asked at every show (one round trip), so a compositor started or stopped since the
        // last one is followed; the window is shown at every hotkey.
        _follow_compositor();
        const PositionResult result =
            positioning_->calculate_position(PositionStrategy::CURSOR_FOLLOW);
        if (result.success) {
            move(result.position);
        }
        show();
        raise();
        activateWindow();
        const Value focus = _setting("ui.floating_window.auto_focus", Value(true));
        if (!focus.is_bool() || *focus.as_bool()) {
            const auto give_focus = [this] { input_->setFocus(Qt::OtherFocusReason); };
            _create_tracked_timer(10, give_focus);
            _create_tracked_timer(100, give_focus);
        }
        log_info(logger_, " Window shown", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to show window: {}", e.what()), kCategory);
    }
}

void ModularFloatingWindow::show_at_cursor(bool clear_content_first) {
    if (clear_content_first) {
        _clear_window_content();
        _apply(model_.show(true));
    }
    show_window();
    log_info(logger_, " Window shown at cursor (compatibility method)", kCategory);
}

void ModularFloatingWindow::hide_window() {
    try {
        hide();
        _apply(model_.hide_and_clear());
        _clear_window_content();
        emit window_closed();
        log_info(logger_, " Window hidden successfully", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to hide window: {}", e.what()), kCategory);
    }
}

void ModularFloatingWindow::clear_content() {
    _clear_window_content();
    _apply(model_.clear());
}

void ModularFloatingWindow::_clear_window_content() {
    try {
        input_->clear();
        if (input_buffer_) {
            input_buffer_->clear();
        }
        log_info(logger_, "Window content cleared", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to clear window content: {}", e.what()), kCategory);
    }
}

void ModularFloatingWindow::set_result_text(const QString& text) {
    _apply(model_.show_result(text));
}

void ModularFloatingWindow::set_text(const QString& text) {
    input_->setPlainText(text);
    log_info(logger_, fmt::format(" Text set: {}...", first_50(text)), kCategory);
}

QString ModularFloatingWindow::get_input_text() const {
    return input_ != nullptr ? input_->toPlainText() : QString();
}

// --- typing, agents, keys -------------------------------------------------------------------

void ModularFloatingWindow::_on_text_changed(const QString& text) {
    _sync_model_id();
    _apply(model_.text_changed(text));
}

void ModularFloatingWindow::_on_agent_changed(int index) {
    auto* selector = components_->component<QComboBox>(QStringLiteral("function_selector"));
    if (selector == nullptr || index < 0) {
        return;
    }
    const QString key = selector->itemData(index).toString();
    if (key.isEmpty()) {
        return;
    }
    log_info(logger_, fmt::format("Agent selection changed to: {}", key.toStdString()), kCategory);
    _apply(model_.agent_changed(key));
}

void ModularFloatingWindow::set_agent_type(const QString& agent_key) {
    if (auto* selector = components_->component<QComboBox>(QStringLiteral("function_selector"))) {
        const int index = selector->findData(agent_key);
        if (index >= 0 && index != selector->currentIndex()) {
            selector->setCurrentIndex(index);
            return;
        }
    }
    _apply(model_.agent_changed(agent_key));
}

void ModularFloatingWindow::_on_enter_pressed() {
    const QString text = trimmed(get_input_text());
    if (text.isEmpty()) {
        log_info(logger_, "No text to process, ignoring Enter press", LogCategory::AI);
        return;
    }
    if (model_.enter_waiting()) {
        log_info(logger_, "Already processing, ignoring Enter press", LogCategory::AI);
        return;
    }
    log_info(logger_, fmt::format("Processing and injecting text: {}...", first_50(text)),
             LogCategory::AI);
    // The input buffer reports typing 100 ms late: Enter acts on what the box holds now.
    _sync_model_id();
    _apply(model_.text_changed(text));
    _apply(model_.enter());
}

void ModularFloatingWindow::_on_escape_pressed() {
    if (model_.dictating()) {
        // Escape ends the dictation first (nothing is inserted); the next one hides.
        _apply(model_.dictation_cancel());
        return;
    }
    hide();
}

void ModularFloatingWindow::_on_ctrl_enter_pressed() {
    _apply(model_.ctrl_enter());
}

void ModularFloatingWindow::_inject_via_system_service(const QString& text) {
    try {
        const InjectionOutcome outcome = system_service_->inject_text(text.toStdString());
        if (outcome.success) {
            log_info(logger_, fmt::format("Text injection successful using {}", outcome.method),
                     kCategory);
            log_info(logger_, "Text processed and injected successfully", LogCategory::AI);
            return;
        }
        log_error(logger_, fmt::format("Text injection failed: {}", outcome.error_message),
                  kCategory);
        if (outcome.left_on_clipboard) {
            // The user is elsewhere now: the window stays hidden and pastes nothing there.
            return;
        }
    } catch (const std::exception& e) {
        log_error(logger_, "Exception in system service injection", kCategory, {}, e);
    }
    _fallback_clipboard_injection(text);
}

void ModularFloatingWindow::_fallback_clipboard_injection(const QString& text) {
    try {
        QApplication::clipboard()->setText(text);
        // The system service is this program's only keyboard synthesis: up to three attempts.
        bool pasted = false;
        for (int attempt = 1; attempt <= 3 && !pasted && system_service_ != nullptr; ++attempt) {
            try {
                pasted = system_service_->send_paste_keys();
            } catch (const std::exception& e) {
                log_error(logger_, fmt::format("Paste attempt {} failed: {}", attempt, e.what()),
                          kCategory);
                continue;
            }
            if (pasted) {
                log_info(logger_, "Paste simulation completed via system service", kCategory);
            } else {
                log_error(logger_, fmt::format("Paste attempt {} failed", attempt), kCategory);
            }
        }
        if (pasted) {
            log_info(logger_, "Fallback clipboard injection completed", kCategory);
            return;
        }
        // Not pasted: the window comes back and says where the answer is.
        log_error(logger_, "Fallback clipboard injection failed: the answer is on the clipboard",
                  kCategory);
        _apply(model_.notice(kOnClipboard));
        show_window();
    } catch (const std::exception& e) {
        log_error(logger_, "Fallback clipboard injection failed", kCategory, {}, e);
    }
}

// --- other operations -----------------------------------------------------------------------

QString ModularFloatingWindow::capture_selected_text() {
    try {
        if (system_service_ == nullptr) {
            return {};
        }
        const QString text = QString::fromStdString(system_service_->capture_selected_text());
        if (!is_blank(text)) {
            log_info(logger_, fmt::format("Captured selected text: {}...", first_50(text)),
                     kCategory);
            return text;
        }
        log_info(logger_, "No selected text found", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to capture selected text: {}", e.what()), kCategory);
    }
    return {};
}

void ModularFloatingWindow::capture_window_context() {
    try {
        if (system_service_ == nullptr) {
            return;
        }
        const std::optional<std::string> title = system_service_->capture_window_context();
        has_target_ = title.has_value();
        if (title) {
            log_info(logger_, fmt::format(" Window context captured: {}", *title), kCategory);
        } else {
            log_error(logger_, " Failed to capture window context", kCategory);
        }
    } catch (const std::exception& e) {
        log_error(logger_, " Failed to capture window context", kCategory, {}, e);
    }
}

void ModularFloatingWindow::refresh_agent_selector() {
    try {
        auto* selector = components_->component<QComboBox>(QStringLiteral("function_selector"));
        if (selector == nullptr) {
            return;
        }
        const QVariant selected = selector->currentData();
        {
            const QSignalBlocker quiet(selector);
            components_->populate_function_selector(selector, agents_);
            const int index = selector->findData(selected);
            selector->setCurrentIndex(index >= 0 ? index : 0);
        }
        if (selector->currentData() != selected) {
            _on_agent_changed(selector->currentIndex());
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error refreshing agent selector: {}", e.what()), kCategory);
    }
}

void ModularFloatingWindow::update_settings(const ValueMap& settings) {
    try {
        std::string keys;
        for (const auto& [key, value] : settings) {
            keys += (keys.empty() ? "" : ", ") + key;
        }
        log_info(logger_, fmt::format("Updating floating window settings: {}", keys), kCategory);
        if (settings.contains("font_size") || settings.contains("transparency") ||
            settings.contains("theme")) {
            const double transparency = number_of(settings.find("transparency")).value_or(0.9);
            const Value* theme = settings.find("theme");
            const QString theme_name = theme != nullptr && theme->is_string()
                                           ? QString::fromStdString(*theme->as_string())
                                           : QStringLiteral("dark");
            const Value* font = settings.find("font_size");
            const int font_size = font != nullptr ? int_of(*font, 14) : 14;
            renderer_->apply_styling(transparency, theme_name, font_size);
            log_info(logger_, "Window styling updated", kCategory);
        }
        if (settings.contains("cursor_offset_x") || settings.contains("cursor_offset_y") ||
            settings.contains("boundary_margin") || settings.contains("occlusion_threshold")) {
            _update_positioning();
            log_info(logger_, "Window positioning updated", kCategory);
        }
        log_info(logger_, "Floating window settings updated successfully", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error updating floating window settings: {}", e.what()),
                  kCategory);
    }
}

void ModularFloatingWindow::_update_positioning() {
    const int x = int_of(_setting("ui.cursor_offset_x", Value(10)), 10);
    const int y = int_of(_setting("ui.cursor_offset_y", Value(-10)), -10);
    const int margin = int_of(_setting("ui.boundary_margin", Value(20)), 20);
    positioning_->set_cursor_offset(QPoint(x, y));
    positioning_->set_boundary_margin(margin);
    log_info(logger_,
             fmt::format("Positioning configured - offset: ({}, {}), margin: {}px", x, y, margin),
             kCategory);
}

QTimer* ModularFloatingWindow::_create_tracked_timer(int ms, std::function<void()> callback) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    active_timers_.insert(timer);
    connect(timer, &QTimer::timeout, this, [this, timer, callback = std::move(callback)] {
        active_timers_.remove(timer);
        timer->deleteLater();
        callback();
    });
    timer->start(ms);
    return timer;
}

void ModularFloatingWindow::cleanup() {
    if (cleaned_up_) {
        return;
    }
    cleaned_up_ = true;
    try {
        for (QTimer* timer : std::as_const(active_timers_)) {
            timer->stop();
            delete timer;
        }
        active_timers_.clear();
        debounce_timer_.stop();
        progress_timer_.stop();
        // A model call in flight is cancelled (its transfer gives up at once) and joined: its
        // thread uses the AI facade, which the window's owner destroys after the window.
        if (!calls_->shutdown(std::chrono::milliseconds(3000))) {
            log_warning(logger_, "A model call did not end when cancelled", LogCategory::AI);
        }
        if (input_buffer_) {
            input_buffer_->cleanup();
            input_buffer_.reset();
        }
        positioning_->cleanup();
        renderer_->cleanup();
        components_->cleanup();
        event_handler_->cleanup();
        dictation_limit_.stop();
        // The voice service ends its waits and the recording first, so that the dictation
        // calls waiting on it return.
        if (voice_service_) {
            voice_service_->cleanup();
        }
        if (!voice_calls_->shutdown(std::chrono::milliseconds(3000))) {
            log_warning(logger_, "A dictation call did not end", kCategory);
        }
        log_info(logger_, " ModularFloatingWindow cleanup completed", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" ModularFloatingWindow cleanup failed: {}", e.what()),
                  kCategory);
    }
}

}  // namespace dorvella::ui

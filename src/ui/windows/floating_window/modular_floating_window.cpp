#include "ui/windows/floating_window/modular_floating_window.h"

#include <QAction>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

#include "config/settings_store.h"
#include "platform/compositor.h"
#include "services/user_messages.h"
#include "ui/app_resources.h"
#include "ui/rendering/window_renderer.h"
#include "ui/windows/floating_window/floating_window_text.h"
#include "ui/windows/floating_window/recent_answers.h"
#include "ui/windows/floating_window/target_language_selector.h"
#include "ui/windows/floating_window/window_services.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;

// A long answer grows the window beyond the complete state's height, up to this share of the
// screen's height.
constexpr int kInitialHeight = FloatingWindowModel::INITIAL_HEIGHT;
constexpr int kCompleteHeight = FloatingWindowModel::COMPLETE_HEIGHT;
constexpr double kMaxScreenShare = 0.6;
// The result area's height in the complete state at its least (its minimum height).
constexpr int kResultAreaHeight = 56;
// One frame at 60 Hz: how often a streamed answer's height is measured at most.
constexpr int kFrameMs = 16;
// How often the result area takes a streamed answer's new pieces at most: three quarters of a
// frame, so that pieces arriving faster than that are laid out and painted together (each paint
// costs about as much as taking a piece) while the paint that shows a piece comes within a
// frame of its arrival (a piece arriving after a pause is taken at once).
constexpr int kPiecesMs = kFrameMs * 3 / 4;

// The first 50 code points of `text`.
std::string first_50(const QString& text) {
    return std::string(utf8::first_code_points(text.toStdString(), 50));
}

}  // namespace

ModularFloatingWindow::ModularFloatingWindow(FloatingWindowServices services, QWidget* parent)
    : QWidget(parent),
      logger_(setup_logger("floating_window", kCategory)),
      settings_(services.settings),
      agents_(services.agents),
      voice_service_(std::move(services.voice_service)),
      compositor_(services.compositor),
      recent_(services.recent),
      calls_(std::make_unique<BackgroundCalls>()) {
    _init_components(services);
    _setup_window();
    _setup_timers();
    _connect_signals();
    if (settings_ != nullptr) {
        connect(settings_, &SettingsStore::changed, this,
                &ModularFloatingWindow::_on_settings_changed);
    }
    log_info(logger_, " ModularFloatingWindow initialized", kCategory);
}

ModularFloatingWindow::~ModularFloatingWindow() {
    cleanup();
}

template <typename K>
typename K::Type ModularFloatingWindow::_setting() const {
    return settings_ != nullptr ? settings_->get<K>() : K::default_value();
}

void ModularFloatingWindow::_init_components(FloatingWindowServices& services) {
    try {
        renderer_ = std::make_unique<WindowRenderer>(this, settings_, services.native_renderer);
        positioning_ = std::make_unique<WindowPositioning>(this, PositionConfig{},
                                                           std::move(services.screens));
        _update_positioning();
        log_info(logger_, " All modular components initialized", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to initialize components: {}", e.what()),
                  kCategory);
        throw;
    }
}

void ModularFloatingWindow::_setup_window() {
    try {
        // Frameless, always on top, a tool window (no task-bar button); translucent; it takes
        // the activation when shown.
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
        setAttribute(Qt::WA_TranslucentBackground, true);
        setAttribute(Qt::WA_ShowWithoutActivating, false);
        setWindowTitle(QStringLiteral("Dorvella Tool"));
        setWindowIcon(app_icon());
        widgets_ = FloatingWindowWidgets::build(*this);
        populate_agent_selector(*widgets_.agent_selector, agents_, settings_);
        _read_translation_settings();
        // Asked now as well as at every show, so that the style sheet is set once, for the
        // background the first show needs, rather than set again by that show.
        _follow_compositor();
        renderer_->set_contents_style_sheet(FloatingWindowWidgets::style_sheet());
        _apply_styling();
        setFixedSize(WINDOW_WIDTH, kInitialHeight);
        widgets_.input->installEventFilter(this);
        log_info(logger_, " Window setup completed", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to setup window: {}", e.what()), kCategory);
        throw;
    }
}

void ModularFloatingWindow::_setup_timers() {
    // One pause after the last edit: the setting's time and the input box's own settling.
    const int debounce_ms = _setting<keys::DebounceMs>();
    debounce_timer_.setSingleShot(true);
    debounce_timer_.setTimerType(Qt::PreciseTimer);
    debounce_timer_.setInterval(debounce_ms + INPUT_PAUSE_MS);
    connect(&debounce_timer_, &QTimer::timeout, this, [this] {
        _sync_model_id();
        _apply(model_.debounce_elapsed());
    });
    log_info(logger_, fmt::format(" TriggerManager initialized with {}ms debounce", debounce_ms),
             kCategory);
    partial_timer_.setSingleShot(true);
    partial_timer_.setTimerType(Qt::PreciseTimer);
    connect(&partial_timer_, &QTimer::timeout, this, [this] {
        if (model_.result_kind() == ResultKind::PARTIAL) {
            _render_partial();
        }
    });
    height_timer_.setSingleShot(true);
    height_timer_.setInterval(kFrameMs);
    connect(&height_timer_, &QTimer::timeout, this, [this] { _set_height(_needed_height()); });
    progress_timer_.setInterval(500);
    connect(&progress_timer_, &QTimer::timeout, this, [this] {
        progress_dots_ = (progress_dots_ + 1) % 4;
        _render_result();
    });
}

void ModularFloatingWindow::_connect_signals() {
    try {
        connect(widgets_.input, &QTextEdit::textChanged, this,
                &ModularFloatingWindow::_on_text_changed);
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
        connect(widgets_.agent_selector, &QComboBox::currentIndexChanged, this,
                &ModularFloatingWindow::_on_agent_changed);
        connect(widgets_.target_selector->menu(), &QMenu::triggered, this, [this](QAction* action) {
            const QString language = action->data().toString();
            log_info(logger_,
                     fmt::format("Translation target changed to: {}",
                                 language.isEmpty() ? "automatic" : language.toStdString()),
                     kCategory);
            _sync_model_id();
            _apply(model_.target_chosen(language));
        });
        follow_interface_language(*widgets_.target_selector, [this] {
            render_target_selector(*widgets_.target_selector, model_);
        });
        // The clear button clears the content, as its icon and tooltip promise; the upload
        // button does what Enter does.
        connect(widgets_.clear_button, &QPushButton::clicked, this,
                &ModularFloatingWindow::clear_content);
        connect(widgets_.upload_button, &QPushButton::clicked, this,
                &ModularFloatingWindow::_on_enter_pressed);
        connect(widgets_.voice_button, &QPushButton::clicked, this,
                &ModularFloatingWindow::toggle_dictation);
        dictation_limit_.setSingleShot(true);
        connect(&dictation_limit_, &QTimer::timeout, this, [this] {
            log_info(logger_, "Dictation reached its time limit", kCategory);
            _apply(model_.dictation_limit_elapsed());
        });
        if (voice_service_) {
            // The service reports on this thread, each report under its recording's number;
            // the model decides what it means (a report of an earlier recording is dropped).
            VoiceServiceHandle::Listeners listeners;
            listeners.started = [this](std::uint64_t recording) {
                _apply(model_.dictation_started(recording, std::nullopt));
            };
            listeners.partial = [this](std::uint64_t recording, const std::string& text) {
                if (recording == model_.dictation_generation()) {
                    _apply(model_.dictation_partial(QString::fromStdString(text)));
                }
            };
            listeners.finished = [this](std::uint64_t recording, const std::string& text) {
                const QString transcript = QString::fromStdString(text);
                log_info(logger_,
                         fmt::format("Dictation finished: {} characters", char_count(transcript)),
                         kCategory);
                _apply(model_.dictation_finished(recording, true, transcript));
            };
            listeners.failed = [this](std::uint64_t recording, const std::string& error) {
                if (recording != model_.dictation_generation()) {
                    return;
                }
                log_error(logger_, fmt::format("Dictation failed: {}", error), kCategory);
                _apply(model_.dictation_failed(QString::fromStdString(error)));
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

void ModularFloatingWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange || cleaned_up_) {
        return;
    }
    try {
        widgets_.retranslate();
        idle_placeholder_ = QString();  // taken anew from the box
        rendered_voice_.reset();        // its tooltip in the new language
        _render();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to show the window's texts anew: {}", e.what()),
                  kCategory);
    }
}

void ModularFloatingWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (model_.visible() && !cleaned_up_) {
        _apply(model_.escape());
    }
}

bool ModularFloatingWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != widgets_.input) {
        return QWidget::eventFilter(watched, event);
    }
    try {
        switch (event->type()) {
            case QEvent::InputMethod: {
                // Only the committed text becomes the box's text (and so the model's); the
                // pre-edit is shown by the box and only tells whether a composition is open.
                const auto* im = static_cast<QInputMethodEvent*>(event);
                model_.composition_changed(!im->preeditString().isEmpty());
                return false;
            }
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
                if (model_.composing() && (enter || key->key() == Qt::Key_Escape)) {
                    // An input method that passed the key on while composing: Enter commits
                    // the composition and Escape cancels it, as the input method's own would;
                    // neither types the answer nor hides the window, nor breaks the line.
                    if (enter) {
                        QGuiApplication::inputMethod()->commit();
                    } else {
                        QGuiApplication::inputMethod()->reset();
                    }
                    return true;
                }
                if (key->key() == Qt::Key_Escape) {
                    log_info(logger_, "Escape key pressed", kCategory);
                    _on_escape_pressed();
                    return true;
                }
                if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) &&
                    key->modifiers() == Qt::ControlModifier) {
                    _step_recent(key->key() == Qt::Key_Up ? 1 : -1);
                    return true;
                }
                if (enter) {
                    if (key->modifiers().testFlag(Qt::ControlModifier)) {
                        log_info(logger_, "Ctrl+Enter pressed", kCategory);
                        _on_ctrl_enter_pressed();
                    } else {
                        log_info(logger_, "Enter pressed", kCategory);
                        _on_enter_pressed();
                    }
                    return true;
                }
                return false;
            }
            // Presses on the box's own frame (its text area is a child of it, which gets them
            // as usual) do nothing.
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
                return true;
            default:
                return false;
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Event filter failed: {}", e.what()), kCategory);
        return false;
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
        dictation_limit_.start(_setting<keys::VoiceMaxRecordingTime>() * 1000);
    }
    if (commands.insert_dictation) {
        _insert_dictation(*commands.insert_dictation);
    }
    _render();
    if (commands.type_text) {
        // Accepted: the answer delivery hides the window and types it.
        _keep_recent(*commands.type_text);
        emit answer_accepted(*commands.type_text);
    }
    if (commands.accept_text) {
        _keep_recent(*commands.accept_text);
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
            _apply(model_.call_finished(
                generation, false,
                QString::fromUtf8(QT_TRANSLATE_NOOP("dorvella::UserMessages",
                                                    "The AI services are not available"))));
        });
        return;
    }
    AgentTextService* agents = agents_;
    const std::string text = request.text.toStdString();
    const std::string agent = request.agent.toStdString();
    const std::string target = request.target.toStdString();
    auto finished = [this, generation](quint64, BackgroundOutcome<TextOutcome> outcome) {
        bool ok = false;
        QString text;
        QString note;
        if (outcome.value) {
            ok = outcome.value->ok;
            text = QString::fromStdString(ok ? outcome.value->answer : outcome.value->error);
            if (ok && outcome.value->cut_off) {
                note = QString::fromUtf8(kCutOffNotice);  // shown translated
            }
        } else {
            text = QString::fromStdString("The model call failed: " + outcome.error);
        }
        if (!ok) {
            log_error(logger_,
                      fmt::format("Async processing failed: request_id={}, error={}", generation,
                                  text.toStdString()),
                      LogCategory::AI);
        }
        _apply(model_.call_finished(generation, ok, text, note));
        if (ok && model_.result_kind() == ResultKind::ANSWER && model_.result_text() == text) {
            emit text_processed(text);
        }
    };
    if (!model_.streaming()) {
        calls_->start<TextOutcome>(
            [agents, text, agent, target] {
                return agents->process_text_outcome(text, agent, target);
            },
            std::move(finished));
        return;
    }
    // Only the new pieces of the answer are handed over; pieces arriving faster than the window
    // takes them are joined into one delivery.
    calls_->start_with_pieces<TextOutcome>(
        [agents, text, agent, target](const std::function<void(std::string_view)>& report) {
            return agents->process_text_streamed(text, agent, target, report);
        },
        [this, generation](quint64, const std::string& pieces) {
            _apply(model_.call_piece(generation, QString::fromStdString(pieces)));
        },
        std::move(finished));
}

void ModularFloatingWindow::toggle_dictation() {
    if (cleaned_up_) {
        return;
    }
    if (!isVisible()) {
        // As the show hotkey does: a new session beside the cursor.
        show_at_cursor(true);
    }
    _apply(model_.dictation_toggle(widgets_.input->textCursor().position()));
}

void ModularFloatingWindow::_start_dictation(quint64 generation) {
    log_info(logger_, fmt::format("Dictation started: recording_id={}", generation), kCategory);
    if (!voice_service_) {
        QTimer::singleShot(0, this, [this, generation] {
            _apply(model_.dictation_started(
                generation, QString::fromUtf8(QT_TRANSLATE_NOOP("dorvella::UserMessages",
                                                                "Dictation is not available"))));
        });
        return;
    }
    voice_service_->start(generation);
}

void ModularFloatingWindow::_stop_dictation(quint64 generation) {
    if (voice_service_) {
        voice_service_->stop(generation);
    }
}

void ModularFloatingWindow::_insert_dictation(const InputEdit& edit) {
    QTextCursor cursor(widgets_.input->document());
    cursor.setPosition(edit.start);
    cursor.setPosition(edit.start + edit.length, QTextCursor::KeepAnchor);
    cursor.insertText(edit.text);
    widgets_.input->setTextCursor(cursor);
}

void ModularFloatingWindow::_render_voice_button() {
    QPushButton* voice = widgets_.voice_button;
    const QString hotkey = QString::fromStdString(_setting<keys::VoiceHotkey>());
    // Rendered again only when it changes: the icon is read anew, and the button painted again
    // with the window behind it, at every change (a streamed answer renders at every piece).
    RenderedVoiceButton rendered{model_.dictation_state(), hotkey, model_.dictation_error()};
    if (rendered_voice_ == rendered) {
        return;
    }
    rendered_voice_ = std::move(rendered);
    QIcon icon = ui_icon(UiIcon::MICROPHONE);  // or a text symbol
    QString symbol;
    QString tip;
    QString state;
    switch (model_.dictation_state()) {
        case DictationState::IDLE:
            tip = tr("Dictate: click (or press %1) and speak").arg(hotkey);
            state = QStringLiteral("idle");
            break;
        case DictationState::CONNECTING:
            icon = {};
            symbol = QStringLiteral("…");
            tip = tr("Connecting to the speech service; click to cancel");
            state = QStringLiteral("connecting");
            break;
        case DictationState::RECORDING:
            icon = {};
            symbol = QStringLiteral("■");
            tip = tr("Recording; click to stop and insert the text (Esc cancels)");
            state = QStringLiteral("recording");
            break;
        case DictationState::PROCESSING:
            icon = ui_icon(UiIcon::HOURGLASS);
            tip = tr("Transcribing what you said; Esc cancels");
            state = QStringLiteral("processing");
            break;
        case DictationState::ERROR:
            icon = ui_icon(UiIcon::WARNING);
            tip = tr("%1\nClick to try again").arg(shown_message(model_.dictation_error()));
            state = QStringLiteral("error");
            break;
    }
    voice->setIcon(icon);
    voice->setText(symbol);
    voice->setToolTip(tip);
    // While the microphone listens, the empty input box says so.
    if (idle_placeholder_.isNull()) {
        idle_placeholder_ = widgets_.input->placeholderText();
    }
    widgets_.input->setPlaceholderText(
        model_.dictation_state() == DictationState::RECORDING
            ? tr("Listening… click ■ or press %1 to insert the text").arg(hotkey)
            : idle_placeholder_);
    if (voice->property("dictation").toString() != state) {
        voice->setProperty("dictation", state);
        // The style sheet colours the button by this property.
        voice->style()->unpolish(voice);
        voice->style()->polish(voice);
    }
}

QString ModularFloatingWindow::processed_text() const {
    return widgets_.result->text();
}

void ModularFloatingWindow::_render() {
    const WindowState state = model_.state();
    if (shown_state_ != state) {
        shown_state_ = state;
        log_info(logger_, fmt::format("Window state changed to: {}", state_value(state)),
                 kCategory);
    }
    const WindowParts parts = model_.parts();
    widgets_.result_separator->setVisible(parts.separator);
    widgets_.result_container->setVisible(parts.result);
    widgets_.clear_button->setVisible(parts.clear);
    widgets_.upload_button->setVisible(parts.upload);
    render_target_selector(*widgets_.target_selector, model_);
    _render_voice_button();
    _render_result();
    _update_height();
}

void ModularFloatingWindow::_render_result() {
    AnswerView* const area = widgets_.result;
    const ResultKind kind = model_.result_kind();
    QString text;
    QString outcome;
    switch (kind) {
        case ResultKind::PROCESSING:
            if (!progress_timer_.isActive()) {
                progress_dots_ = 1;
                progress_timer_.start();
            }
            text = tr("Processing with %1").arg(model_.result_text()) +
                   QString(progress_dots_, QLatin1Char('.'));
            outcome = QStringLiteral("progress");
            break;
        case ResultKind::ANSWER:
            text = model_.result_text();
            if (const QString note = model_.result_note(); !note.isEmpty()) {
                // Under the answer, apart from it; only the answer is typed.
                text += QStringLiteral("\n\n") + shown_message(note);
            }
            break;
        case ResultKind::ERROR:
            // Made in English (and logged so); shown in the interface's language.
            text = shown_message(model_.result_text());
            outcome = QStringLiteral("error");
            break;
        case ResultKind::NOTICE:
            text = shown_message(model_.result_text());
            outcome = QStringLiteral("notice");
            break;
        case ResultKind::PARTIAL:
            break;
        case ResultKind::NONE:
            break;
    }
    if (kind != ResultKind::PROCESSING) {
        progress_timer_.stop();
    }
    if (area->property("outcome").toString() != outcome) {
        area->setProperty("outcome", outcome);
        area->style()->unpolish(area);
        area->style()->polish(area);
    }
    if (kind == ResultKind::PARTIAL) {
        // Pieces arriving faster than frames are shown together: the area takes what is new at
        // most every kPiecesMs.
        const bool same_stream = shown_partial_.generation == model_.partial_generation();
        if (same_stream && partial_clock_.isValid() && partial_clock_.elapsed() < kPiecesMs) {
            if (!partial_timer_.isActive()) {
                partial_timer_.start(static_cast<int>(kPiecesMs - partial_clock_.elapsed()));
            }
            return;
        }
        _render_partial();
        return;
    }
    partial_timer_.stop();
    const bool after_stream = shown_partial_.length > 0;
    shown_partial_ = {};
    const QString shown = area->text();
    if (shown != text) {
        if (kind == ResultKind::ANSWER && after_stream && !shown.isEmpty() &&
            text.startsWith(shown)) {
            // The streamed answer's last pieces (and the note): added like the ones before.
            area->append_text(QStringView(text).sliced(shown.size()));
        } else {
            area->setPlainText(text);
        }
        if (const QString note = kind == ResultKind::ANSWER ? model_.result_note() : QString();
            !note.isEmpty()) {
            // The note stands apart from the answer: amber and italic, in its own paragraph.
            QTextCursor last(area->document()->lastBlock());
            last.select(QTextCursor::BlockUnderCursor);
            QTextCharFormat format;
            format.setForeground(QColor(0xF0, 0xB4, 0x29));
            format.setFontItalic(true);
            last.mergeCharFormat(format);
        }
    }
    if (after_stream) {
        // The stream has ended: its paragraphs are whole blocks again (nothing shown changes).
        area->join_paragraphs();
    }
}

void ModularFloatingWindow::_render_partial() {
    AnswerView* const area = widgets_.result;
    const QString& partial = model_.partial_text();
    const quint64 generation = model_.partial_generation();
    if (shown_partial_.generation == generation && shown_partial_.length > 0 &&
        shown_partial_.length <= partial.size()) {
        if (shown_partial_.length == partial.size()) {
            return;
        }
        // The answer grows at its end: only what is new is added; the text before is not
        // copied again.
        area->append_text(QStringView(partial).sliced(shown_partial_.length));
    } else {
        area->setPlainText(partial);
    }
    shown_partial_ = {generation, partial.size()};
    partial_clock_.start();
}

QRect ModularFloatingWindow::_available_geometry() const {
    const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    return where != nullptr ? where->availableGeometry() : QRect();
}

int ModularFloatingWindow::_max_height() const {
    const QRect available = _available_geometry();
    return available.isValid()
               ? std::max(kCompleteHeight, static_cast<int>(available.height() * kMaxScreenShare))
               : std::numeric_limits<int>::max();
}

int ModularFloatingWindow::_needed_height() const {
    QPlainTextEdit* const area = widgets_.result;
    int height = model_.base_height();
    const bool streaming = model_.result_kind() == ResultKind::PARTIAL;
    const QString text = streaming ? model_.partial_text() : area->toPlainText();
    if (model_.state() == WindowState::COMPLETE && !text.isEmpty()) {
        // The answer's height at the result area's width, wrapped as the area wraps it.
        const int margin = static_cast<int>(area->document()->documentMargin());
        const int width = std::max(100, area->viewport()->width() - 2 * margin);
        const QRect text_box =
            area->fontMetrics().boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text);
        const int needed = text_box.height() + 2 * margin + 4;
        height =
            std::min(std::max(height, kCompleteHeight - kResultAreaHeight + needed), _max_height());
    }
    return height;
}

void ModularFloatingWindow::_update_height() {
    if (model_.result_kind() == ResultKind::PARTIAL) {
        // A streamed answer grows piece by piece: its first piece is measured at once, then the
        // text at most once per frame, and not at all once the window is as tall as it may
        // grow (the answer only grows while it streams).
        if (measured_partial_ != model_.partial_generation()) {
            measured_partial_ = model_.partial_generation();
            height_timer_.stop();
            _set_height(_needed_height());
        } else if (target_height_ < _max_height() && !height_timer_.isActive()) {
            height_timer_.start();
        }
        return;
    }
    height_timer_.stop();
    measured_partial_ = 0;
    _set_height(_needed_height());
}

void ModularFloatingWindow::_set_height(int height) {
    const QRect available = _available_geometry();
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
    model_.set_streaming(_setting<keys::Streaming>());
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
        if (_setting<keys::AutoFocus>()) {
            const auto give_focus = [this] { widgets_.input->setFocus(Qt::OtherFocusReason); };
            // At once, so the box holds the focus as soon as the window is activated; again
            // shortly after, for a window manager that hands the activation over late.
            give_focus();
            active_timers_.start(10, give_focus);
            active_timers_.start(100, give_focus);
        }
        log_info(logger_, " Window shown", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to show window: {}", e.what()), kCategory);
    }
}

void ModularFloatingWindow::show_at_cursor(bool clear_content_first) {
    if (clear_content_first) {
        recent_index_ = -1;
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
        widgets_.input->clear();
        log_info(logger_, "Window content cleared", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to clear window content: {}", e.what()), kCategory);
    }
}

void ModularFloatingWindow::set_result_text(const QString& text) {
    _apply(model_.show_result(text));
}

void ModularFloatingWindow::set_text(const QString& text) {
    widgets_.input->setPlainText(text);
    log_info(logger_, fmt::format(" Text set: {}...", first_50(text)), kCategory);
}

void ModularFloatingWindow::show_on_selection(const QString& agent_key, const QString& selection) {
    show_at_cursor(true);
    if (!agent_key.isEmpty()) {
        set_agent_type(agent_key);
    }
    const QString text = selection.trimmed();
    if (text.isEmpty()) {
        return;
    }
    set_text(text);
    widgets_.input->moveCursor(QTextCursor::End);
    // The text is there as a whole: no reason to wait for a pause in typing.
    _sync_model_id();
    _apply(model_.debounce_elapsed());
}

// --- typing, agents, keys -------------------------------------------------------------------

void ModularFloatingWindow::_on_text_changed() {
    _apply(model_.text_changed(widgets_.input->toPlainText()));
}

void ModularFloatingWindow::_on_agent_changed(int index) {
    if (index < 0) {
        return;
    }
    const QString key = widgets_.agent_selector->itemData(index).toString();
    if (key.isEmpty()) {
        return;
    }
    log_info(logger_, fmt::format("Agent selection changed to: {}", key.toStdString()), kCategory);
    _apply(model_.agent_changed(key));
}

void ModularFloatingWindow::set_agent_type(const QString& agent_key) {
    QComboBox* selector = widgets_.agent_selector;
    const int index = selector->findData(agent_key);
    if (index >= 0 && index != selector->currentIndex()) {
        selector->setCurrentIndex(index);
        return;
    }
    _apply(model_.agent_changed(agent_key));
}

void ModularFloatingWindow::_on_enter_pressed() {
    const QString text = model_.current().text;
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
    _sync_model_id();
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

void ModularFloatingWindow::_keep_recent(const QString& answer) {
    if (recent_ != nullptr) {
        recent_->add(RecentAnswer{model_.current().text, model_.current().agent, answer});
    }
}

void ModularFloatingWindow::_step_recent(int steps) {
    if (recent_ == nullptr || recent_->entries().empty()) {
        return;
    }
    const int count = static_cast<int>(recent_->entries().size());
    const int next = std::clamp(recent_index_ + steps, -1, count - 1);
    if (next == recent_index_) {
        return;
    }
    recent_index_ = next;
    if (next < 0) {
        clear_content();
        return;
    }
    // A copy: the list may change while the entry is shown.
    const RecentAnswer entry = recent_->entries()[static_cast<std::size_t>(next)];
    set_agent_type(entry.agent);
    set_text(entry.text);
    widgets_.input->moveCursor(QTextCursor::End);
    // The answer kept, shown as it was accepted: no new call for it.
    _sync_model_id();
    _apply(model_.show_result(entry.answer));
    log_info(logger_, fmt::format("Showing recent answer {} of {}", next + 1, count), kCategory);
}

// --- other operations -----------------------------------------------------------------------

void ModularFloatingWindow::show_notice(const QString& text) {
    _apply(model_.notice(text));
    if (!isVisible()) {
        show_window();
    }
}

void ModularFloatingWindow::refresh_agent_selector() {
    try {
        QComboBox* selector = widgets_.agent_selector;
        const QVariant selected = selector->currentData();
        {
            const QSignalBlocker quiet(selector);
            populate_agent_selector(*selector, agents_, settings_);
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

void ModularFloatingWindow::_on_settings_changed(SettingsSection section) {
    try {
        switch (section) {
            case SettingsSection::UI:
                log_info(logger_, "Updating floating window settings", kCategory);
                _apply_styling();
                log_info(logger_, "Window styling updated", kCategory);
                _update_positioning();
                log_info(logger_, "Window positioning updated", kCategory);
                log_info(logger_, "Floating window settings updated successfully", kCategory);
                break;
            case SettingsSection::OTHER:
                _update_debounce();
                break;
            case SettingsSection::AGENTS:
                _read_translation_settings();
                break;
            case SettingsSection::VOICE:
            case SettingsSection::PROVIDERS:
                // The next dictation reads the voice settings (and the OpenAI provider key it
                // may use) again.
                if (voice_service_) {
                    voice_service_->settings_changed();
                }
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error updating floating window settings: {}", e.what()),
                  kCategory);
    }
}

void ModularFloatingWindow::_read_translation_settings() {
    const ValueMap agents = settings_ != nullptr ? settings_->get<keys::AgentTable>() : ValueMap{};
    const Value* entry = agents.find("translation");
    const ValueMap* table = entry != nullptr ? entry->as_map() : nullptr;
    _apply(
        model_.translation_settings_changed(ai::translation_settings(table ? *table : ValueMap{})));
}

void ModularFloatingWindow::_apply_styling() {
    renderer_->apply_styling(_setting<keys::Transparency>(),
                             QString::fromStdString(_setting<keys::Theme>()),
                             _setting<keys::FontSize>());
}

void ModularFloatingWindow::_update_debounce() {
    // A pause already running starts again with the new time.
    const int debounce_ms = _setting<keys::DebounceMs>();
    if (debounce_timer_.interval() != debounce_ms + INPUT_PAUSE_MS) {
        debounce_timer_.setInterval(debounce_ms + INPUT_PAUSE_MS);
        log_info(logger_, fmt::format("Debounce changed to {}ms", debounce_ms), kCategory);
    }
}

void ModularFloatingWindow::_update_positioning() {
    const int x = _setting<keys::CursorOffsetX>();
    const int y = _setting<keys::CursorOffsetY>();
    const int margin = _setting<keys::BoundaryMargin>();
    positioning_->set_cursor_offset(QPoint(x, y));
    positioning_->set_boundary_margin(margin);
    log_info(logger_,
             fmt::format("Positioning configured - offset: ({}, {}), margin: {}px", x, y, margin),
             kCategory);
}

void ModularFloatingWindow::cleanup() {
    if (cleaned_up_) {
        return;
    }
    cleaned_up_ = true;
    try {
        active_timers_.cancel_all();
        debounce_timer_.stop();
        progress_timer_.stop();
        height_timer_.stop();
        partial_timer_.stop();
        // A model call in flight is cancelled (its transfer gives up at once) and joined: its
        // thread uses the AI facade, which the window's owner destroys after the window.
        if (!calls_->shutdown(std::chrono::milliseconds(3000))) {
            log_warning(logger_, "A model call did not end when cancelled", LogCategory::AI);
        }
        positioning_->cleanup();
        renderer_->cleanup();
        dictation_limit_.stop();
        // The voice service ends its waits and the recording, and stops its thread.
        if (voice_service_) {
            voice_service_->cleanup();
        }
        log_info(logger_, " ModularFloatingWindow cleanup completed", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" ModularFloatingWindow cleanup failed: {}", e.what()),
                  kCategory);
    }
}

}  // namespace dorvella::ui

#include "ui/windows/floating_window/modular_floating_window.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTextEdit>

#include <fmt/format.h>

#include <exception>
#include <stdexcept>

#include "config/config_manager.h"
#include "ui/rendering/window_renderer.h"
#include "ui/windows/floating_window/event_handler.h"
#include "ui/windows/floating_window/floating_window_text.h"
#include "ui/windows/floating_window/input_buffer.h"
#include "ui/windows/floating_window/output_buffer.h"
#include "ui/windows/floating_window/trigger_manager.h"
#include "ui/windows/floating_window/ui_component_manager.h"
#include "ui/windows/floating_window/window_services.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;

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
      voice_service_(std::move(services.voice_service)) {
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
        setFixedSize(WINDOW_WIDTH, 120);
        event_handler_->install_event_filter(
            components_->get_component(QStringLiteral("input_text")));
        log_info(logger_, " Window setup completed", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to setup window: {}", e.what()), kCategory);
        throw;
    }
}

void ModularFloatingWindow::_setup_buffers_and_processors() {
    try {
        input_buffer_ = std::make_unique<InputBuffer>(
            components_->component<QTextEdit>(QStringLiteral("input_text")));
        connect(input_buffer_.get(), &InputBuffer::text_changed, this,
                &ModularFloatingWindow::_on_text_changed);
        output_buffer_ = std::make_unique<OutputBuffer>(
            components_->component<QLabel>(QStringLiteral("result_label")));
        connect(output_buffer_.get(), &OutputBuffer::content_updated, this,
                &ModularFloatingWindow::_on_output_content_updated);
        connect(output_buffer_.get(), &OutputBuffer::state_changed, this,
                &ModularFloatingWindow::_on_output_state_changed);
        trigger_manager_ = std::make_unique<TriggerManager>(
            int_of(_setting("processing.debounce_ms", Value(800)), 800));
        connect(trigger_manager_.get(), &TriggerManager::processing_triggered, this,
                &ModularFloatingWindow::_on_processing_triggered);
        connect(trigger_manager_.get(), &TriggerManager::trigger_cancelled, this,
                &ModularFloatingWindow::_on_trigger_cancelled);
        TextProcessFunction process;
        if (agents_ != nullptr) {
            process = [agents = agents_](const std::string& text, const std::string& agent) {
                return std::optional<std::string>(agents->process_text(text, agent));
            };
        }
        async_processor_ = std::make_unique<AsyncProcessor>(std::move(process));
        connect(async_processor_.get(), &AsyncProcessor::processing_started, this,
                &ModularFloatingWindow::_on_processing_started);
        connect(async_processor_.get(), &AsyncProcessor::processing_completed, this,
                &ModularFloatingWindow::_on_processing_completed);
        connect(async_processor_.get(), &AsyncProcessor::processing_failed, this,
                &ModularFloatingWindow::_on_processing_failed);
        connect(async_processor_.get(), &AsyncProcessor::processing_cancelled, this,
                &ModularFloatingWindow::_on_processing_cancelled);
        async_processor_->start();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to setup buffers and processors: {}", e.what()),
                  kCategory);
    }
}

void ModularFloatingWindow::_connect_signals() {
    try {
        connect(window_manager_.get(), &WindowManager::state_changed, this,
                &ModularFloatingWindow::_on_state_changed);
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
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to connect signals: {}", e.what()), kCategory);
    }
}

void ModularFloatingWindow::paintEvent(QPaintEvent* /*event*/) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// --- showing and hiding ---------------------------------------------------------------------

void ModularFloatingWindow::show_window() {
    try {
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
            const auto give_focus = [this] {
                if (auto* input = components_->get_component(QStringLiteral("input_text"))) {
                    input->setFocus(Qt::OtherFocusReason);
                }
            };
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
    }
    show_window();
    log_info(logger_, " Window shown at cursor (compatibility method)", kCategory);
}

void ModularFloatingWindow::hide_window() {
    try {
        hide();
        _clear_window_content();
        window_manager_->current_state = WindowState::INITIAL;
        _on_state_changed(WindowState::INITIAL);
        emit window_closed();
        log_info(logger_, " Window hidden successfully", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to hide window: {}", e.what()), kCategory);
    }
}

void ModularFloatingWindow::clear_content() {
    _clear_window_content();
}

void ModularFloatingWindow::_clear_window_content() {
    try {
        if (auto* input = components_->component<QTextEdit>(QStringLiteral("input_text"))) {
            input->clear();
        }
        if (auto* label = components_->component<QLabel>(QStringLiteral("result_label"))) {
            label->clear();
        }
        if (input_buffer_) {
            input_buffer_->clear();
        }
        if (output_buffer_) {
            output_buffer_->clear();
        }
        processed_text_.clear();
        log_info(logger_, "Window content cleared", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to clear window content: {}", e.what()), kCategory);
    }
}

// --- states ---------------------------------------------------------------------------------

WindowState ModularFloatingWindow::state() const {
    return window_manager_->current_state;
}

int ModularFloatingWindow::_state_height(WindowState state) const {
    switch (state) {
        case WindowState::INPUT:
            return 184;
        case WindowState::COMPLETE:
            return 232;
        case WindowState::INITIAL:
        default:
            return 120;
    }
}

void ModularFloatingWindow::_on_state_changed(WindowState state) {
    try {
        const bool complete = state == WindowState::COMPLETE;
        const bool opened = state != WindowState::INITIAL;
        // In the input state the clear button is offered only when there is something to clear.
        const auto* label = components_->component<QLabel>(QStringLiteral("result_label"));
        const bool has_content =
            complete || (opened && (!is_blank(get_input_text()) ||
                                    (label != nullptr && !is_blank(label->text()))));
        const auto set_visible = [this](const char* name, bool visible) {
            if (auto* w = components_->get_component(QString::fromLatin1(name))) {
                w->setVisible(visible);
            }
        };
        set_visible("result_separator", opened);
        set_visible("result_container", complete);
        set_visible("clear_button", has_content);
        set_visible("upload_button", complete);
        const int height = _state_height(state);
        if (renderer_) {
            renderer_->animate_to_height(height);
        } else {
            setFixedSize(WINDOW_WIDTH, height);
        }
        log_info(logger_, fmt::format("Window state changed to: {}", state_value(state)),
                 kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to handle state change: {}", e.what()), kCategory);
        setFixedSize(WINDOW_WIDTH, _state_height(state));
    }
}

void ModularFloatingWindow::set_result_text(const QString& text) {
    if (auto* label = components_->component<QLabel>(QStringLiteral("result_label"))) {
        label->setText(text);
    }
    processed_text_ = text;
    if (!is_blank(text)) {
        window_manager_->current_state = WindowState::COMPLETE;
        _on_state_changed(WindowState::COMPLETE);
    }
}

void ModularFloatingWindow::set_text(const QString& text) {
    if (auto* input = components_->component<QTextEdit>(QStringLiteral("input_text"))) {
        input->setPlainText(text);
        log_info(logger_, fmt::format(" Text set: {}...", first_50(text)), kCategory);
    }
}

QString ModularFloatingWindow::get_input_text() const {
    auto* input = components_->component<QTextEdit>(QStringLiteral("input_text"));
    return input != nullptr ? input->toPlainText() : QString();
}

// --- typing and background processing -------------------------------------------------------

void ModularFloatingWindow::_on_text_changed(const QString& text) {
    try {
        if (is_processing_) {
            log_info(logger_, "Processing in progress, ignoring text change", kCategory);
            return;
        }
        const bool blank = is_blank(text);
        if (!blank && state() == WindowState::INITIAL) {
            window_manager_->set_state(WindowState::INPUT);
        } else if (blank && state() == WindowState::INPUT && processed_text_.isEmpty()) {
            window_manager_->set_state(WindowState::INITIAL);
        }
        if (!blank && trigger_manager_) {
            trigger_manager_->on_text_changed(text, current_agent_);
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to handle text change: {}", e.what()), kCategory);
    }
}

void ModularFloatingWindow::_on_processing_triggered(const QString& trigger_type,
                                                     const QString& text,
                                                     const QString& agent_name) {
    if (!async_processor_) {
        return;
    }
    const auto priority = trigger_type == QLatin1String("enter_key") ? RequestPriority::IMMEDIATE
                                                                     : RequestPriority::NORMAL;
    const int id = async_processor_->submit_request(text, agent_name, priority);
    log_info(logger_,
             fmt::format(" Processing queued: {} trigger, request_id={}",
                         trigger_type.toStdString(), id),
             kCategory);
}

void ModularFloatingWindow::_on_trigger_cancelled(const QString& trigger_type) {
    logger_.debug(fmt::format("Trigger cancelled: {}", trigger_type.toStdString()));
}

void ModularFloatingWindow::_on_processing_started(int /*request_id*/, const QString& agent_name) {
    trigger_manager_->set_processing_state(true);
    output_buffer_->start_processing(agent_name);
}

void ModularFloatingWindow::_on_processing_completed(int /*request_id*/,
                                                     const QString& /*agent_name*/,
                                                     const QString& result) {
    trigger_manager_->set_processing_state(is_processing_);
    output_buffer_->complete_processing(result);
    input_buffer_->mark_processed();
    emit text_processed(result);
}

void ModularFloatingWindow::_on_processing_failed(int request_id, const QString& /*agent_name*/,
                                                  const QString& error) {
    trigger_manager_->set_processing_state(is_processing_);
    output_buffer_->error_processing(error);
    log_error(logger_,
              fmt::format("Async processing failed: request_id={}, error={}", request_id,
                          error.toStdString()),
              LogCategory::AI);
}

void ModularFloatingWindow::_on_processing_cancelled(int /*request_id*/,
                                                     const QString& /*agent_name*/) {
    trigger_manager_->set_processing_state(is_processing_);
    output_buffer_->cancel_processing();
}

void ModularFloatingWindow::_on_output_content_updated(const QString& text) {
    processed_text_ = text;
    if (!is_blank(text)) {
        window_manager_->set_state(WindowState::COMPLETE);
    }
}

void ModularFloatingWindow::_on_output_state_changed(const QString& state) {
    auto* status = components_->component<QLabel>(QStringLiteral("status_label"));
    if (status == nullptr) {
        return;
    }
    if (state == QLatin1String("processing")) {
        status->setText(QStringLiteral("Processing..."));
    } else if (state == QLatin1String("error")) {
        status->setText(QStringLiteral("Error"));
    } else if (state == QLatin1String("cancelled")) {
        status->setText(QStringLiteral("Cancelled"));
    } else {
        status->setText(QStringLiteral("Ready"));
    }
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
    current_agent_ = key;
    log_info(logger_, fmt::format("Agent selection changed to: {}", key.toStdString()), kCategory);
    const QString text = get_input_text();
    if (!is_blank(text) && trigger_manager_) {
        trigger_manager_->on_text_changed(text, current_agent_);
    }
}

void ModularFloatingWindow::set_agent_type(const QString& agent_key) {
    current_agent_ = agent_key;
    if (auto* selector = components_->component<QComboBox>(QStringLiteral("function_selector"))) {
        const int index = selector->findData(agent_key);
        if (index >= 0) {
            selector->setCurrentIndex(index);
        }
    }
}

// --- Enter, Ctrl+Enter, Escape --------------------------------------------------------------

void ModularFloatingWindow::_on_enter_pressed() {
    try {
        if (is_processing_) {
            log_info(logger_, "Already processing, ignoring Enter press", LogCategory::AI);
            return;
        }
        const QString text = trimmed(get_input_text());
        if (text.isEmpty()) {
            log_info(logger_, "No text to process, ignoring Enter press", LogCategory::AI);
            return;
        }
        if (agents_ == nullptr) {
            log_error(logger_, "AI service manager not available", LogCategory::AI);
            return;
        }
        is_processing_ = true;
        trigger_manager_->set_processing_state(true);
        log_info(logger_, fmt::format("Processing and injecting text: {}...", first_50(text)),
                 LogCategory::AI);
        // The answer is awaited off the main thread: the window keeps painting, the tray and the
        // keyboard hook keep being served. The result area shows the progress meanwhile.
        window_manager_->set_state(WindowState::COMPLETE);
        output_buffer_->start_processing(current_agent_);

        const quint64 generation = ++enter_generation_;
        struct Answer {
            QString text;
            bool failed = false;
            QString error;
        };
        auto answer = std::make_shared<Answer>();
        AgentTextService* agents = agents_;
        const std::string utf8 = text.toStdString();
        const std::string agent = current_agent_.toStdString();
        QThread* worker = QThread::create([agents, utf8, agent, answer] {
            try {
                answer->text = QString::fromStdString(agents->process_text(utf8, agent));
            } catch (const std::exception& e) {
                answer->failed = true;
                answer->error = QString::fromUtf8(e.what());
            }
        });
        connect(worker, &QThread::finished, this, [this, generation, answer] {
            _on_enter_processed(generation, answer->text, answer->failed, answer->error);
        });
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        enter_workers_.removeAll(QPointer<QThread>());
        enter_workers_.append(worker);
        worker->start();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to process and inject text: {}", e.what()),
                  LogCategory::AI);
        _finish_enter();
    }
}

void ModularFloatingWindow::_finish_enter() {
    is_processing_ = false;
    if (trigger_manager_) {
        trigger_manager_->set_processing_state(false);
    }
}

void ModularFloatingWindow::_on_enter_processed(quint64 generation, const QString& result,
                                                bool failed, const QString& error) {
    if (generation != enter_generation_ || cleaned_up_) {
        log_info(logger_, "Discarding the answer of a cancelled Enter", LogCategory::AI);
        return;
    }
    try {
        if (failed) {
            throw std::runtime_error(error.toStdString());
        }
        if (is_blank(result)) {
            log_error(logger_, "AI processing returned empty result", LogCategory::AI);
            // The window stays as it was before Enter.
            if (processed_text_.isEmpty()) {
                output_buffer_->clear();
            } else {
                output_buffer_->set_content(processed_text_);
            }
        } else if (system_service_ != nullptr) {
            hide_window();
            _create_tracked_timer(100, [this, result] { _inject_via_system_service(result); });
        } else {
            _fallback_clipboard_injection(result);
            hide_window();
            log_info(logger_, "Text processed and injected successfully", LogCategory::AI);
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to process and inject text: {}", e.what()),
                  LogCategory::AI);
    }
    _finish_enter();
}

void ModularFloatingWindow::_on_escape_pressed() {
    // Escape while an Enter is in flight cancels it: its answer is discarded when it arrives,
    // nothing is typed, and Enter works again at once.
    if (is_processing_) {
        ++enter_generation_;
        _finish_enter();
        output_buffer_->cancel_processing();
        log_info(logger_, "Enter cancelled by Escape", LogCategory::AI);
    }
    hide();
}

void ModularFloatingWindow::_on_ctrl_enter_pressed() {
    auto* label = components_->component<QLabel>(QStringLiteral("result_label"));
    if (label == nullptr || label->text().isEmpty()) {
        return;
    }
    emit text_processed(label->text());
    hide_window();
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
    } catch (const std::exception& e) {
        log_error(logger_, "Exception in system service injection", kCategory, {}, e);
    }
    _fallback_clipboard_injection(text);
}

void ModularFloatingWindow::_fallback_clipboard_injection(const QString& text) {
    try {
        QApplication::clipboard()->setText(text);
        bool pasted = false;
        if (system_service_ != nullptr) {
            try {
                pasted = system_service_->send_paste_keys();
                if (pasted) {
                    log_info(logger_, "Paste simulation completed via system service", kCategory);
                } else {
                    log_error(logger_, "Paste simulation via system service failed", kCategory);
                }
            } catch (const std::exception& e) {
                log_error(logger_,
                          fmt::format("Paste simulation via system service failed: {}", e.what()),
                          kCategory);
            }
        } else {
            log_error(logger_, "No keyboard synthesis available for the paste keys", kCategory);
        }
        log_info(logger_, "Fallback clipboard injection completed", kCategory);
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
        if (auto title = system_service_->capture_window_context()) {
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
        // An Enter in flight is abandoned and its answer discarded. Its thread calls the AI
        // facade, which the window's owner destroys after the window, so the thread gets the
        // background processor's time to finish and is ended after it.
        ++enter_generation_;
        for (const QPointer<QThread>& worker : std::as_const(enter_workers_)) {
            if (worker != nullptr) {
                worker->disconnect(this);
                if (!worker->wait(3000)) {
                    log_warning(logger_, "Ending an Enter whose model call did not finish",
                                LogCategory::AI);
                    worker->terminate();
                    worker->wait(1000);
                }
            }
        }
        enter_workers_.clear();
        if (async_processor_) {
            async_processor_->stop_processing();
            if (!async_processor_->wait(3000)) {
                async_processor_->terminate();
                async_processor_->wait(1000);
            }
            async_processor_.reset();
        }
        if (trigger_manager_) {
            trigger_manager_->cleanup();
            trigger_manager_.reset();
        }
        if (input_buffer_) {
            input_buffer_->cleanup();
            input_buffer_.reset();
        }
        if (output_buffer_) {
            output_buffer_->cleanup();
            output_buffer_.reset();
        }
        positioning_->cleanup();
        renderer_->cleanup();
        components_->cleanup();
        event_handler_->cleanup();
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

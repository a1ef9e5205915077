/*
 * Shows the login state held by the auth manager and offers one button that logs in or out
 * accordingly. Construction builds empty controls, then _update_auth_display() asks the manager
 * for the state and fills them through _show_state(). The same redraw runs after a button click, a
 * manager swap, a language change and refresh_auth_status(), so the page keeps no copy of the
 * state. Events go out through the status_update and logged_out signals.
 */
#include "ui/settings/pages/auth_settings_page.h"

#include <QEvent>
#include <QGroupBox>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "services/auth/simple_auth_manager.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

// A solid button with its own border: with a background colour alone, the platform style draws
// its own light face under the white text.
const QString LOGIN_STYLE = QStringLiteral(
    "QPushButton { background-color: #007bff; color: white; border: 1px solid #0062cc; "
    "border-radius: 4px; padding: 5px 16px; } "
    "QPushButton:hover { background-color: #0069d9; } "
    "QPushButton:pressed { background-color: #0056b3; } "
    "QPushButton:disabled { background-color: #6c757d; border-color: #6c757d; }");
const QString LOGOUT_STYLE = QStringLiteral(
    "QPushButton { background-color: #dc3545; color: white; border: 1px solid #b02a37; "
    "border-radius: 4px; padding: 5px 16px; } "
    "QPushButton:hover { background-color: #c82333; } "
    "QPushButton:pressed { background-color: #a71d2a; } "
    "QPushButton:disabled { background-color: #6c757d; border-color: #6c757d; }");

// "2025-01-31 14:05:09".
QString shown_time(LocalDateTime time) {
    // The cuts rely on fixed positions: "2025-01-31T14:05:09.250000" gives "2025-01-31" from the
    // first 10 characters and "14:05:09" from the 8 after the 'T', so a fraction is dropped.
    const std::string text = format_local_datetime(time);  // YYYY-MM-DDTHH:MM:SS[.ffffff]
    return to_qstring(text.substr(0, 10) + " " + text.substr(11, 8));
}

}  // namespace

AuthSettingsPage::AuthSettingsPage(const SettingsReader& settings,
                                   std::shared_ptr<SimpleAuthManager> auth_manager, QWidget* parent)
    : BaseSettingsPage(settings, "AuthSettingsPage", parent),
      auth_manager_(std::move(auth_manager)) {
    // Called here and not in the base constructor because it reaches this class's virtual
    // overrides. auth_manager_ must already be set, since loading the page draws the login state
    // from it.
    initialize();
}

void AuthSettingsPage::_setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);

    // The texts are set by _update_auth_display(), again at every change of the language.
    status_group_ = new QGroupBox(this);
    auto* status_group = status_group_.data();
    auto* status_layout = new QVBoxLayout(status_group);
    status_label_ = new QLabel(status_group);
    status_layout->addWidget(status_label_);
    // The user's details share one container, so a single hide() or show() switches them together,
    // whatever the visibility of each label.
    user_block_ = new QWidget(status_group);
    auto* user_layout = new QVBoxLayout(user_block_);
    user_layout->setContentsMargins(20, 10, 0, 0);
    username_label_ = new QLabel(user_block_);
    email_label_ = new QLabel(user_block_);
    login_time_label_ = new QLabel(user_block_);
    for (QLabel* label : {username_label_.data(), email_label_.data(), login_time_label_.data()}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        user_layout->addWidget(label);
    }
    status_layout->addWidget(user_block_);
    layout->addWidget(status_group);

    actions_group_ = new QGroupBox(this);
    auto* actions_group = actions_group_.data();
    auto* actions_layout = new QVBoxLayout(actions_group);
    auth_button_ = new QPushButton(actions_group);
    auth_button_->setMinimumHeight(35);
    actions_layout->addWidget(auth_button_);
    info_label_ = new QLabel(actions_group);
    info_label_->setWordWrap(true);
    info_label_->setStyleSheet(QStringLiteral("color: #666; font-size: 12px;"));
    actions_layout->addWidget(info_label_);
    layout->addWidget(actions_group);
    layout->addStretch();

    connect(auth_button_, &QPushButton::clicked, this, [this] { _on_auth_button_clicked(); });
}

void AuthSettingsPage::changeEvent(QEvent* event) {
    // The controls are null until _setup_ui() has run, and the redraw dereferences them, so an
    // earlier language change is only passed on to the base class.
    if (event->type() == QEvent::LanguageChange && status_group_) {
        _update_auth_display();
    }
    BaseSettingsPage::changeEvent(event);
}

void AuthSettingsPage::refresh_auth_status() {
    _update_auth_display();
}

// A null manager is accepted: the redraw then shows the "not available" state with the button
// disabled. The page shares ownership of the manager it is given.
void AuthSettingsPage::set_auth_manager(std::shared_ptr<SimpleAuthManager> auth_manager) {
    auth_manager_ = std::move(auth_manager);
    _update_auth_display();
}

// Sets every part that differs between states, so nothing of the previous one remains. An empty
// button_style removes the button's own style sheet, and the button is enabled again in case the
// page had no manager before.
void AuthSettingsPage::_show_state(const QString& status, const char* color, const QString& button,
                                   const QString& button_style, const QString& info) {
    status_label_->setText(status);
    status_label_->setStyleSheet(
        QStringLiteral("font-weight: bold; font-size: 14px; color: %1;").arg(QLatin1String(color)));
    auth_button_->setText(button);
    auth_button_->setStyleSheet(button_style);
    auth_button_->setEnabled(true);
    info_label_->setText(info);
}

void AuthSettingsPage::_update_auth_display() {
    status_group_->setTitle(tr("Authentication Status"));
    actions_group_->setTitle(tr("Authentication Actions"));
    if (!auth_manager_) {
        _show_state(tr("Authentication Not Available"), "#ffc107", tr("Login"), QString(),
                    tr("Authentication manager is not available. Please check your "
                       "configuration."));
        // Must follow _show_state(), which enables the button.
        auth_button_->setEnabled(false);
        user_block_->hide();
        return;
    }
    try {
        if (auth_manager_->is_authenticated()) {
            _show_state(tr("Logged In"), "#28a745", tr("Logout"), LOGOUT_STYLE,
                        tr("You are currently logged in. Your API key is being used for AI "
                           "services."));
            // The manager may report a login without user details; the block then shows only
            // "Username: Unknown". An absent email or login time hides its own label, so no blank
            // line or value of an earlier user stays visible.
            const std::optional<UserInfo> user = auth_manager_->get_user_info();
            if (user) {
                username_label_->setText(tr("Username: %1").arg(to_qstring(user->username)));
                email_label_->setText(user->email ? tr("Email: %1").arg(to_qstring(*user->email))
                                                  : QString());
                email_label_->setVisible(user->email.has_value());
                login_time_label_->setText(
                    user->login_time ? tr("Login Time: %1").arg(shown_time(*user->login_time))
                                     : QString());
                login_time_label_->setVisible(user->login_time.has_value());
            } else {
                username_label_->setText(tr("Username: Unknown"));
                email_label_->hide();
                login_time_label_->hide();
            }
            user_block_->show();
        } else {
            _show_state(tr("Not Logged In"), "#dc3545", tr("Login"), LOGIN_STYLE,
                        tr("Click Login to authenticate and get your API key. This will open "
                           "your browser for secure login."));
            user_block_->hide();
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error updating auth display: {}", e.what()));
        // The exception can come from get_user_info(), after "Logged In" was already displayed, so
        // the whole state is replaced and the user block hidden.
        _show_state(tr("Authentication Error"), "#dc3545", tr("Retry"), QString(),
                    tr("An error occurred while checking authentication status."));
        user_block_->hide();
    }
}

void AuthSettingsPage::_on_auth_button_clicked() {
    try {
        if (!auth_manager_) {
            log_error(logger_, "Auth manager not available");
            return;
        }
        // The action follows the manager's state at the moment of the click, not the button's
        // text, which may be older if a login has completed since the last redraw.
        if (auth_manager_->is_authenticated()) {
            log_info(logger_, "Logout requested from settings");
            auth_manager_->logout();
            // Both signals follow logout(), so listeners run once it has returned; if it throws,
            // neither is sent and the handler below reports the error instead.
            emit status_update(tr("Logged out successfully"), QStringLiteral("#28a745"));
            emit logged_out();
        } else {
            // login() makes no network call: it hands the login page's address to the desktop's
            // browser launcher, which Qt serves on this thread, and returns.
            log_info(logger_, "Login requested from settings");
            if (auth_manager_->login()) {
                emit status_update(tr("Browser opened for login"), QStringLiteral("#007bff"));
            } else {
                emit status_update(tr("Failed to start login process"), QStringLiteral("#dc3545"));
            }
        }
        // After login() this usually still draws "Not Logged In", because the user has yet to
        // finish in the browser; refresh_auth_status() brings the later change onto the page.
        _update_auth_display();
    } catch (const std::exception& e) {
        emit status_update(tr("Authentication error: %1").arg(QString::fromUtf8(e.what())),
                           QStringLiteral("#dc3545"));
        log_error(logger_, fmt::format("Error handling auth button click: {}", e.what()));
    }
}

}  // namespace dorvella::ui

#pragma once

// The "Authentication" tab: whether the user is logged in to the AI gateway, who, and a button
// that logs in through the browser or logs out. The page has no settings of its own; the
// controller calls refresh_auth_status() when a browser login has completed.

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "ui/settings/pages/base_settings_page.h"

namespace dorvella {

class SimpleAuthManager;

}  // namespace dorvella

namespace dorvella::ui {

class AuthSettingsPage : public BaseSettingsPage {
    Q_OBJECT

public:
    AuthSettingsPage(const SettingsReader& settings,
                     std::shared_ptr<SimpleAuthManager> auth_manager, QWidget* parent = nullptr);

    void refresh_auth_status();

signals:
    // The user logged out here: the gateway's credentials are gone.
    void logged_out();

public:
    void set_auth_manager(std::shared_ptr<SimpleAuthManager> auth_manager);

    ValueMap get_pending_changes() const override { return {}; }
    ValidationResult validate_settings() override { return {true, {}}; }
    void reset_to_defaults() override {}

    QLabel* status_label() const { return status_label_; }
    QWidget* user_block() const { return user_block_; }
    QLabel* username_label() const { return username_label_; }
    QLabel* email_label() const { return email_label_; }
    QLabel* login_time_label() const { return login_time_label_; }
    QPushButton* auth_button() const { return auth_button_; }
    QLabel* info_label() const { return info_label_; }

protected:
    void _setup_ui() override;
    void _load_settings() override { _update_auth_display(); }
    void _reset_to_defaults_impl() override {}
    void changeEvent(QEvent* event) override;

private:
    void _update_auth_display();
    void _on_auth_button_clicked();
    void _show_state(const QString& status, const char* color, const QString& button,
                     const QString& button_style, const QString& info);

    std::shared_ptr<SimpleAuthManager> auth_manager_;
    QPointer<QGroupBox> status_group_;
    QPointer<QGroupBox> actions_group_;
    QPointer<QLabel> status_label_;
    QPointer<QWidget> user_block_;
    QPointer<QLabel> username_label_;
    QPointer<QLabel> email_label_;
    QPointer<QLabel> login_time_label_;
    QPointer<QPushButton> auth_button_;
    QPointer<QLabel> info_label_;
};

}  // namespace dorvella::ui

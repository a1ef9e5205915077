#pragma once

// The "Provider Keys" tab: the API keys of DeepSeek, OpenAI and Qwen, which take precedence
// over the gateway credentials, each with a test of the key as typed.
//
// The page keeps the key the user last typed into each field (trimmed) as its pending key. A
// key enters the dialog's draft only when it differs from the stored one. "Clear All" empties
// the fields and leaves the empty keys in the draft, so that Apply removes the stored keys.
//
// A line under the description says where saved keys are kept (the desktop keyring, or the
// settings file, encrypted); the configuration store knows, once the keyring has answered.
//
// Key tests run on a thread of their own (the widget's "Test" is disabled meanwhile); "Test
// All" tests the providers one after the other. Key values never reach the log.

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <deque>
#include <map>
#include <string>

#include "ui/settings/pages/base_settings_page.h"
#include "ui/settings/pages/provider_key_widget.h"

namespace dorvella {

class AIServiceManager;

}  // namespace dorvella

namespace dorvella::ui {

class ProviderKeysSettingsPage : public BaseSettingsPage {
    Q_OBJECT

public:
    ProviderKeysSettingsPage(const SettingsReader& settings, AIServiceManager* ai_service_manager,
                             QWidget* parent = nullptr);

    ValueMap get_pending_changes() const override;
    bool after_commit(const ValueMap& committed) override;
    ValidationResult validate_settings() override;

    // Tests the key in the provider's field (off the main thread).
    void test_provider(const std::string& provider);
    void test_all();
    void clear_all();

    ProviderKeyWidget* provider_widget(const std::string& provider) const;
    QPushButton* test_all_button() const { return test_all_button_; }
    QPushButton* clear_all_button() const { return clear_all_button_; }
    QLabel* storage_label() const { return storage_label_; }

    // Shows again where keys are kept (the keyring answered, or refused a key).
    void refresh_storage_location();
    // Whether a key test is running.
    bool testing() const { return testing_; }

signals:
    // A key test (or, for Test All, the last one) has shown its result.
    void provider_test_finished(const QString& provider);

protected:
    void _setup_ui() override;
    void _load_settings() override;
    void _reset_to_defaults_impl() override;

private:
    void _on_key_changed(const std::string& provider, const std::string& key);
    void _start_next_test();
    void _show_result(const std::string& provider, bool passed, const std::string& error);

    AIServiceManager* ai_service_manager_;
    std::map<std::string, QPointer<ProviderKeyWidget>> widgets_;
    std::map<std::string, std::string> pending_keys_;
    std::deque<std::string> test_queue_;
    bool testing_ = false;
    QPointer<QPushButton> test_all_button_;
    QPointer<QPushButton> clear_all_button_;
    QPointer<QLabel> storage_label_;
};

}  // namespace dorvella::ui

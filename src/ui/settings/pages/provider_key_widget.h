#pragma once

// One provider on the "Provider Keys" tab: its name and key status, the key field (hidden
// unless the eye button is checked), a "Test" button that is enabled only while a key is
// entered, and the provider's base address.

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>

namespace dorvella::ui {

class ProviderKeyWidget : public QWidget {
    Q_OBJECT

public:
    ProviderKeyWidget(const std::string& provider, const std::string& base_url,
                      QWidget* parent = nullptr);

    const std::string& provider() const { return provider_; }
    // The trimmed key in the field.
    std::string key() const;
    void set_key(const std::string& key);

    // "Test passed" in green, or "Test failed: {message}" in red.
    void show_test_result(bool passed, const QString& message = {});
    // While a test runs the "Test" button is disabled.
    void set_testing(bool testing);

    // The provider as its maker spells it: "DeepSeek", "OpenAI", "Qwen"; another id with its
    // first letter in capitals.
    static QString display_name(const std::string& provider);

    QLabel* name_label() const { return name_label_; }
    QLabel* status_label() const { return status_label_; }
    QLineEdit* key_field() const { return key_field_; }
    QPushButton* test_button() const { return test_button_; }
    QPushButton* show_button() const { return show_button_; }

signals:
    void key_changed(const QString& provider, const QString& key);
    void test_requested(const QString& provider);

protected:
    void changeEvent(QEvent* event) override;

private:
    void _retranslate();
    void _on_key_edited();
    void _update_status();

    std::string provider_;
    bool testing_ = false;
    // The last test's result (passed, message) until the key is edited.
    std::optional<std::pair<bool, QString>> result_;
    QPointer<QLabel> key_caption_;
    QPointer<QLabel> url_caption_;
    QPointer<QLabel> name_label_;
    QPointer<QLabel> status_label_;
    QPointer<QLineEdit> key_field_;
    QPointer<QPushButton> test_button_;
    QPointer<QPushButton> show_button_;
};

}  // namespace dorvella::ui

#pragma once

// One provider of the user's own on the "Provider Keys" tab: its name, its base address, an
// optional key (hidden), an "Enabled" switch, how many models it was last heard to offer, and
// "Remove".

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>

#include "services/ai/provider_settings.h"

namespace dorvella::ui {

class CustomProviderWidget : public QWidget {
    Q_OBJECT

public:
    explicit CustomProviderWidget(const CustomProvider& provider, QWidget* parent = nullptr);

    const std::string& id() const { return id_; }
    // The provider as the fields hold it now, trimmed.
    CustomProvider provider() const;

    // "3 models", "No models found", or "Models not asked for yet" (nothing known).
    void show_models_known(const std::optional<std::size_t>& count);
    // Says that its models are not offered while it is switched off.
    void show_switched_off();

    QLineEdit* name_field() const { return name_field_; }
    QLineEdit* base_url_field() const { return base_url_field_; }
    QLineEdit* key_field() const { return key_field_; }
    QCheckBox* enabled_box() const { return enabled_box_; }
    QPushButton* remove_button() const { return remove_button_; }
    QLabel* models_label() const { return models_label_; }

signals:
    // A field or the switch changed.
    void edited();
    void remove_requested(const QString& id);

protected:
    void changeEvent(QEvent* event) override;

private:
    void _retranslate();

    std::string id_;
    std::optional<std::size_t> models_known_;
    bool switched_off_ = false;
    QPointer<QLabel> address_caption_;
    QPointer<QLabel> key_caption_;
    QPointer<QLineEdit> name_field_;
    QPointer<QLineEdit> base_url_field_;
    QPointer<QLineEdit> key_field_;
    QPointer<QCheckBox> enabled_box_;
    QPointer<QPushButton> remove_button_;
    QPointer<QLabel> models_label_;
};

}  // namespace dorvella::ui

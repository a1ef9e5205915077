/*
 * Lets the user edit one provider and hands the edited copy back to its owner. The constructor
 * fills the fields from a CustomProvider, and provider() later reads them into a new one under the
 * same id, so nothing is saved here. Edits and the remove button go out as signals for the owner
 * to act on. The status line shows either what is known of the models or that the provider is
 * switched off; both states are remembered so that a change of language can write the line again.
 */
#include "ui/settings/pages/custom_provider_widget.h"

#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "utils/qt_value.h"

namespace dorvella::ui {

CustomProviderWidget::CustomProviderWidget(const CustomProvider& provider, QWidget* parent)
    : QWidget(parent), id_(provider.id) {
    setObjectName(QStringLiteral("CustomProviderWidget"));
    // A plain QWidget subclass paints no style sheet background without this attribute. The sheet
    // selects by object name, which keeps the border off the child widgets.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral(
        "#CustomProviderWidget { border: 1px solid #ddd; border-radius: 8px; padding: 10px; "
        "background-color: #f9f9f9; }"));
    auto* layout = new QVBoxLayout(this);

    auto* header = new QHBoxLayout();
    name_field_ = new QLineEdit(to_qstring(provider.name), this);
    name_field_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
    enabled_box_ = new QCheckBox(this);
    enabled_box_->setChecked(provider.enabled);
    remove_button_ = new QPushButton(this);
    remove_button_->setStyleSheet(QStringLiteral("QPushButton { color: #dc3545; }"));
    header->addWidget(name_field_, 1);
    header->addWidget(enabled_box_);
    header->addWidget(remove_button_);
    layout->addLayout(header);

    auto* form = new QFormLayout();
    base_url_field_ = new QLineEdit(to_qstring(provider.base_url), this);
    base_url_field_->setPlaceholderText(QStringLiteral("http://127.0.0.1:8080/v1"));
    key_field_ = new QLineEdit(to_qstring(provider.api_key), this);
    key_field_->setEchoMode(QLineEdit::Password);
    models_label_ = new QLabel(this);
    models_label_->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    address_caption_ = new QLabel(this);
    key_caption_ = new QLabel(this);
    form->addRow(address_caption_, base_url_field_);
    form->addRow(key_caption_, key_field_);
    form->addRow(QString(), models_label_);
    layout->addLayout(form);
    // Needs every label and field above to exist. With no count known yet, the status line starts
    // as "not asked for", whatever provider.enabled says.
    _retranslate();

    // textEdited fires for typing but not for setText(), so filling a field from code emits no
    // edited(). The switch's toggled does fire for setChecked(), but its initial state was set
    // before the connection.
    for (QLineEdit* field : {name_field_.data(), base_url_field_.data(), key_field_.data()}) {
        connect(field, &QLineEdit::textEdited, this, [this] { emit edited(); });
    }
    connect(enabled_box_, &QCheckBox::toggled, this, [this] { emit edited(); });
    connect(remove_button_, &QPushButton::clicked, this,
            [this] { emit remove_requested(to_qstring(id_)); });
}

CustomProvider CustomProviderWidget::provider() const {
    CustomProvider provider;
    provider.id = id_;
    provider.name = to_std_string(name_field_->text().trimmed());
    provider.base_url = to_std_string(base_url_field_->text().trimmed());
    provider.api_key = to_std_string(key_field_->text().trimmed());
    provider.enabled = enabled_box_->isChecked();
    return provider;
}

void CustomProviderWidget::changeEvent(QEvent* event) {
    // A null caption means the constructor has not yet built the widgets that _retranslate()
    // dereferences.
    if (event->type() == QEvent::LanguageChange && address_caption_) {
        _retranslate();
    }
    QWidget::changeEvent(event);
}

void CustomProviderWidget::_retranslate() {
    name_field_->setPlaceholderText(tr("Name, e.g. Ollama"));
    enabled_box_->setText(tr("Enabled"));
    remove_button_->setText(tr("Remove"));
    key_field_->setPlaceholderText(tr("Optional: only if the server asks for a key"));
    address_caption_->setText(tr("Address:"));
    key_caption_->setText(tr("API key:"));
    if (switched_off_) {
        show_switched_off();
    } else {
        // The argument is the member itself, so the call assigns it to itself and the count
        // survives.
        show_models_known(models_known_);
    }
}

void CustomProviderWidget::show_models_known(const std::optional<std::size_t>& count) {
    models_known_ = count;
    switched_off_ = false;
    if (!count) {
        models_label_->setText(tr("Models not asked for yet: they are fetched on Apply"));
    } else if (*count == 0) {
        models_label_->setText(tr("The server offers no models"));
    } else {
        models_label_->setText(*count == 1 ? tr("1 model found")
                                           : tr("%1 models found").arg(*count));
    }
}

void CustomProviderWidget::show_switched_off() {
    // models_known_ is left alone here; the flag is cleared again by show_models_known().
    switched_off_ = true;
    models_label_->setText(tr("Switched off: its models are not offered"));
}

}  // namespace dorvella::ui

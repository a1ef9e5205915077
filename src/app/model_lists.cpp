// The controller's model lists: asking the user's providers for their models (after the start,
// after their settings change, and from the tray's "Refresh Models"), and keeping the model the
// user chose for the next start.

#include <fmt/format.h>

#include "app/dorvella_app.h"
#include "config/config_manager.h"
#include "config/settings_store.h"
#include "services/ai/ai_service_manager.h"
#include "services/ai/provider_settings.h"
#include "ui/background_call.h"
#include "ui/settings/pages/provider_keys_settings_page.h"
#include "ui/system_tray/system_tray.h"
#include "ui/windows/floating_window/modular_floating_window.h"
#include "ui/windows/settings/settings_dialog.h"
#include "utils/logging.h"

namespace dorvella {

namespace {

// What a refresh found, for the tray's balloon: "Ollama: 3 models" per provider, or why not.
QString summary(const ModelDiscoveries& found) {
    // An empty list means no provider was asked at all; a provider that was asked but did not
    // answer still has an entry, with ok false.
    if (found.empty()) {
        return QObject::tr(
            "No model servers of your own are set up (Settings... > Provider Keys).");
    }
    QStringList lines;
    for (const ModelDiscovery& provider : found) {
        const QString name = QString::fromStdString(provider.name);
        const auto count = static_cast<qsizetype>(provider.models.size());
        // One model gives "Ollama: 1 model", three give "Ollama: 3 models". The failure text fills
        // both places in one arg call, so a "%1" inside the name or the error is not taken for a
        // place to fill.
        lines << (provider.ok ? (count == 1 ? QObject::tr("%1: 1 model").arg(name)
                                            : QObject::tr("%1: %2 models").arg(name).arg(count))
                              : QObject::tr("%1: not reached, the last list stays (%2)")
                                    .arg(name, QString::fromStdString(provider.error)));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// Starts one discovery over the user's providers and applies its result in the second callback:
// credentials first, then the menus that show the models. With tell_user the tray also reports the
// outcome; automatic refreshes pass false and stay silent.
void DorvellaApp::_refresh_models(bool tell_user) {
    if (!ai_service_manager_ || !is_running_) {
        return;
    }
    if (!model_refresh_) {
        model_refresh_ = std::make_unique<ui::BackgroundCalls>();
    }
    // A new refresh replaces the earlier ones, whose answers may belong to providers that have
    // changed since.
    model_refresh_->cancel_all();
    // Noted before the discovery starts, so that a change made while it runs still differs from
    // this value and makes _follow_custom_providers ask again.
    custom_providers_seen_ = config_manager_->get(kCustomProvidersKey);
    // The discovery callable holds this bare pointer, so the manager has to outlive the calls
    // started here.
    AIServiceManager* ai = ai_service_manager_.get();
    model_refresh_->start<ModelDiscoveries>(
        [ai] { return ai->discover_models(); },
        [this, tell_user](quint64, ui::BackgroundOutcome<ModelDiscoveries> outcome) {
            try {
                // An outcome without a value becomes an empty list, and then neither credentials
                // nor menus are touched.
                const ModelDiscoveries found = outcome.value.value_or(ModelDiscoveries{});
                if (!found.empty() && ai_service_manager_) {
                    // Must come before the two refreshes below, which then show the models that
                    // this call made available. The members are tested again here because the
                    // callback runs later than the checks at the top.
                    ai_service_manager_->apply_credentials();
                    if (system_tray_) {
                        system_tray_->refresh_model_menu();
                    }
                    if (floating_window_) {
                        floating_window_->refresh_agent_selector();
                    }
                }
                if (tell_user && system_tray_) {
                    system_tray_->show_notification(tr("Models refreshed"), summary(found), 6000);
                }
            } catch (const std::exception& e) {
                log_error(logger_, fmt::format("Failed to apply the model lists: {}", e.what()),
                          LogCategory::AI, {}, e);
            }
        });
}

// Compares the stored provider table with the one noted at the last refresh, so that other changes
// to the AI settings do not send requests to the servers. If _refresh_models returns early, the
// noted value stays old and the next call tries again.
void DorvellaApp::_follow_custom_providers() {
    if (config_manager_->get(kCustomProvidersKey) != custom_providers_seen_) {
        _refresh_models(false);
    }
}

// Adds the found server as a provider of the user's own and switches to its first model. The order
// matters: the id, the models kept under it, the commit, and only then the switch.
void DorvellaApp::_use_local_server(const ModelDiscovery& server) {
    try {
        log_info(logger_, fmt::format("Using the model server at {}", server.base_url),
                 LogCategory::AI);
        // The new id must differ from these four names as well as from the ids of the providers
        // already stored.
        std::vector<std::string> taken = {"deepseek", "openai", "qwen", "gateway"};
        std::vector<CustomProvider> providers = read_custom_providers(*config_manager_);
        for (const CustomProvider& provider : providers) {
            taken.push_back(provider.id);
        }
        const std::string id = new_custom_provider_id(server.name, taken);
        // Has to precede the commit: the registry is rebuilt during the commit and takes the
        // server's models from what is kept here.
        ai_service_manager_->keep_discovered_models(id, server.base_url, server.models);
        providers.push_back(CustomProvider{id, server.name, server.base_url, {}, true});
        // The key holds the whole provider table, so the existing providers are written back
        // together with the new one.
        const CommitResult result =
            settings_store_->commit({{kCustomProvidersKey, custom_providers_table(providers)}});
        if (!result.ok) {
            log_error(logger_,
                      fmt::format("The model server could not be added: {}",
                                  fmt::join(result.errors, "; ")),
                      LogCategory::CONFIG);
            return;
        }
        // The commit has rebuilt the registry with the server's models; its first one answers
        // the next text, and is kept for the next start.
        ai_service_manager_->apply_credentials();
        // A server that listed no models is still added, but the current model stays as it is.
        if (!server.models.empty()) {
            ai_service_manager_->switch_model(
                ModelManager::custom_model_id(id, server.models.front()));
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to use the model server: {}", e.what()),
                  LogCategory::AI, {}, e);
    }
}

void DorvellaApp::_on_local_server_not_found(const QString& tried) {
    _show_settings_page(ui::SettingsPage::PROVIDER_KEYS);
    // Showing the page can fail without an exception reaching this point, because
    // _show_settings_dialog catches and logs its own; the dialog may therefore still be null.
    if (settings_dialog_ && settings_dialog_->provider_keys_page != nullptr) {
        // Several tried addresses arrive one per line; "A\nB" is shown as "A, B" within the
        // sentence.
        settings_dialog_->provider_keys_page->show_notice(
            tr("No model server answered at %1. Start it, or add its address below.")
                .arg(QString(tried).replace(QLatin1Char('\n'), QStringLiteral(", "))));
    }
}

// Commits the id under ai_services.current_model. A refused commit is only a warning, since the
// choice itself is not undone and just the next start is affected.
void DorvellaApp::_remember_current_model(const QString& model_id) {
    try {
        const std::string id = model_id.toStdString();
        const CommitResult result = settings_store_->commit({{"ai_services.current_model", id}});
        if (!result.ok) {
            log_warning(logger_,
                        fmt::format("The chosen model is not kept for the next start: {}",
                                    fmt::join(result.errors, "; ")),
                        LogCategory::CONFIG);
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to keep the chosen model: {}", e.what()),
                  LogCategory::CONFIG, {}, e);
    }
}

}  // namespace dorvella

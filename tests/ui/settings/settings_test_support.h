#pragma once

// Shared by the settings widget tests: a configuration store over a settings file in a
// temporary folder (secrets protected by the scripted fake), reading the file back, one page's
// draft applied as the dialog does it, and the dialog's message boxes answered and recorded
// instead of shown.

#include <QString>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_manager.h"
#include "config/settings_store.h"
#include "fake_data_protection.h"
#include "temp_dir/temp_dir.h"
#include "ui/settings/pages/base_settings_page.h"
#include "ui/windows/settings/settings_dialog_manager.h"

namespace dorvella::testing {

using ui::DialogPrompts;

class SettingsFile {
public:
    explicit SettingsFile(const std::string& toml = "") {
        if (!toml.empty()) {
            std::ofstream(dir_ / "settings.toml") << toml;
        }
        reopen();
    }
    // A new store over the file as it is now (what the next start of the program sees).
    void reopen() { config_ = std::make_unique<ConfigManager>(dir_.path(), protection_); }

    ConfigManager& config() { return *config_; }
    // A second store over the file as saved (the live store stays in use by the widgets).
    std::unique_ptr<ConfigManager> saved() const {
        return std::make_unique<ConfigManager>(dir_.path(), protection_);
    }
    std::shared_ptr<FakeDataProtection> protection() const { return protection_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::string file_text() const {
        std::ifstream in(dir_ / "settings.toml");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    TempDir dir_;
    std::shared_ptr<FakeDataProtection> protection_ = std::make_shared<FakeDataProtection>();
    std::unique_ptr<ConfigManager> config_;
};

// Applies one page's draft the way the dialog's Apply does: a commit through the settings store
// (checked with the page's own validation), then the page's follow-up. True when the draft was
// committed and the page followed it.
inline bool apply_page(ui::BaseSettingsPage& page, ConfigManager& config) {
    dorvella::SettingsStore store(config);
    const ValueMap draft = page.get_pending_changes();
    const ValueMap committed = store.changes(draft);
    const CommitResult result =
        store.commit(draft, [&](const ValueMap&) { return page.validate_settings().second; });
    if (!result.ok) {
        return false;
    }
    const bool followed = page.after_commit(committed);
    page.clear_pending_changes();
    return followed;
}

// Message boxes of the dialog, recorded; questions are answered with `answer_yes`.
struct RecordedPrompts {
    struct Box {
        std::string kind;
        QString title;
        QString text;
    };
    std::vector<Box> boxes;
    bool answer_yes = true;
    // The files the file dialogs answer with, in order (empty: cancelled).
    std::vector<QString> files;

    DialogPrompts prompts() {
        return DialogPrompts{
            .warning =
                [this](QWidget*, const QString& title, const QString& text) {
                    boxes.push_back({"warning", title, text});
                },
            .information =
                [this](QWidget*, const QString& title, const QString& text) {
                    boxes.push_back({"information", title, text});
                },
            .question =
                [this](QWidget*, const QString& title, const QString& text) {
                    boxes.push_back({"question", title, text});
                    return answer_yes;
                },
            .choose_file =
                [this](QWidget*, const QString& title, const QString&, const QString&, bool) {
                    boxes.push_back({"file", title, QString()});
                    if (files.empty()) {
                        return QString();
                    }
                    QString file = files.front();
                    files.erase(files.begin());
                    return file;
                },
        };
    }
};

}  // namespace dorvella::testing

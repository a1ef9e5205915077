#pragma once

// Builds the floating window's widgets and layouts, keeps them in a registry by name, fills
// the agent selector and can apply a colour theme. Every text, size and style sheet of the
// window's contents is fixed in this component (the style sheets in one table at the top of
// its source file).

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "utils/value.h"

namespace dorvella {

class ConfigManager;
class Logger;

namespace ui {

class AgentTextService;

// Agent key and display text, in order.
using AgentFallback = std::vector<std::pair<QString, QString>>;

class UIComponentManager : public QObject {
    Q_OBJECT

public:
    // `parent_widget` (the window) and `config` (may be null) are not owned.
    UIComponentManager(QWidget* parent_widget, const ConfigManager* config,
                       QObject* parent = nullptr);

    // The five building steps raise (after logging) when a widget cannot be built.
    QVBoxLayout* setup_main_layout();
    QHBoxLayout* create_toolbar_layout();
    QTextEdit* create_input_area();
    std::pair<QFrame*, QWidget*> create_result_area();
    std::pair<QLabel*, QPushButton*> create_hidden_controls();

    void populate_function_selector(QComboBox* selector, const AgentTextService* agents,
                                    std::optional<AgentFallback> fallback = std::nullopt);
    void apply_theme_styling(const ValueMap& theme);

    QWidget* get_component(const QString& name) const;
    QLayout* get_layout(const QString& name) const;
    template <typename T>
    T* component(const QString& name) const {
        return qobject_cast<T*>(get_component(name));
    }
    void cleanup();

    // "translation" -> "Translation", "my_agent" -> "My_Agent".
    static QString title_case(const QString& key);
    // The globe for translation ... a note for any other key.
    static QIcon agent_icon(const QString& key);

signals:
    void component_created(const QString& name, QWidget* widget);
    void layout_updated(const QString& name);
    void theme_applied(const QString& name);

private:
    template <typename W>
    W* _register(const QString& name, W* widget);

    Logger& logger_;
    QPointer<QWidget> parent_widget_;
    const ConfigManager* config_;
    std::map<QString, QPointer<QWidget>> components_;
    std::map<QString, QPointer<QLayout>> layouts_;
    QPointer<QVBoxLayout> main_layout_;
};

}  // namespace ui
}  // namespace dorvella

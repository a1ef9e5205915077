#pragma once

// Global shortcuts through the desktop's portal (org.freedesktop.portal.GlobalShortcuts on the
// session bus: KDE Plasma 5.27 and later, GNOME 48 and later), for Wayland sessions, where no
// program may grab keys for itself. The program asks for a session, binds its shortcuts with
// the triggers it would like (the desktop decides, and may ask the user), and hears each press
// as Activated. Every call is asynchronous: the main thread never waits for the bus. Where
// there is no such portal (another desktop, Windows), start() reports it unavailable.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace dorvella {

class Logger;

class PortalGlobalShortcuts : public QObject {
    Q_OBJECT

public:
    struct Shortcut {
        QString id;                 // "show_floating_window"
        QString description;        // shown by the desktop's shortcut settings
        QString preferred_trigger;  // "CTRL+ALT+o" (the form the portal takes)
    };
    struct Bound {
        QString id;
        QString trigger;  // the desktop's description of the key, e.g. "Ctrl+Alt+O"; may be empty
    };

    explicit PortalGlobalShortcuts(QObject* parent = nullptr);
    ~PortalGlobalShortcuts() override;

    // Creates the portal session and binds `shortcuts`; the outcome arrives as bound() or
    // unavailable().
    void start(std::vector<Shortcut> shortcuts);

    // The hotkey text of the settings ("ctrl+alt+o", "win+shift+f5") in the shortcuts
    // portal's trigger form ("CTRL+ALT+o", "LOGO+SHIFT+F5").
    static QString preferred_trigger_of(const QString& hotkey);

signals:
    void bound(const QList<dorvella::PortalGlobalShortcuts::Bound>& shortcuts);
    void unavailable(const QString& reason);
    void activated(const QString& id);

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace dorvella

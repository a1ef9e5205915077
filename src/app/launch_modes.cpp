#include "app/launch_modes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>

#include "app/command_line_actions.h"
#include "ui/app_resources.h"
#include "utils/logging.h"

namespace dorvella {

namespace {

Logger& main_logger() {
    return setup_logger("main", LogCategory::SYSTEM);
}

bool set(const char* name) {
    const QByteArray value = qgetenv(name);
    return !value.isEmpty();
}

enum class WindowSystem { AsGiven, XWayland, NativeWayland };

// In a Wayland session with XWayland, the program's windows run through XWayland, where they
// can be placed beside the cursor and XTest types into them, unless the settings ask for
// native Wayland windows; a platform the user chose (QT_QPA_PLATFORM) is kept.
WindowSystem choose_window_system(const StartOptions& options) {
    if (!set("WAYLAND_DISPLAY") || !set("DISPLAY") || set("QT_QPA_PLATFORM")) {
        return WindowSystem::AsGiven;
    }
    if (options.wayland_native && options.wayland_native()) {
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
        return WindowSystem::NativeWayland;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    return WindowSystem::XWayland;
}

}  // namespace

int start_application(int& argc, char** argv, const StartOptions& options) {
    Logger& logger = main_logger();
    try {
        const WindowSystem window_system = choose_window_system(options);
        QApplication app(argc, argv);
        // The program lives in the tray: closing its last window must not end it.
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setWindowIcon(ui::app_icon());
        // No display name of its own: Qt would append it to every window title ("Dorvella -
        // Settings — Dorvella"); the titles name the program themselves.
        QApplication::setApplicationName("Dorvella Tool");
        QApplication::setApplicationVersion("1.0.0");
        QApplication::setOrganizationName("Dorvella");
        log_info(logger, "Qt Application created successfully", LogCategory::SYSTEM);
        if (window_system == WindowSystem::XWayland) {
            log_info(logger, "Wayland session: the windows run through XWayland",
                     LogCategory::SYSTEM);
        } else if (window_system == WindowSystem::NativeWayland) {
            log_info(logger,
                     "Wayland session: native Wayland windows (ui.wayland_native), on the " +
                         QGuiApplication::platformName().toStdString() + " platform",
                     LogCategory::SYSTEM);
        }

        bool tray_available = options.system_tray_available
                                  ? options.system_tray_available()
                                  : QSystemTrayIcon::isSystemTrayAvailable();
        if (!tray_available) {
            // GNOME without an extension has none: the program runs without its icon, and the
            // controller says how to reach it.
            log_warning(logger,
                        "System tray is not available on this system; running without a tray icon",
                        LogCategory::SYSTEM);
        }
        if (!options.make_controller) {
            log_error(logger, "Application controller is not available", LogCategory::SYSTEM);
            return ERROR_EXIT_CODE;
        }

        log_info(logger, "Creating DorvellaApp instance", LogCategory::SYSTEM);
        std::unique_ptr<IApplicationController> controller = options.make_controller();
        controller->set_tray_available(tray_available);
        log_info(logger, "Running DorvellaApp initialization", LogCategory::SYSTEM);
        int result = controller->run();
        if (result != SUCCESS_EXIT_CODE) {
            log_error(logger,
                      "Application initialization failed with code: " + std::to_string(result),
                      LogCategory::SYSTEM);
            return result;
        }
        log_info(logger, "Application initialized successfully, starting Qt event loop",
                 LogCategory::SYSTEM);
        QObject::connect(&app, &QCoreApplication::aboutToQuit,
                         [&controller] { controller->shutdown(); });
        if (options.first_action) {
            QTimer::singleShot(0, &app, [&controller, action = *options.first_action] {
                controller->perform(action);
            });
        }
        return QApplication::exec();
    } catch (const std::exception& e) {
        log_error(logger, std::string("Critical error starting application: ") + e.what(),
                  LogCategory::SYSTEM, {}, ExcInfo(e));
        return ERROR_EXIT_CODE;
    }
}

int app_main(int& argc, char** argv, const LaunchOptions& options) {
    // The arguments are copied and the originals wiped before anything else: a callback URL
    // carries the key, and the process's arguments are readable by every local user.
    std::vector<std::string> args(argv, argv + argc);
    hide_callback_arguments(argc, argv);
    // The log manager comes first, before anything else can log.
    DorvellaLogger::instance();

    if (args.size() > 1 && args[1] == URL_CALLBACK_FLAG) {
        return handle_url_callback(args, options.make_manager);
    }
    const std::optional<CommandLineAction> command = parse_command_line_action(args);
    if (command && !command->action) {
        return refuse_command_line(command->error);
    }

    try {
        // Held until start_application() returns: the instance lock lives as long as the
        // application.
        auto single_instance = make_manager_with(options.make_manager);
        // An action that never starts the program only probes (keeps and logs nothing), as the
        // launcher does.
        if (command && !action_starts_instance(command->action->kind) &&
            single_instance->probe_instance() == InstanceCheck::First) {
            return refuse_without_instance(*command->action);
        }
        const InstanceCheck check = single_instance->check_instance();
        if (check == InstanceCheck::First) {
            if (!command) {
                return start_application(argc, argv, options.start);
            }
            if (!action_starts_instance(command->action->kind)) {
                // The running instance ended between the probe and the check.
                return refuse_without_instance(*command->action);
            }
            StartOptions start = options.start;
            start.first_action = command->action;
            return start_application(argc, argv, start);
        }
        return continue_second_launch(*single_instance, check, args);
    } catch (const std::exception& e) {
        log_error(main_logger(), std::string("Critical error starting application: ") + e.what(),
                  LogCategory::SYSTEM, {}, ExcInfo(e));
        return ERROR_EXIT_CODE;
    }
}

}  // namespace dorvella

#pragma once

// What the launch code needs of the application controller, which builds and owns every
// long-lived component of the running application.

#include <functional>
#include <memory>

#include "platform_integration/instance_action.h"

namespace dorvella {

class IApplicationController {
public:
    virtual ~IApplicationController() = default;

    // Initialises the application: 0 when it is ready and running (the Qt event loop comes
    // next), 1 when the start must stop.
    virtual int run() = 0;

    // Tears the application down; called once, when the Qt application is about to quit.
    virtual void shutdown() = 0;

    // Whether the desktop shows a tray icon; told before run(). Without one the controller
    // says once, in a desktop notification, how to reach the program.
    virtual void set_tray_available(bool available) = 0;

    // Carries out an action given on the command line, on the main thread while the event
    // loop runs.
    virtual void perform(const InstanceAction& action) = 0;
};

// Creates the controller once the Qt application exists. May throw.
using ControllerFactory = std::function<std::unique_ptr<IApplicationController>()>;

}  // namespace dorvella

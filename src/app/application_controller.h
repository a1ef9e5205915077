#pragma once

// What the launch code needs of the application controller, which builds and owns every
// long-lived component of the running application.

#include <functional>
#include <memory>

namespace dorvella {

class IApplicationController {
public:
    virtual ~IApplicationController() = default;

    // Initialises the application: 0 when it is ready and running (the Qt event loop comes
    // next), 1 when the start must stop.
    virtual int run() = 0;

    // Tears the application down; called once, when the Qt application is about to quit.
    virtual void shutdown() = 0;
};

// Creates the controller once the Qt application exists. May throw.
using ControllerFactory = std::function<std::unique_ptr<IApplicationController>()>;

}  // namespace dorvella

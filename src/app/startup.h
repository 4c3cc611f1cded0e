#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace tavisk {

// A component the application cannot run without could not be loaded.
class ComponentLoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The GUI toolkit itself could not be started (not installed, or no display to draw on).
class ToolkitLoadError : public ComponentLoadError {
  public:
    using ComponentLoadError::ComponentLoadError;
};

// The text of the start-up error box for a failure caught while starting.
std::string startup_failure_message(const std::exception_ptr& error);

}  // namespace tavisk

/*
 * Turns the exception that stopped the start-up into the text of an error box, rethrowing it so
 * that the handlers can sort it by type.
 */
#include "app/startup.h"

namespace tavisk {

std::string startup_failure_message(const std::exception_ptr& error) {
    try {
        // The handlers go from the most derived type to the least: a ToolkitLoadError is also a
        // ComponentLoadError, so swapping them would lose the toolkit advice.
        std::rethrow_exception(error);
    } catch (const ToolkitLoadError& e) {
        return std::string("Failed to start application: ") + e.what() +
               "\n\nThe GUI toolkit (wxWidgets 3.2 with GTK 3) is required but is not installed "
               "or cannot reach a display. Install it with your system's package manager (on "
               "Debian and Ubuntu: sudo apt-get install libwxgtk3.2-1) and start the application "
               "from a graphical session.";
    } catch (const ComponentLoadError& e) {
        return std::string("Failed to start application: ") + e.what() +
               "\n\nPlease ensure all dependencies are installed.";
    } catch (const std::exception& e) {
        return std::string("Unexpected error: ") + e.what();
    } catch (...) {
        return "Unexpected error: unknown error";
    }
}

}  // namespace tavisk

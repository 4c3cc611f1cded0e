#include "app/gui/update_ui.h"

#include "app/gui/main_window.h"
#include "app/utils/logger.h"

namespace tavisk {

void Updater::check(bool manual) {
    if (!manual) {
        logger()->info("Automatic update check skipped: updates are not available in this build");
        return;
    }
    window_->_set_status("Checking for updates is not available in this version.");
}

}  // namespace tavisk

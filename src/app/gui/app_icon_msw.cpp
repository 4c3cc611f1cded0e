#include "app/gui/app_icon.h"

namespace tavisk {

// The program's own icon resource (tavisk.rc), which holds every size: Explorer and the taskbar
// show the same one.
wxIconBundle app_icons() {
    return wxIconBundle(L"TAVISK_ICON", nullptr);
}

}  // namespace tavisk

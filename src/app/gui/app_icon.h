#pragma once

#include <wx/iconbndl.h>

namespace tavisk {

// The application icon at every size it is drawn in, for the windows' title bars and the
// desktop's window switcher.
wxIconBundle app_icons();

}  // namespace tavisk

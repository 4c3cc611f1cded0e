#include <wx/app.h>

#include "app/config/settings.h"
#include "app/gui/main_window.h"
#include "app/utils/logger.h"

namespace {

class TaviskApp : public wxApp {
  public:
    bool OnInit() override {
        // The log and the settings folders come first, before any window exists.
        tavisk::logger();
        tavisk::default_settings(tavisk::get_portable_dir());
        auto* window = new tavisk::MainWindow();
        window->Show();
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP(TaviskApp);

#include <cstdio>
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>

#include "app/gui/accessibility.h"

namespace {

// No main window: each test makes the windows it needs and destroys them.
class TestApp : public wxApp {
  public:
    bool OnInit() override {
        tavisk::a11y::prepare_toolkit();
        return true;
    }
};

// A failed wx assertion would open a modal dialog that nobody closes on Xvfb; it fails the
// running test instead.
void fail_on_assert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wx assertion failed in " << func.utf8_string() << ": " << cond.utf8_string() << " "
        << msg.utf8_string();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxSetAssertHandler(fail_on_assert);
    wxApp::SetInstance(new TestApp());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "wxWidgets could not start (is there a display?)\n");
        return 1;
    }
    wxInitAllImageHandlers();
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return 1;
    }
    int result = 0;
    {
        // The program's windows live inside its main loop. Without an active loop a progress
        // dialog makes a loop of its own and deletes it when it is destroyed, which happens
        // inside the very Yield that runs on that loop: memory used after it was freed.
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        result = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}

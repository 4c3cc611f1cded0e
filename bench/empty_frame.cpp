// The yardstick for the main window's memory: a bare frame with a status bar, built with the
// same flags and linked against the same wx and GTK libraries, and nothing of ours.
//
// Usage: bench_empty_frame [seconds=0]
// With seconds > 0 the frame closes itself after that long; otherwise it runs until closed.

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/timer.h>

namespace {

class EmptyFrameApp : public wxApp {
  public:
    bool OnInit() override {
        auto* frame =
            new wxFrame(nullptr, wxID_ANY, "Empty Frame", wxDefaultPosition, wxSize(960, 780));
        frame->CreateStatusBar(1);
        frame->SetStatusText("Ready");
        frame->Show();
        const int seconds = argc > 1 ? wxAtoi(argv[1]) : 0;
        if (seconds > 0) {
            close_timer_.Bind(wxEVT_TIMER, [frame](wxTimerEvent&) { frame->Close(true); });
            close_timer_.StartOnce(seconds * 1000);
        }
        return true;
    }

  private:
    wxTimer close_timer_;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(EmptyFrameApp);

int main(int argc, char** argv) {
    return wxEntry(argc, argv);
}

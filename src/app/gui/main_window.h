#pragma once

#include <wx/frame.h>

namespace tavisk {

// The application's only frame.
class MainWindow : public wxFrame {
  public:
    MainWindow();

  private:
    void _on_exit(wxCommandEvent& event);
};

}  // namespace tavisk

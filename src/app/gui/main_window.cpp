#include "app/gui/main_window.h"

#include <wx/menu.h>
#include <wx/statusbr.h>

#include "app/app_info.h"
#include "app/constants.h"

namespace tavisk {

MainWindow::MainWindow()
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(app_title()), wxDefaultPosition,
              wxSize(960, 780)) {
    Centre();

    auto* file_menu = new wxMenu();
    file_menu->Append(wxID_EXIT, "Exit\tAlt+F4", "Exit the application");
    auto* menu_bar = new wxMenuBar();
    menu_bar->Append(file_menu, "&File");
    SetMenuBar(menu_bar);
    Bind(wxEVT_MENU, &MainWindow::_on_exit, this, wxID_EXIT);

    CreateStatusBar(1);
    SetStatusText(wxString::FromUTF8(std::string(STATUS_READY)));
}

void MainWindow::_on_exit(wxCommandEvent& /*event*/) {
    Close();
}

}  // namespace tavisk

#include "app/gui/report_list.h"

namespace tavisk {

void ReportList::bind_key_down(std::function<void(wxKeyEvent&)> handler) {
    focus_window()->Bind(wxEVT_KEY_DOWN, [handler](wxKeyEvent& event) { handler(event); });
}

}  // namespace tavisk

/*
 * Passes the native list view's row events on as row positions. The event's index already is the
 * position in ReportList, so it goes to the handler without conversion.
 */
#include <utility>

#include "app/gui/report_list.h"
#include "app/gui/report_list_events.h"

namespace tavisk {

void bind_row_activated(ReportList* list, std::function<void(long row)> handler) {
    list->Bind(wxEVT_LIST_ITEM_ACTIVATED,
               [handler = std::move(handler)](wxListEvent& event) { handler(event.GetIndex()); });
}

void bind_row_selected(ReportList* list, std::function<void(long row)> handler) {
    list->Bind(wxEVT_LIST_ITEM_SELECTED,
               [handler = std::move(handler)](wxListEvent& event) { handler(event.GetIndex()); });
}

}  // namespace tavisk

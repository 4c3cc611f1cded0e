/*
 * Passes the tree view's row events on as row positions. Both public functions share
 * bind_row_event, which converts the event's item with row_of.
 */
#include <utility>

#include "app/gui/report_list.h"
#include "app/gui/report_list_events.h"

namespace tavisk {

namespace {

void bind_row_event(ReportList* list, const wxEventTypeTag<wxDataViewEvent>& type,
                    std::function<void(long row)> handler) {
    // The bare list pointer is enough, because the handler is bound to the list itself and goes
    // with it.
    list->Bind(type, [list, handler = std::move(handler)](wxDataViewEvent& event) {
        // An invalid item, as when the selection was cleared, is no row.
        handler(list->row_of(event.GetItem()));
    });
}

}  // namespace

void bind_row_activated(ReportList* list, std::function<void(long row)> handler) {
    bind_row_event(list, wxEVT_DATAVIEW_ITEM_ACTIVATED, std::move(handler));
}

void bind_row_selected(ReportList* list, std::function<void(long row)> handler) {
    bind_row_event(list, wxEVT_DATAVIEW_SELECTION_CHANGED, std::move(handler));
}

}  // namespace tavisk

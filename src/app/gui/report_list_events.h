#pragma once

#include <functional>

namespace tavisk {

class ReportList;

// Row events of a ReportList, whichever native control is behind it. The handler gets the
// position of the row the event names, or -1 when it names none.

// Enter on a row or a double click on it.
void bind_row_activated(ReportList* list, std::function<void(long row)> handler);
// The selection moved to another row, by mouse or keyboard.
void bind_row_selected(ReportList* list, std::function<void(long row)> handler);

}  // namespace tavisk

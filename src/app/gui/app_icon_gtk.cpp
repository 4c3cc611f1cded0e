/*
 * Decodes the PNG renders built into the program into one icon bundle, keeping their table's
 * order.
 */
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include "app/gui/app_icon.h"
#include "app/gui/app_icon_data.h"

namespace tavisk {

wxIconBundle app_icons() {
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) {
        wxImage::AddHandler(new wxPNGHandler);
    }
    wxIconBundle icons;
    for (std::size_t i = 0; i < APP_ICON_PNG_COUNT; ++i) {
        wxMemoryInputStream stream(APP_ICON_PNGS[i].data, APP_ICON_PNGS[i].size);
        const wxImage image(stream, wxBITMAP_TYPE_PNG);
        // A render that fails to decode is skipped, so the bundle can come back with fewer icons,
        // or none.
        if (image.IsOk()) {
            wxIcon icon;
            icon.CopyFromBitmap(wxBitmap(image));
            icons.AddIcon(icon);
        }
    }
    return icons;
}

}  // namespace tavisk

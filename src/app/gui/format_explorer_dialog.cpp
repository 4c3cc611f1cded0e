/*
 * Shows the formats of one media item in a video list and an audio list, with a read-only text
 * below them for the details of the chosen row. The constructor splits the formats into formats_
 * and fills the lists from it, giving each row its index in the matching vector as row data.
 * Selecting or activating a row leads to _show_details, which reads that index back and writes the
 * description. The vectors therefore have to keep their order for as long as the lists show them.
 */
#include "app/gui/format_explorer_dialog.h"

#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/core/translation.h"
#include "app/gui/accessibility.h"
#include "app/gui/dialog_support.h"
#include "app/gui/report_list.h"
#include "app/gui/report_list_events.h"

namespace tavisk {

namespace {

constexpr int DETAILS_MIN_HEIGHT = 80;
constexpr int LIST_MIN_HEIGHT = 120;

struct Column {
    const char* heading;
    int width;
};
// Translated where the lists are made.
constexpr Column VIDEO_COLUMNS[] = {{N_("ID"), 60},           {N_("Extension"), 80},
                                    {N_("Resolution"), 100},  {N_("Video Codec"), 120},
                                    {N_("Audio Codec"), 120}, {N_("FPS"), 60},
                                    {N_("Size"), 100}};
constexpr Column AUDIO_COLUMNS[] = {{N_("ID"), 60},
                                    {N_("Extension"), 80},
                                    {N_("Audio Codec"), 120},
                                    {N_("Bitrate"), 100},
                                    {N_("Size"), 100}};

// N is deduced from the array, so the seven video columns and the five audio columns share this
// code. Cells are matched to columns by position: a column added or moved in a table needs the
// same change in the function that makes the row's cells.
template <std::size_t N>
void add_columns(ReportList* list, const Column (&columns)[N]) {
    for (const Column& column : columns) {
        list->add_column(u(tr(column.heading)), column.width);
    }
}

// The third format, formats[2], gets 2 as its row data. Looking a format up by that number instead
// of by the row's position keeps the two independent.
template <typename CellsFn>
void fill(ReportList* list, const std::vector<FormatInfo>& formats, CellsFn cells_of) {
    for (std::size_t index = 0; index < formats.size(); ++index) {
        std::vector<wxString> cells;
        for (const std::string& text : cells_of(formats[index])) {
            cells.push_back(wxString::FromUTF8(text));
        }
        list->append_row(cells, static_cast<long>(index));
    }
}

}  // namespace

FormatExplorerDialog::FormatExplorerDialog(wxWindow* parent, const MediaInfo& info)
    : wxDialog(parent, wxID_ANY,
               u(tr_format("Format Explorer - {title}", fmt::arg("title", info.title))),
               wxDefaultPosition, wxSize(800, 560), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      formats_(split_formats(info.formats)) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    root->Add(
        make_heading(this,
                     u(tr_format("Available Formats: {title}", fmt::arg("title", info.title))), 11),
        0, wxALL, DIALOG_MARGIN);

    // The notebook has to exist before the _add_page calls, which make their panels its children.
    pages_ = new wxNotebook(this, wxID_ANY);
    // TRANSLATORS: the name of the tab of video formats.
    video_list_ = _add_page(u(tr("Video")), u(tr("Video Formats")));
    // TRANSLATORS: the name of the tab of audio formats.
    audio_list_ = _add_page(u(tr("Audio")), u(tr("Audio Formats")));
    add_columns(video_list_, VIDEO_COLUMNS);
    add_columns(audio_list_, AUDIO_COLUMNS);
    fill(video_list_, formats_.video, video_row_cells);
    fill(audio_list_, formats_.audio, audio_row_cells);
    // Only the notebook has a proportion of 1, so it takes the extra height when the dialog is
    // enlarged; the heading, hint, details and button row keep theirs.
    root->Add(pages_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_GAP);

    auto* hint = new wxStaticText(
        this, wxID_ANY,
        u(tr("Double-click a format to view details. Select a format to use for download.")));
    root->Add(hint, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_MARGIN);

    details_ =
        make_text_view(this, u(tr("Select a format to see details.")), u(tr("Format Details")));
    // The -1 sets no minimum width, leaving that to the sizer.
    details_->SetMinSize(wxSize(-1, DETAILS_MIN_HEIGHT));
    root->Add(details_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_GAP);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    const wxString close_text = u(trc("Format explorer dialog", "Close"));
    // With the wxID_CANCEL id the toolkit closes the dialog on this button and on Escape, so no
    // handler is bound here.
    auto* close_button = new wxButton(this, wxID_CANCEL, close_text);
    a11y::set_accessible(close_button, close_text);

    buttons->AddStretchSpacer();
    buttons->Add(close_button);
    root->Add(buttons, 0, wxEXPAND | wxALL, DIALOG_GAP);

    SetSizer(root);
    CentreOnParent();

    // Bound last, when the lists are filled and details_ exists, so _show_details cannot run on a
    // half-built dialog. Each handler holds its own copy of kind, since it runs long after the
    // loop's variable has gone.
    for (const auto& [list, kind] :
         {std::pair{video_list_, FormatListKind::video}, {audio_list_, FormatListKind::audio}}) {
        auto show = [this, kind = kind](long row) { _show_details(kind, row); };
        bind_row_selected(list, show);
        bind_row_activated(list, show);
    }
}

// Returns the list without columns or rows; the constructor adds both. The title goes on the tab,
// while the accessible name belongs to the list inside it.
ReportList* FormatExplorerDialog::_add_page(const wxString& title,
                                            const wxString& accessible_name) {
    auto* page = new wxPanel(pages_);
    // A page starts out tiny, before the notebook lays it out; a list squeezed below the height
    // of its own scroll bars makes GTK complain.
    auto* list = new ReportList(page, wxID_ANY, wxDefaultPosition, wxSize(-1, LIST_MIN_HEIGHT));
    a11y::set_accessible(list, accessible_name);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list, 1, wxEXPAND | wxALL, DIALOG_GAP);
    page->SetSizer(sizer);
    pages_->AddPage(page, title);
    return list;
}

void FormatExplorerDialog::_show_details(FormatListKind kind, long row) {
    // The list and the vector are chosen by the same kind and must stay paired: an index stored in
    // a video row means nothing in the audio vector.
    ReportList* list = kind == FormatListKind::video ? video_list_ : audio_list_;
    const std::vector<FormatInfo>& formats =
        kind == FormatListKind::video ? formats_.video : formats_.audio;
    // With three rows, 0 to 2 pass; -1 or 3 leaves the details as they were.
    if (row < 0 || row >= list->row_count()) {
        return;
    }
    const long index = list->row_data(row);
    // The row data is checked as well before it is used as a subscript, because operator[] does no
    // check of its own.
    if (index < 0 || index >= static_cast<long>(formats.size())) {
        return;
    }
    // ChangeValue replaces the text without sending a text-changed event, which SetValue would.
    details_->ChangeValue(wxString::FromUTF8(format_details(formats[index], kind)));
    details_->SetInsertionPoint(0);
}

}  // namespace tavisk

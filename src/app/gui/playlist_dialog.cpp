/*
 * Lets the user pick playlist entries, and keeps the rows up to date as fuller details arrive. The
 * constructor copies the entries and makes one row per entry in the same order, so a row number
 * also indexes entries_ and detailed_, while an entry's own index is that number plus one.
 * update_entry replaces an entry and its row text, and details_ended counts the flags update_entry
 * has set. The ticks live in the list control alone: get_selected_items reads them there, and
 * _update_count recounts them after a click or a bulk change.
 */
#include "app/gui/playlist_dialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app/core/playlist.h"
#include "app/core/queue_view.h"
#include "app/core/translation.h"
#include "app/gui/accessibility.h"
#include "app/gui/dialog_support.h"

namespace tavisk {

namespace {

// Where the offered range ends at first, lowered to the size of a shorter playlist: 50 entries
// open on 1 to 10, 4 entries on 1 to 4.
constexpr int DEFAULT_RANGE_END = 10;

}  // namespace

// The entries are copied out of info, so the dialog does not need info after construction.
// detailed_ starts with one false per entry and keeps that length.
PlaylistDialog::PlaylistDialog(wxWindow* parent, const MediaInfo& info, Settings* settings,
                               bool details_coming)
    : wxDialog(parent, wxID_ANY,
               wxString::FromUTF8(
                   tr_format("Playlist - {title}", fmt::arg("title", info.playlist_title))),
               wxDefaultPosition, wxSize(720, 520), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      entries_(info.playlist_entries),
      detailed_(info.playlist_entries.size(), false),
      settings_(settings) {
    const int count = static_cast<int>(entries_.size());
    auto* root = new wxBoxSizer(wxVERTICAL);

    // Windows are created in tab order; each label just before the control it names.
    auto* heading_row = new wxBoxSizer(wxHORIZONTAL);
    // A title such as "Rock & Roll" must not lose its "&" to a keyboard mnemonic.
    auto* heading =
        new wxStaticText(this, wxID_ANY,
                         wxControl::EscapeMnemonics(wxString::FromUTF8(tr_format(
                             "Playlist: {title}", fmt::arg("title", info.playlist_title)))));
    wxFont heading_font = heading->GetFont();
    heading_font.SetPointSize(11);
    heading_font.SetWeight(wxFONTWEIGHT_BOLD);
    heading->SetFont(heading_font);
    // TRANSLATORS: the English says "items" for one item too; use your language's forms.
    auto* item_count =
        new wxStaticText(this, wxID_ANY,
                         wxString::FromUTF8(trn_format("({count} items)", "({count} items)",
                                                       static_cast<std::uint64_t>(count),
                                                       fmt::arg("count", count))));
    heading_row->Add(heading, 0, wxALIGN_CENTER_VERTICAL);
    heading_row->Add(item_count, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, DIALOG_MARGIN);
    root->Add(heading_row, 0, wxALL, DIALOG_MARGIN);
    // The line is made even when no details are coming, with empty text, so details_ended can set
    // its label without a null check.
    details_text_ = new wxStaticText(
        this, wxID_ANY,
        details_coming ? wxString::FromUTF8(playlist_details_sentence(std::nullopt, 0, count))
                       : wxString());
    root->Add(details_text_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_MARGIN);

    auto* select_row = new wxBoxSizer(wxHORIZONTAL);
    auto* select_all =
        make_button(this, wxID_ANY, wxString::FromUTF8(trc("Playlist dialog", "Select All")));
    auto* deselect_all =
        make_button(this, wxID_ANY, wxString::FromUTF8(trc("Playlist dialog", "Deselect All")));
    select_row->Add(select_all);
    select_row->Add(deselect_all, 0, wxLEFT, DIALOG_GAP);
    root->Add(select_row, 0, wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_MARGIN);

    wxArrayString lines;
    lines.reserve(entries_.size());
    // Rows are added in the order of entries_; the other methods use a row number as an index into
    // it, so sorting or leaving out rows here would pair ticks with the wrong entries.
    for (const PlaylistEntry& entry : entries_) {
        lines.push_back(wxString::FromUTF8(playlist_line_text(entry)));
    }
    items_ = new wxCheckListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, lines);
    a11y::set_accessible(items_, wxString::FromUTF8(tr("Playlist Items")));
    // The list has proportion 1, so it takes the spare height when the dialog is resized.
    root->Add(items_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_MARGIN);

    auto* range_sizer =
        new wxStaticBoxSizer(wxHORIZONTAL, this, wxString::FromUTF8(tr("Or select a range:")));
    wxStaticBox* range_box = range_sizer->GetStaticBox();
    // An empty playlist has count 0; raising last to 1 keeps the spin controls on a proper range
    // of 1 to 1 instead of 1 to 0.
    const int last = std::max(count, 1);
    // TRANSLATORS: the first entry of the range to tick.
    auto* start_label = new wxStaticText(range_box, wxID_ANY, wxString::FromUTF8(tr("Start:")));
    range_start_ = new wxSpinCtrl(range_box, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                  wxDefaultSize, wxSP_ARROW_KEYS, 1, last, 1);
    a11y::set_accessible(range_start_, wxString::FromUTF8(tr("Range Start")), start_label);
    // TRANSLATORS: the last entry of the range to tick.
    auto* end_label = new wxStaticText(range_box, wxID_ANY, wxString::FromUTF8(tr("End:")));
    range_end_ =
        new wxSpinCtrl(range_box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                       wxSP_ARROW_KEYS, 1, last, std::min(DEFAULT_RANGE_END, last));
    a11y::set_accessible(range_end_, wxString::FromUTF8(tr("Range End")), end_label);
    auto* select_range = make_button(range_box, wxID_ANY,
                                     wxString::FromUTF8(trc("Playlist dialog", "Select Range")));
    range_sizer->Add(start_label, 0, wxALIGN_CENTER_VERTICAL);
    range_sizer->Add(range_start_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, DIALOG_GAP);
    range_sizer->Add(end_label, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, DIALOG_MARGIN);
    range_sizer->Add(range_end_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, DIALOG_GAP);
    range_sizer->Add(select_range, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, DIALOG_MARGIN);
    root->Add(range_sizer, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_MARGIN);

    auto* bottom_row = new wxBoxSizer(wxHORIZONTAL);
    count_text_ = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(tr("0 items selected")));
    // Neither this button nor Download gets a handler: wxDialog itself ends the dialog for
    // wxID_CANCEL and wxID_OK.
    auto* cancel =
        make_button(this, wxID_CANCEL, wxString::FromUTF8(trc("Playlist dialog", "Cancel")));
    auto* download =
        make_button(this, wxID_OK, wxString::FromUTF8(trc("Playlist dialog", "Download Selected")));
    bottom_row->Add(count_text_, 0, wxALIGN_CENTER_VERTICAL);
    bottom_row->AddStretchSpacer();
    bottom_row->Add(cancel);
    bottom_row->Add(download, 0, wxLEFT, DIALOG_GAP);
    root->Add(bottom_row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, DIALOG_MARGIN);

    SetSizer(root);
    CentreOnParent();

    // This event comes from the user's clicks; Check called from code does not send it.
    items_->Bind(wxEVT_CHECKLISTBOX, [this](wxCommandEvent&) { _update_count(); });
    select_all->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { _tick_all(true); });
    deselect_all->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { _tick_all(false); });
    select_range->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { _select_range(); });
}

// The row is found by the entry's 1-based index, not by its title or address: index 3 updates row
// 2. Index 0 or one past the end is ignored.
void PlaylistDialog::update_entry(const PlaylistEntry& entry) {
    const auto position = static_cast<std::size_t>(entry.index);
    if (position < 1 || position > entries_.size() || position > items_->GetCount()) {
        return;
    }
    const std::size_t line = position - 1;
    // The entry and its flag are stored before the texts are compared, so details that leave the
    // visible text unchanged still reach get_selected_items and still count as reported.
    entries_[line] = entry;
    detailed_[line] = true;
    const wxString text = wxString::FromUTF8(playlist_line_text(entry));
    const auto row = static_cast<unsigned>(line);
    if (items_->GetString(row) == text) {
        return;
    }
    // Some platforms put a row back anew to change its text; what the user set on it stays.
    const bool ticked = items_->IsChecked(row);
    const bool selected = items_->IsSelected(static_cast<int>(row));
    items_->SetString(row, text);
    // The tick and the selection are put back only if SetString changed them, so a platform that
    // keeps them gets no needless calls.
    if (items_->IsChecked(row) != ticked) {
        items_->Check(row, ticked);
    }
    if (items_->IsSelected(static_cast<int>(row)) != selected) {
        items_->SetSelection(static_cast<int>(row), selected);
    }
}

// Counts entries with details, not calls to update_entry: an entry updated twice counts once.
std::string PlaylistDialog::details_ended(YtdlpEngine::DetailsEnd end) {
    const int reported = static_cast<int>(std::count(detailed_.begin(), detailed_.end(), true));
    const std::string sentence =
        playlist_details_sentence(end, reported, static_cast<int>(entries_.size()));
    // With an empty sentence the label keeps the text it had, and the caller still gets the empty
    // string back.
    if (!sentence.empty()) {
        details_text_->SetLabel(wxString::FromUTF8(sentence));
        Layout();
    }
    return sentence;
}

std::vector<PlaylistEntry> PlaylistDialog::get_selected_items() const {
    std::vector<PlaylistEntry> selected;
    for (unsigned line = 0; line < items_->GetCount(); ++line) {
        if (items_->IsChecked(line)) {
            // The copy holds the details update_entry stored, or the entry as first listed if none
            // have come.
            selected.push_back(entries_[line]);
        }
    }
    return selected;
}

// Check sends no event, so the count is refreshed by hand once after the loop.
void PlaylistDialog::_tick_all(bool ticked) {
    for (unsigned line = 0; line < items_->GetCount(); ++line) {
        items_->Check(line, ticked);
    }
    _update_count();
}

// The range replaces the ticks instead of adding to them: 2 to 4 ticks rows 1, 2 and 3 and clears
// the others. With a start above the end no position fits, so every row is cleared.
void PlaylistDialog::_select_range() {
    const int start = range_start_->GetValue();
    const int end = range_end_->GetValue();
    for (unsigned line = 0; line < items_->GetCount(); ++line) {
        const int position = static_cast<int>(line) + 1;
        items_->Check(line, start <= position && position <= end);
    }
    _update_count();
}

// Counts afresh from the control instead of keeping a running total, so one click and a bulk
// change take the same path and cannot drift apart.
void PlaylistDialog::_update_count() {
    unsigned ticked = 0;
    for (unsigned line = 0; line < items_->GetCount(); ++line) {
        ticked += items_->IsChecked(line) ? 1 : 0;
    }
    // TRANSLATORS: the English "item(s)" stands for both forms; use your language's forms.
    count_text_->SetLabel(
        wxString::FromUTF8(trn_format("{count} item(s) selected", "{count} item(s) selected",
                                      ticked, fmt::arg("count", ticked))));

    // A longer text needs the row laid out again, or it is cut off.
    Layout();
}

}  // namespace tavisk

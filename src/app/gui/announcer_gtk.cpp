#include <array>

#include <gtk/gtk.h>
#include <wx/stattext.h>

#include "app/gui/announcer.h"

namespace tavisk {

namespace {

// Empty one-pixel labels whose accessibles have the notification role. Orca speaks a
// notification's name when the object reports that it has begun to show; the report is sent
// directly, since hiding and showing a widget makes the toolkit report it several times. Orca
// keeps only the newest of several such reports from one object, so sentences that follow each
// other closely (a completion, then the end of the batch) take turns among a few labels.
class NotificationAnnouncer : public Announcer {
  public:
    explicit NotificationAnnouncer(wxWindow* parent) {
        for (auto& label : labels_) {
            label = new wxStaticText(parent, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(1, 1));
            atk_object_set_role(gtk_widget_get_accessible(label->GetHandle()),
                                ATK_ROLE_NOTIFICATION);
        }
    }

    void announce(const wxString& sentence) override {
        AtkObject* accessible = gtk_widget_get_accessible(labels_[next_]->GetHandle());
        next_ = (next_ + 1) % labels_.size();
        atk_object_set_name(accessible, sentence.utf8_str());
        atk_object_notify_state_change(accessible, ATK_STATE_SHOWING, TRUE);
    }

  private:
    std::array<wxStaticText*, 4> labels_{};  // owned by their parent
    std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<Announcer> make_announcer(wxWindow* parent) {
    return std::make_unique<NotificationAnnouncer>(parent);
}

}  // namespace tavisk

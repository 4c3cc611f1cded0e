#include <chrono>
#include <vector>

#include <gtk/gtk.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "app/core/announcements.h"
#include "app/gui/announcer.h"

namespace tavisk {

namespace {

// Empty one-pixel labels whose accessibles have the notification role. Orca speaks a
// notification's name when the object reports that it has begun to show; the report is sent
// directly, since hiding and showing a widget makes the toolkit report it several times. Orca
// reads the name only when it comes to the report, so sentences that follow each other closely
// (a second start's addresses, then each of them queued) take turns among several labels, and
// a label is not renamed until Orca has had time to read it.
constexpr std::size_t LABELS = 8;
constexpr double HOLD_SECONDS = 1.5;
constexpr std::size_t MOST_WAITING = 32;

double steady_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class NotificationAnnouncer : public Announcer {
  public:
    explicit NotificationAnnouncer(wxWindow* parent)
        : slots_(LABELS, HOLD_SECONDS, MOST_WAITING), waker_(*this) {
        for (std::size_t i = 0; i < LABELS; ++i) {
            auto* label =
                new wxStaticText(parent, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(1, 1));
            atk_object_set_role(gtk_widget_get_accessible(label->GetHandle()),
                                ATK_ROLE_NOTIFICATION);
            labels_.push_back(label);
        }
    }

    void announce(const wxString& sentence) override {
        _show(slots_.add(sentence.utf8_string(), steady_now()));
    }

  private:
    class Waker : public wxTimer {
      public:
        explicit Waker(NotificationAnnouncer& owner) : owner_(owner) {}
        void Notify() override { owner_._show(owner_.slots_.due(steady_now())); }

      private:
        NotificationAnnouncer& owner_;
    };

    void _show(const std::vector<NotificationSlots::Shown>& shown) {
        for (const auto& one : shown) {
            AtkObject* accessible = gtk_widget_get_accessible(labels_[one.slot]->GetHandle());
            atk_object_set_name(accessible, one.sentence.c_str());
            atk_object_notify_state_change(accessible, ATK_STATE_SHOWING, TRUE);
        }
        if (const auto wait = slots_.next_due(steady_now())) {
            waker_.StartOnce(static_cast<int>(*wait * 1000) + 10);
        }
    }

    std::vector<wxStaticText*> labels_;  // owned by their parent
    NotificationSlots slots_;
    Waker waker_;
};

}  // namespace

std::unique_ptr<Announcer> make_announcer(wxWindow* parent) {
    return std::make_unique<NotificationAnnouncer>(parent);
}

}  // namespace tavisk

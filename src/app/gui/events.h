#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <wx/event.h>

#include "app/core/media_info.h"
#include "app/core/queue.h"

namespace tavisk {

// Worker threads talk to the window only through these events. Each carries a copy of what it
// reports, taken when the change happened, so a handler never reads a record another thread is
// writing and several waiting updates of one item each show the state they were posted with.

class StatusEvent : public wxEvent {
  public:
    StatusEvent(wxEventType type, std::string message)
        : wxEvent(0, type), message_(std::move(message)) {}
    wxEvent* Clone() const override { return new StatusEvent(*this); }
    const std::string& message() const { return message_; }

  private:
    std::string message_;
};

class ItemEvent : public wxEvent {
  public:
    ItemEvent(wxEventType type, DownloadItem item) : wxEvent(0, type), item_(std::move(item)) {}
    wxEvent* Clone() const override { return new ItemEvent(*this); }
    const DownloadItem& item() const { return item_; }

  private:
    DownloadItem item_;
};

// Distinct classes so that each binder names what its handler receives.
class ItemAddedEvent : public ItemEvent {
    using ItemEvent::ItemEvent;
    wxEvent* Clone() const override { return new ItemAddedEvent(*this); }
};
class ItemUpdatedEvent : public ItemEvent {
    using ItemEvent::ItemEvent;
    wxEvent* Clone() const override { return new ItemUpdatedEvent(*this); }
};
class ItemRemovedEvent : public ItemEvent {
    using ItemEvent::ItemEvent;
    wxEvent* Clone() const override { return new ItemRemovedEvent(*this); }
};
class DownloadCompleteEvent : public ItemEvent {
    using ItemEvent::ItemEvent;
    wxEvent* Clone() const override { return new DownloadCompleteEvent(*this); }
};

class QueueCompleteEvent : public wxEvent {
  public:
    explicit QueueCompleteEvent(wxEventType type) : wxEvent(0, type) {}
    wxEvent* Clone() const override { return new QueueCompleteEvent(*this); }
};

class InfoEvent : public wxEvent {
  public:
    InfoEvent(wxEventType type, MediaInfo info) : wxEvent(0, type), info_(std::move(info)) {}
    wxEvent* Clone() const override { return new InfoEvent(*this); }
    const MediaInfo& info() const { return info_; }

  private:
    MediaInfo info_;
};

class InfoReadyEvent : public InfoEvent {
    using InfoEvent::InfoEvent;
    wxEvent* Clone() const override { return new InfoReadyEvent(*this); }
};
class PlaylistDetectedEvent : public InfoEvent {
    using InfoEvent::InfoEvent;
    wxEvent* Clone() const override { return new PlaylistDetectedEvent(*this); }
};

wxDECLARE_EVENT(EVT_STATUS, StatusEvent);
wxDECLARE_EVENT(EVT_ITEM_ADDED, ItemAddedEvent);
wxDECLARE_EVENT(EVT_ITEM_UPDATED, ItemUpdatedEvent);
wxDECLARE_EVENT(EVT_ITEM_REMOVED, ItemRemovedEvent);
wxDECLARE_EVENT(EVT_DOWNLOAD_COMPLETE, DownloadCompleteEvent);
wxDECLARE_EVENT(EVT_QUEUE_COMPLETE, QueueCompleteEvent);
wxDECLARE_EVENT(EVT_INFO_READY, InfoReadyEvent);
wxDECLARE_EVENT(EVT_PLAYLIST_DETECTED, PlaylistDetectedEvent);

// Where the callbacks post. Threads that outlive the window (an analysis still running when it
// closes) keep this object alive through their callbacks; once the window detaches, their
// events go nowhere instead of to a destroyed frame.
class EventTarget {
  public:
    explicit EventTarget(wxEvtHandler* handler) : handler_(handler) {}

    // Takes ownership of the event; safe from any thread.
    void post(wxEvent* event) {
        std::lock_guard lock(mutex_);
        if (handler_ != nullptr) {
            wxQueueEvent(handler_, event);
        } else {
            delete event;
        }
    }

    // Runs fn on the GUI thread later, unless the window has gone by then; safe from any thread.
    template <typename Fn>
    void call_after(Fn fn) {
        std::lock_guard lock(mutex_);
        if (handler_ != nullptr) {
            handler_->CallAfter(std::move(fn));
        }
    }

    void detach() {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }

  private:
    std::mutex mutex_;
    wxEvtHandler* handler_;
};

}  // namespace tavisk

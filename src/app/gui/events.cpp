/*
 * Defines the event type values that events.h declares, each tied to its event class, so that
 * posting and binding code agree on one value per kind.
 */
#include "app/gui/events.h"

namespace tavisk {

wxDEFINE_EVENT(EVT_STATUS, StatusEvent);
wxDEFINE_EVENT(EVT_ITEM_ADDED, ItemAddedEvent);
wxDEFINE_EVENT(EVT_ITEM_UPDATED, ItemUpdatedEvent);
wxDEFINE_EVENT(EVT_ITEM_REMOVED, ItemRemovedEvent);
wxDEFINE_EVENT(EVT_DOWNLOAD_COMPLETE, DownloadCompleteEvent);
wxDEFINE_EVENT(EVT_QUEUE_COMPLETE, QueueCompleteEvent);
wxDEFINE_EVENT(EVT_INFO_READY, InfoReadyEvent);
wxDEFINE_EVENT(EVT_PLAYLIST_DETECTED, PlaylistDetectedEvent);

}  // namespace tavisk

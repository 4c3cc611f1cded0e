#pragma once

#include <string>

#include "app/core/translation.h"

// The application's identity: one name and one version text, used by every title, dialog,
// notification and by the update check.
namespace tavisk {

inline constexpr const char* APP_NAME = "Tavisk Media Downloader";
inline constexpr const char* APP_VERSION = "1.002";
// The name the desktop knows the program by: its desktop entry, icon, metainfo and window class.
inline constexpr const char* APP_ID = "org.tavisk.MediaDownloader";
// The package's name, and the name of the program's own folder in each of the user's folders
// when it is installed.
inline constexpr const char* APP_PACKAGE = "tavisk-media-downloader";
// The host of the maker's web site, which publishes the update manifest.
inline constexpr const char* UPDATE_SITE_NAME = "tavisk.org";

// "Tavisk Media Downloader Version 1.002", the main window's title.
inline std::string app_title() {
    return tr_format("{app_name} Version {version}", fmt::arg("app_name", APP_NAME),
                     fmt::arg("version", APP_VERSION));
}

}  // namespace tavisk

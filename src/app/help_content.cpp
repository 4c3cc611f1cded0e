/*
 * Builds the two long read-only texts of the program: the user manual and the About text. The
 * manual comes from one table of sections, walked twice, first for the table of contents and then
 * for the sections themselves, so both share order and numbers. Each piece is translated when the
 * text is made, and expanded fills in a body's markers after that. The About text is a single
 * translated message with named fields. Nothing is cached, so every call follows the translator in
 * place at that moment.
 */
#include "app/help_content.h"

#include <fmt/format.h>
#include <string_view>
#include <utility>

#include "app/app_info.h"
#include "app/core/translation.h"

namespace tavisk {

namespace {

// Sixty "=" signs. The round brackets matter: with braces the same two values would be read as a
// list of two characters. As a string built at program start, it may not exist yet while globals
// of other source files are being set up, so neither text should be requested from such an
// initialiser.
const std::string SECTION_RULE(60, '=');

// Each text is translated whole where the manual is made; a body keeps its {app_name} marker,
// which the translation must keep too.
struct HelpSection {
    // A key for the catalogue as well as the English text: it is stored untranslated and goes
    // through tr when the contents are printed. The number in front is not part of it, so moving a
    // section does not touch its translation.
    std::string_view entry;    // as listed in the table of contents
    // Kept separately from entry, because it is not always the same words in capitals: "Screen
    // Reader (NVDA)" in the contents stands above its section as "SCREEN READER (NVDA) USE". It
    // also spares the code from changing the case of translated text, which differs between
    // languages. When one of the two is reworded, check the other by hand; nothing compares them.
    std::string_view heading;  // as it stands above the section
    // Either a text for the catalogue or exactly KEY_TABLE_MARKER, which expanded replaces with
    // the generated table. The views in this struct own nothing; that works because they point at
    // string literals, which live as long as the program. A body made at run time could not be
    // stored here without an owner for its characters.
    std::string_view body;
};

// The keys of the keyboard section, each padded to one column so the actions line up in the
// fixed-width text view. The keys keep their English names, as on the keyboard.
constexpr std::pair<std::string_view, std::string_view> KEY_TABLE[] = {
    {"Tab", N_("Move to the next control")},
    {"Shift+Tab", N_("Move to the previous control")},
    {"Enter/Space", N_("Activate the focused button")},
    {"Arrow Keys", N_("Navigate dropdown lists")},
    {"Escape", N_("Close dialogs")},
    {"Ctrl+D", N_("Start download")},
    {"F1", N_("Open Help")},
    {"ALT", N_("Open menu")},
    {"Delete", N_("Remove selected queue item")},
    {"Application", N_("Open context menu")},
};
// Must stay greater than the longest key, since padding only adds spaces and never cuts. The
// longest keys now, "Enter/Space" and "Application", have 11 characters and so get 4 spaces before
// the action. A key of 15 characters or more would run straight into its action and push it out of
// the column.
constexpr int KEY_COLUMN = 15;

// The keyboard section's body is built from KEY_TABLE; this marker stands in for it.
constexpr std::string_view KEY_TABLE_MARKER = "{key_table}";

// The order here is the order of the manual, and the numbers follow from it, so an inserted
// section renumbers those after it. Each text is also the key of its translation: changing a word,
// or just where a line breaks, makes it a different key that the catalogue must be given too.
// Bodies neither begin nor end with a line break, as help_content adds the spacing. In these raw
// strings backslashes stand for themselves, but a closing bracket directly followed by a double
// quote would end the text early.
constexpr HelpSection HELP_SECTIONS[] = {
    {N_("Application Overview"), N_("APPLICATION OVERVIEW"),
     N_(R"({app_name} downloads video and audio from web sites and saves
them as files on your computer. It is built for keyboard and screen
reader use: every control is a standard control with a name, every
command is in the menu bar, and every change is written to the status
line.

Features:
- Downloads of single videos, single tracks and whole playlists
- Video as MP4, MKV, WEBM or MOV; audio as MP3, WAV, FLAC, AAC, M4A,
  OPUS or OGG
- A choice of quality, from the best available down to 360p or 128 kbps
- A download queue with pause, resume, cancel and retry
- A history of past downloads and detection of repeated downloads
- File naming templates and organisation into sub-folders
- Optional loudness normalisation of audio
- Detection of media links copied to the clipboard
- Desktop notifications when downloads start, finish or fail)")},
    {N_("Installing and Removing"), N_("INSTALLING AND REMOVING"),
     N_(R"(On Windows there are two ways to have the program.

The setup, Tavisk-Media-Downloader-<version>-setup.exe, installs it
for you alone and asks for no administrator. The program goes into
the folder AppData\Local\Programs\Tavisk Media Downloader, the Start
menu gets the entry "{app_name}", and a desktop
shortcut is made only if you tick "Create a desktop shortcut" on the
setup's last page. Where an installed copy keeps its files:
- settings, history and the queue in
  AppData\Roaming\tavisk-media-downloader
- the log and the copies of yt-dlp and Deno it fetches in
  AppData\Local\tavisk-media-downloader
- downloads in Downloads\Tavisk Media Downloader
An installed copy updates itself. To install a newer version, close
the program and run the new setup: your settings are kept. To remove
it, open Windows Settings, Apps, choose {app_name}
and Uninstall. The uninstaller removes the program, its shortcuts and
the copies of yt-dlp and Deno it fetched; it keeps your settings,
history, queue, log and downloads, which you may delete yourself.

The zip is the portable copy: unpack it anywhere you can write to and
start Tavisk-Media-Downloader.exe. It keeps everything in its own
folder, and is removed by deleting that folder.

On Linux the Debian package installs the program for every user; the
package manager updates and removes it.)")},
    {N_("URL Input and Analysis"), N_("URL INPUT AND ANALYSIS"),
     N_(R"(Before downloading you can let the program analyse a link, so that
it knows the title, the duration and the available formats.

1. Move to the Media URL field with Tab (it has the focus when the
   program starts; Ctrl+N also takes you there and empties it).
2. Paste the link with Ctrl+V. Ctrl+Shift+V pastes and analyses in one
   step.
3. Press the Extract Info button, or press Ctrl+E from anywhere in the
   window.

The status line then says what was found. A link to a single video or
track is analysed as a single item, and its details become available
in the Media menu. A link to a playlist opens the playlist dialog, in
which you choose the entries to download.)")},
    {N_("Media Information Preview"), N_("MEDIA INFORMATION PREVIEW"),
     N_(R"(After a single item has been analysed, the media information window
lists its title, link, uploader, duration, picture size, source format,
estimated size and tags, followed by every available format: the video
formats with their resolution and codecs, and the audio formats with
their bit rate. Read it line by line with the arrow keys; Escape
closes it.

Access via: ALT -> Media -> Media Information
Shortcut: Ctrl+I. Before anything has been analysed, or after a
playlist, the status line says that no media information is available.)")},
    {N_("Format Explorer"), N_("FORMAT EXPLORER"),
     N_(R"(The format explorer lists every format the site offers for the
analysed item, on two tabs. The Video tab lists each format's ID,
extension, resolution, video and audio codecs, frame rate and size;
the Audio tab lists the audio-only formats with their codec, bit rate
and size. The Format Details box below describes the selected format,
so that you can see what is really available before choosing a
quality. Close or Escape closes it.

Access via: ALT -> Media -> Format Explorer
Shortcut: Ctrl+F. It needs an analysed item with a list of formats.)")},
    {N_("Single Media Downloads"), N_("SINGLE MEDIA DOWNLOADS"),
     N_(R"(1. Put the link in the Media URL field (Ctrl+V pastes it).
2. Press Extract Info (Ctrl+E) to analyse it. This step is optional,
   but it gives the download its title and lets the program warn you
   about a repeated download.
3. In Download Mode, choose Single Media.
4. In Media Type, choose Video or Audio.
5. Choose the Format and the Quality.
6. Check the Output Folder, or press Browse... to choose another one.
7. Press the Download button, or press Ctrl+D.

Only the one item named by the link is downloaded, even when the link
also names a playlist. The download appears in the Download Queue.)")},
    {N_("Playlist Downloads"), N_("PLAYLIST DOWNLOADS"),
     N_(R"(1. In Download Mode, choose Playlist (File -> Add Playlist URL,
   Ctrl+Shift+N, does this and takes you to the Media URL field).
2. Paste the playlist link into the Media URL field.
3. Choose the Media Type, Format, Quality and Output Folder.
4. Press Extract Info (Ctrl+E). The playlist dialog opens as soon as
   the playlist has named its entries. Their titles and durations are
   then loaded in the background and change in place, without moving
   your place in the list; the status line says "Loading details for
   ... entries" and then when they are loaded. Closing the dialog or
   starting the download stops the loading.
5. Tick the entries you want: move through the Playlist Items list with
   the arrow keys and press Space, use Select All, or enter a Start and
   End position and press Select Range.
6. Press Download Selected. Each ticked entry is added to the queue.

Cancel or Escape closes the playlist dialog without downloading.)")},
    {N_("URL Lists"), N_("URL LISTS"),
     N_(R"(File -> Import URL List... (Ctrl+Shift+O) queues every address of a
text file, one address a line, with the Media Type, Format, Quality and
Output Folder chosen in the window. Blank lines and lines that begin
with # are skipped. The file must be UTF-8 text (a byte-order mark is
fine) of at most 4 MB and 5000 addresses. The status line says how
many addresses were queued and which lines were not addresses, for
example: "12 addresses queued from list.txt; 2 lines were not addresses
(lines 4 and 9)."

File -> Export URL List... (Ctrl+Shift+S) saves the addresses of every
download in the queue that has not completed, one a line, in a file
that can be imported again later or on another computer.)")},
    {N_("Links from Other Programs"), N_("LINKS FROM OTHER PROGRAMS"),
     N_(R"(The program takes web addresses when it is started:

    Tavisk-Media-Downloader https://example.com/watch/1

One address is put into the Media URL field and analysed, as Ctrl+E
does. Several are queued for download with the window's current
choices. Anything that is not an http or https address is refused and
the status line says so; nothing is queued for it. The --help and
--version options print what they say and end the program.

When the program is already running, a second start does not open a
second window: it hands its addresses to the running window, which
comes to the front and says, for example, "2 addresses received." A
start without addresses just brings the running window to the front.
A portable copy in another folder is a program of its own and keeps
its own window.

To send links from a web browser, use a browser add-on that opens
links or pages with an external program, and give it the program's
path (on Linux the installed command tavisk-media-downloader, or the
full path of Tavisk-Media-Downloader in a portable folder; on Windows
the full path of Tavisk-Media-Downloader.exe) with the link's address
as its argument. The installed program's desktop entry also accepts
links dropped on it or opened with it.)")},
    {N_("Format Selection"), N_("FORMAT SELECTION"),
     N_(R"(The Format list depends on the Media Type:
- Video: MP4, MKV, WEBM, MOV
- Audio: MP3, WAV, FLAC, AAC, M4A, OPUS, OGG

Changing the Media Type refills the Format and Quality lists and
selects their first entry. The default formats for each type are set in
the Audio and Video tabs of Settings.

FFmpeg is needed to convert a download into the chosen format. When a
conversion cannot be made, the downloaded file is kept as the site
delivered it.)")},
    {N_("Quality Selection"), N_("QUALITY SELECTION"),
     N_(R"(Audio qualities: Best Available, 320 kbps, 256 kbps, 192 kbps,
128 kbps and Source/Original (the audio as the site delivers it).

Video qualities: Best Available, 2160p, 1440p, 1080p, 720p, 480p and
360p. A video quality is the greatest picture height to download.

Not every site offers every quality. When the chosen quality is not on
offer, the closest available quality is used.)")},
    {N_("Audio Language"), N_("AUDIO LANGUAGE"),
     N_(R"(Some sites offer the audio of a video in more than one language, for
example a dubbed track beside the original one. When Extract Info
(Ctrl+E) finds audio in two languages or more, the status line says
how many, and an Audio language list appears after the Quality list.
It names each language in English, for example German, or English
(original) for the language the media was made in. The original
language, or else the one the site gives by default, comes first and
is selected.

Choose a language before you press Download: the video, or the audio
alone for an Audio download, is then downloaded with that track, also
when the download waits in the queue or is restored at the next start.
When the site no longer offers that language, the download fails and
says so rather than using another language.

Media with one audio language, and playlist entries, have no Audio
language list: their downloads take the audio the site offers. Typing
another URL hides the list until that URL is analysed.)")},
    {N_("Output Folder"), N_("OUTPUT FOLDER"),
     N_(R"(The Output Folder field holds the folder that downloads are saved
in. Type a path or press Browse... to choose a folder. A folder that
does not exist yet is created when the download starts. Open Folder
below the queue, or File -> Open Output Folder (Ctrl+O), opens the
folder in your file manager.

The default folder is set in the General tab of Settings. Downloads can
also be sorted into sub-folders of the output folder, by media type,
site, artist, album or playlist.
Configure via: ALT -> Settings -> Organization)")},
    {N_("Download Queue"), N_("DOWNLOAD QUEUE"),
     N_(R"(The Download Queue list shows one row for each download, with three
columns: Title, Status (Queued, Extracting, Downloading, Converting,
Completed, Failed, Cancelled or Paused) and Progress.

Move through the rows with the arrow keys. Delete removes the selected
download from the queue. The Move Up and Move Down buttons move the
selected download within the queue.

Press the Application key (the menu key) on a row to open its context
menu with the actions for that download: Pause, Resume, Cancel/Stop,
Retry, Remove, Open File, Open Output Folder, Copy URL, View Error and
Download Again. Entries that do not apply to the download's state are
disabled.)")},
    {N_("Stop Running Download"), N_("STOP RUNNING DOWNLOAD"),
     N_(R"(1. Move to the Download Queue and select the download with the arrow
   keys.
2. Press the Application key to open the context menu.
3. Choose Cancel/Stop and press Enter.

Or use ALT -> Download -> Stop/Cancel.
In the main window Escape does the same, and so does the Stop Download
button. These stop only a download that is running; Cancel Selected
also cancels a download that is still waiting.)")},
    {N_("Pause, Resume, Cancel"), N_("PAUSE, RESUME, CANCEL"),
     N_(R"(Pause: context menu -> Pause holds a running download.
Resume: context menu -> Resume continues a paused download.
Cancel: context menu -> Cancel/Stop ends a running or waiting download.

The queue is kept when the program closes, and also through a crash or
a power cut. At the next start every download that had not finished is
back in its place. One that was running is Paused, its status reading
"Interrupted — press Resume to continue."; one that was still waiting
stays Queued until you resume it. Download -> Resume All (Ctrl+Shift+R)
resumes all of them at once, and a resumed download continues the part
it had already received. To have them start by themselves, tick "Resume
unfinished downloads when the program starts" in ALT -> Settings ->
General.)")},
    {N_("Retry Failed Downloads"), N_("RETRY FAILED DOWNLOADS"),
     N_(R"(1. Select the failed or cancelled download in the Download Queue.
2. Press the Application key to open the context menu.
3. Choose Retry and press Enter.

The download goes back into the queue and starts again. Download ->
Retry (Ctrl+R) retries the selected download too. A download can be
retried three times; nothing is retried automatically.)")},
    {N_("Download History"), N_("DOWNLOAD HISTORY"),
     N_(R"(Access via: ALT -> History -> Download History
Shortcut: Ctrl+H.

Every completed or failed download is recorded with its title, status,
format, date and link. The history window shows the totals and the
list of records, newest first. From it you can:
- open the downloaded file (Open File, or Enter on a row)
- open the folder that holds it (Open Folder)
- copy the link to the clipboard (Copy URL)
- remove one record (Remove Selected) or all of them (Clear All
  History)
Removing records never deletes the downloaded files.)")},
    {N_("Filename Templates"), N_("FILENAME TEMPLATES"),
     N_(R"(A naming template decides the names of downloaded files. The
presets are: Title only, Artist - Title, 01 - Title, Artist - Album -
Title, Playlist Index - Title, Original Filename and Site - Title.

You can also write your own pattern, using %(title)s, %(artist)s,
%(album)s, %(track_number)s, %(disc_number)s, %(year)s, %(genre)s,
%(site)s and %(playlist_index)s. Characters that a file name cannot
hold are replaced. A pattern names a file in the output folder, so it
cannot hold /, \ or .., and Settings refuses one that does.

Access via: ALT -> Settings -> Filename)")},
    {N_("Folder Organization"), N_("FOLDER ORGANIZATION"),
     N_(R"(Downloads can be sorted into sub-folders of the output folder:
- None (flat folder): every file goes straight into the output folder
- By Media Type: Audio and Video sub-folders
- By Site: one sub-folder for each web site
- By Artist: one sub-folder for each artist or uploader
- By Album: one sub-folder for each album
- By Artist/Album: artist folders with album folders inside
- By Playlist: one sub-folder for each playlist
Missing sub-folders are created when needed.

Access via: ALT -> Settings -> Organization)")},
    {N_("Clipboard URL Detection"), N_("CLIPBOARD URL DETECTION"),
     N_(R"(While the program runs it looks at the clipboard every three
seconds. When you copy a link to a known media site, it asks whether to
paste the link into the Media URL field. Each link is offered once.

To check the clipboard yourself, press Ctrl+Shift+C. The status line
says what the clipboard holds, and for a media link the program offers
to paste and analyse it.
Use ALT -> Tools -> Check Clipboard URL)")},
    {N_("Speed Limit"), N_("SPEED LIMIT"),
     N_(R"(The download speed can be limited so that other programs keep part
of your connection. The choices are Unlimited (the default), 500 KB/s,
1 MB/s, 2 MB/s, 5 MB/s and 10 MB/s. The limit applies to each new
download.

Access via: ALT -> Settings -> Download)")},
    {N_("Concurrent Downloads"), N_("CONCURRENT DOWNLOADS"),
     N_(R"(From 1 to 5 downloads can run at the same time; the default is 1.
Further downloads wait in the queue as Queued and start as soon as a
running one ends.

Access via: ALT -> Settings -> Download)")},
    {N_("Metadata Editor"), N_("METADATA EDITOR"),
     N_(R"(The metadata editor is a form for the tags of an audio file: Title,
Artist, Album, Album Artist, Track Number, Disc Number, Year, Genre
and Comment. Reading and writing tags needs FFmpeg; without it the
editor says so. Opened from the menu, it starts as an empty form and
does not write tags into any file by itself. Save, Cancel and Escape
close the form.

Access via: ALT -> Media -> Metadata Editor
Shortcut: Ctrl+M.)")},
    {N_("Audio Normalization"), N_("AUDIO NORMALIZATION"),
     N_(R"(Loudness normalisation evens out the volume of downloaded audio
with FFmpeg's EBU R128 loudness filter. It is optional and off by
default. Tick Enable audio normalization, choose the mode and a target
loudness: -14 LUFS (Streaming), -16 LUFS (Podcasts), -23 LUFS
(Broadcast) or -24 LUFS (EBU R128). It runs after the download and
after any format conversion.

Access via: ALT -> Settings -> Normalization)")},
    {N_("Duplicate Detection"), N_("DUPLICATE DETECTION"),
     N_(R"(The program can notice that you are downloading an analysed item
again, by its link or its title in the download history. Three modes:
- Ask before downloading again (the default): a question lets you
  download again or stop
- Always download again: no check is made
- Skip previously downloaded media: the download is skipped and the
  status line says so

Access via: ALT -> Settings -> Download)")},
    {N_("Subtitles"), N_("SUBTITLES"),
     N_(R"(Subtitles help you find your way in a long lecture or film.
Configure via: ALT -> Settings -> Subtitles
- Subtitles: None, Download as separate files (beside the video), or
  Embed in the video. Embedding works for MP4, MKV, WEBM and MOV
  videos; other videos keep the subtitles as separate files. Audio
  downloads get no subtitles; the log says so.
- Languages: a list such as en, en.* (every kind of English) or de,fr.
  A language with a minus before it is left out: en.*,-en-GB.
- Include automatic subtitles: also the ones the site makes itself.
- Subtitle format: SRT, VTT, or Best available (as the site has them).
A language list that cannot be used is named when you press Save.)")},
    {N_("Chapters, Tags and Cover"), N_("CHAPTERS, TAGS AND COVER"),
     N_(R"(Configure via: ALT -> Settings -> Tags
- Embed chapters: the file carries the site's chapters, so a player
  can jump from one to the next.
- Split into one file per chapter: one more file for each chapter,
  named after the download with the chapter's number and title.
- Embed the site's title, artist and other tags.
- Embed the cover picture, where the file type takes one; the picture
  is converted to what the file takes.
The Metadata Editor still works on the result.)")},
    {N_("Proxy and Cookies"), N_("PROXY AND COOKIES"),
     N_(R"(Configure via: ALT -> Settings -> Network
- Proxy: an address such as http://127.0.0.1:8080 or
  socks5://proxy.example:1080. Empty means no proxy of our own. The
  address cannot hold a password, which would be kept in the clear.
- Cookies: None, From a browser (Firefox, Chromium, Chrome, Brave,
  Edge, Opera or Vivaldi, with an optional profile name), or From a
  cookies file (Browse... chooses it). Only the controls of the chosen
  source can be reached. Cookies let a download reach what your browser
  session may see. Each download reads a copy of the cookies file, so
  the file itself is never changed. Cookie values are never written to
  the log.)")},
    {N_("SponsorBlock"), N_("SPONSORBLOCK"), N_(R"(Configure via: ALT -> Settings -> SponsorBlock
SponsorBlock is a public list of segments that viewers have marked in
videos: sponsors, intros, reminders to subscribe and more.
- Off: nothing is asked of it (the default).
- Mark segments as chapters: the segments become chapters you can skip.
- Remove segments: the segments are cut out of the file.
Tick the categories to mark or remove.)")},
    {N_("Settings"), N_("SETTINGS"),
     N_(R"(Open Settings with ALT -> Settings -> General Settings, with Ctrl+comma
or with the Settings button of the main window. The Settings window has
sixteen tabs:
1. General
2. Download
3. Output
4. Filename
5. Organization
6. Audio
7. Video
8. Metadata
9. Normalization
10. Notifications
11. Accessibility
12. Subtitles
13. Tags
14. Network
15. SponsorBlock
16. Engines

A path such as ALT -> Settings -> Download in this manual means: open
Settings and choose the Download tab. Move between tabs with the arrow
keys while the tab row has the focus. Save stores the settings; Cancel
or Escape leaves them unchanged; Reset Defaults puts back the default
values. The Engines tab shows the versions of yt-dlp, FFmpeg and
FFprobe, and the JavaScript runtime yt-dlp is given.)")},
    {N_("ALT Menu"), N_("ALT MENU"),
     N_(R"(The menu bar holds every command. On Windows press and release ALT to
reach it; on Linux hold ALT and press the underlined letter of a menu.
Then move with the arrow keys. The menus are:
- File: Add Media URL, Add Playlist URL, Import URL List, Export URL
  List, Paste URL, Paste and Analyze, Open Output Folder, Exit
- Download: Analyze URL, Start Download, Stop/Cancel, Retry, Resume
  All, Clear Completed
- Media: Media Information, Format Explorer, Metadata Editor
- Playlist: Select All, Deselect All
- History: Download History
- Tools: Check Clipboard URL, Update yt-dlp (and its JavaScript
  runtime)
- Settings: General Settings
- Help: User Manual, Check for Updates, About
Each menu entry also shows its shortcut key.)")},
    {N_("Keyboard Navigation"), N_("KEYBOARD NAVIGATION"), KEY_TABLE_MARKER},
    {N_("Screen Reader (NVDA)"), N_("SCREEN READER (NVDA) USE"),
     N_(R"(The program uses the standard controls of the system, so a screen
reader reads them without extra set-up: Orca on Linux, NVDA on
Windows. Every field, list and button has a name, and every label is
linked to its field.

Tips:
- Tab and Shift+Tab move through the controls in reading order.
- In the read-only text windows (media information, help, about) read
  line by line with the arrow keys.
- The status line at the bottom of the window and the Download Status
  box above it always hold the latest message. Read the status line
  with your screen reader's status bar command (NVDA+End in NVDA), or
  Tab to the Download Status box.
- In the Download Queue each row is read with its title, status and
  progress; the Application key opens the actions for the selected
  row.)")},
    {N_("Application/Menu Key"), N_("APPLICATION/MENU KEY"),
     N_(R"(The Application key (also called the menu key) opens a context menu
for the selected row.

Download Queue entries: Pause, Resume, Cancel/Stop, Retry, Remove,
Open File, Open Output Folder, Copy URL, View Error, Download Again.

Download History entries: Open File, Open Folder, Copy URL, Remove From
History.

Entries that do not apply at the moment are disabled.)")},
    {N_("Windows Notifications"), N_("WINDOWS NOTIFICATIONS"),
     N_(R"(The program shows a notification for these events:
- a download starts
- a download completes
- a download fails
- a download is cancelled
- a playlist completes
On Windows they appear as Windows notifications, which screen readers
announce; on Linux they go to the desktop's notification service.
Each event can be switched off, and Enable Windows notifications
switches them all off or on.

Configure via: ALT -> Settings -> Notifications)")},
    {N_("Error Handling"), N_("ERROR HANDLING"), N_(R"(When something goes wrong:
- The status line shows a message that explains the problem.
- The download's status in the queue becomes Failed.
- The context menu's View Error shows the full error details.
- Retry (context menu, or Ctrl+R) queues the download again.
- A notification reports the failure, and the history records it.
Problems that stop an action before it starts, such as an empty Media
URL field, are shown in a message box.)")},
    {N_("Troubleshooting"), N_("TROUBLESHOOTING"), N_(R"(Problem: A download fails.
Solution: Read View Error in the context menu, check the link in a web
browser, then retry. Some sites need a moment or a newer yt-dlp.

Problem: Conversion to the chosen format fails.
Solution: Check that FFmpeg is installed; the Engines tab of Settings
shows whether it was found. Then try another format.

Problem: FFmpeg is missing.
Solution: On Linux install the ffmpeg package of your distribution. On
Windows ffmpeg.exe and ffprobe.exe come in the program's zip, beside
the program; when the status line says one is missing or does not
start, unpack the zip again. Restart the program afterwards.

Problem: yt-dlp is missing.
Solution: At its first start the program fetches the publisher's
yt-dlp into its tools folder, checks its signature and says so on the
status line. Without a network, put yt-dlp (yt-dlp.exe on Windows)
beside the program; once online, choose Tools > Update yt-dlp.

Problem: YouTube says formats may be missing, or its downloads fail.
Solution: YouTube makes a player solve small programs before it hands
out its media, and a recent yt-dlp needs a JavaScript runtime (Deno,
Node, QuickJS or Bun) to solve them. The program hands yt-dlp the one
it finds, and when there is none it fetches Deno into its tools
folder and keeps it current with yt-dlp; the Engines tab of Settings
names the runtime in use, and Tools > Update yt-dlp brings both
current.

Problem: Downloads are slow.
Solution: Check the Speed Limit in the Download tab of Settings, and
run fewer downloads at the same time.

Problem: A format or quality is not available.
Solution: Look in the Format Explorer (Ctrl+F) to see what the site
offers, and choose Best Available.

Problem: The system warns about an unsigned program.
Solution: Builds of this program are not signed. On Windows choose
More info, then Run anyway, if you trust where it came from. On Linux
make the program file executable in your file manager's properties.

Problem: The program does not respond.
Solution: Wait for a running analysis or conversion to end. If it
stays stuck, close and restart it, and look at the log file
"tavisk.log" for the cause: in the program's folder, or for an
installed copy in ~/.local/state/tavisk-media-downloader (on Windows
AppData\Local\tavisk-media-downloader). The Engines tab of Settings
names the log file.)")},
    {N_("Supported Sites"), N_("SUPPORTED SITES"),
     N_(R"(Support for web sites comes from yt-dlp, which knows many hundreds
of sites, among them YouTube, Vimeo, Dailymotion, SoundCloud,
Bandcamp, Twitch and the Internet Archive. Keeping yt-dlp up to date
keeps the sites working.

Not every site works, and a site can stop working when it changes.)")},
    {N_("Limitations"), N_("LIMITATIONS"), N_(R"(- DRM-protected content cannot be downloaded.
- Download speed depends on your connection and on the site.
- Not every quality is available on every site.
- Changes to a site can break downloads until yt-dlp is updated.
- Conversion, tags and normalisation need FFmpeg and FFprobe.
- Builds of this program are not signed, so the system may warn you.)")},
};

// Gives a section's body as it is to be printed. There are two separate ways through: the keyboard
// section's marker is swapped for a table built from KEY_TABLE, and any other body is translated
// and then has the program's name put in. Neither way adds a line break at the end, so
// help_content can space all the sections alike.
std::string expanded(std::string_view body) {
    // Compares the whole body, not a part of it, so the marker works only when it stands alone.
    // Inside a longer text it would be printed as it is. The test comes before any translation, so
    // the marker is never looked up and needs no entry in the catalogue.
    if (body == KEY_TABLE_MARKER) {
        std::string table;
        // Rows come out in the order of KEY_TABLE, so a new key needs only a new row there. Key
        // and action are views into the constant table, and nothing is copied until the row is
        // formatted.
        for (const auto& [key, action] : KEY_TABLE) {
            // The line break goes in front of every row but the first, so ten rows get nine breaks
            // and the table ends without one, like the written bodies. A break after each row
            // instead would leave an extra empty line before the next rule.
            if (!table.empty()) {
                table += '\n';
            }
            // The inner braces take the width from KEY_COLUMN: the arguments are used in order as
            // key, width and action. "Tab" is followed by 12 spaces and "Shift+Tab" by 6, so both
            // actions start after 15 characters. Only the action is translated, and it comes last,
            // so a longer translation cannot disturb the column.
            table += fmt::format("{:<{}}{}", key, KEY_COLUMN, tr(action));
        }
        // Returns before the name is filled in below, so an {app_name} written in one of the
        // table's actions would be shown as it stands.
        return table;
    }
    // Translation has to come first, because the catalogue knows the body with its marker still in
    // it. With the name already filled in, the text would no longer match its key and the
    // translation would not be found. The result is a string of its own, which the loop below can
    // change without touching the table.
    std::string text = tr(body);
    const std::string_view marker = "{app_name}";
    // A body can hold the marker more than once, as the one on installing and removing does, and a
    // translation may place it elsewhere or repeat it, so the search goes on until none is left.
    // Each search resumes where the last name was put in, not at the beginning. This ends only
    // because APP_NAME does not contain the marker itself; if it did, the same place would be
    // found again and again.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
        // The name and the ten-character marker can differ in length, so everything behind it may
        // move; that is why the next position is searched for after the change and not collected
        // beforehand. The lines are not wrapped again, so a body should leave room for the name on
        // any line with a marker. Since this is a plain replacement and not formatting, other
        // braces in a body or its translation stay as they are.
        text.replace(at, marker.size(), APP_NAME);
    }
    return text;
}

}  // namespace

// Puts the manual together from top to bottom in one string: title block, table of contents,
// numbered sections, closing lines. Apart from the name, the numbers, the rules and the key names,
// each piece passes through tr or tr_format by itself, so a catalogue with gaps affects only the
// pieces it lacks. The layout between the pieces is set by the format strings here and is not in
// the hands of the translators.
std::string help_content() {
    // The version line is one message with a named field, so a translator can put the number
    // wherever the language wants it. The block ends with a single line break after the rule; the
    // empty line that follows is made by the break at the start of the next piece.
    std::string text = fmt::format("{}\n{}\n{}\n\n{}\n", APP_NAME,
                                   tr_format("Version {version}", fmt::arg("version", APP_VERSION)),
                                   tr("User Help Manual"), SECTION_RULE);
    text += fmt::format("\n{}\n\n", tr("TABLE OF CONTENTS"));
    // Raised before each use, so the list starts at 1. The numbers are worked out here and not
    // stored in the table, which leaves no second place to correct when sections are added,
    // removed or moved.
    int number = 0;
    // Runs over the whole array, whatever its length, so a section cannot be in the manual and be
    // left out of the contents. The loop further down walks the same array for the same reason.
    for (const HelpSection& section : HELP_SECTIONS) {
        text += fmt::format("{}. {}\n", ++number, tr(section.entry));
    }
    // The last entry has already ended its own line, so this makes the empty line between the
    // contents and the rule of the first section.
    text += '\n';
    // Without this reset the sections would carry on from the contents: with forty entries,
    // "Application Overview" would be 1 in the list but 41 above its text. Starting again at zero
    // over the same table is what makes the two numbers agree, as in "3. URL Input and Analysis"
    // and "3. URL INPUT AND ANALYSIS".
    number = 0;
    for (const HelpSection& section : HELP_SECTIONS) {
        // Each section brings its own rule in front and an empty line behind, so sections can be
        // added or moved without special treatment for the first or the last. The translated
        // heading and body are arguments, not part of the format string, so braces or percent
        // signs in them, such as those of the filename patterns, are printed as they are.
        text += fmt::format("{}\n\n{}. {}\n\n{}\n\n", SECTION_RULE, ++number, tr(section.heading),
                            expanded(section.body));
    }
    // The last section has left an empty line, so this rule closes it just as the rules between
    // the sections do. Name and version stand in one message here, apart from the "Version
    // {version}" line at the top, so the two are separate entries in the catalogue and a change to
    // one does not reach the other.
    text += fmt::format("{}\n\n{}\n{}\n", SECTION_RULE,
                        tr_format("{app_name} Version {version}", fmt::arg("app_name", APP_NAME),
                                  fmt::arg("version", APP_VERSION)),
                        tr("Press Escape to close this help window."));
    return text;
}

std::string about_content() {
    // TRANSLATORS: {sep} is a line of "=" signs that divides the text.
    return tr_format(
        R"({name}

Version {version}

Copyright (C) 2026 The Tavisk Media Downloader developers.

{sep}

Third-Party Components

This application uses the components below.
Each of them keeps its own licence.

wxWidgets
  GUI framework for accessible Windows interfaces.
  Developed by the wxWidgets team and contributors.
  Licensed under the wxWindows Library Licence.
  https://www.wxwidgets.org

yt-dlp
  Media extraction and download engine.
  Developed by the yt-dlp contributors.
  Licensed under the Unlicense (public domain).
  https://github.com/yt-dlp/yt-dlp

FFmpeg
  Audio/video processing and format conversion.
  Developed by the FFmpeg developers.
  Licensed under LGPL version 2.1+ or GPL version 2+.
  The Windows zip's ffmpeg.exe and ffprobe.exe: GPL version 2+ (licenses).
  https://ffmpeg.org

FFprobe
  Media stream analysis tool (part of FFmpeg).
  Developed by the FFmpeg developers.
  Licensed under LGPL/GPL.
  https://ffmpeg.org

Deno
  JavaScript runtime yt-dlp needs for YouTube, fetched if none is found.
  Developed by the Deno authors.
  Licensed under the MIT Licence.
  https://deno.com

GnuPG (gpgv)
  Checks the signature of each yt-dlp the program fetches.
  Developed by the GnuPG project.
  Licensed under GPL version 3+.
  https://gnupg.org

{sep}

This application is intended for media that the user is legally
allowed to download. It does not implement DRM bypass, paywall
bypass, or authentication bypass.
)",
        fmt::arg("name", APP_NAME), fmt::arg("version", APP_VERSION),
        fmt::arg("sep", SECTION_RULE));
}

}  // namespace tavisk

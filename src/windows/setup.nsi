; The per-user setup of Tavisk Media Downloader, built by the windows_setup target from the files
; the zip carries. It asks for no administrator: everything it writes is the user's own (the
; program's folder below %LOCALAPPDATA%\Programs, the Start menu, the user's uninstall entry).
;
; Defined on makensis' command line: VERSION ("1.002"), VERSION4 ("1.2.0.0"), FILES (the folder
; to install), UNINSTALL_FILES (the generated list of its files and folders for the uninstaller),
; OUTFILE, ICON, WELCOME_BITMAP, UNINSTALL_KEY, PACKAGE (the name of the program's folders in AppData).

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define APP "Tavisk Media Downloader"
!define EXE "Tavisk-Media-Downloader.exe"
!define UNINSTALLER "Uninstall.exe"
!define UNINSTALL_REG "Software\Microsoft\Windows\CurrentVersion\Uninstall\${UNINSTALL_KEY}"
!define SHORTCUT "${APP}.lnk"

Name "${APP}"
Caption "$(SETUP_CAPTION)"
UninstallCaption "$(UNINSTALL_CAPTION)"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
; A setup run again goes where the first one put the program.
InstallDirRegKey HKCU "${UNINSTALL_REG}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WELCOME_BITMAP}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING

; Our own texts are in setup_texts.nsh, in each language below; the pages' standard texts are
; the Modern UI's own translations. The setup speaks the user's display language when it is one
; of these, English otherwise.
!define MUI_WELCOMEPAGE_TITLE "$(WELCOME_TITLE)"
!define MUI_WELCOMEPAGE_TEXT "$(WELCOME_TEXT)"
!insertmacro MUI_PAGE_WELCOME
!define MUI_DIRECTORYPAGE_TEXT_TOP "$(FOLDER_TEXT)"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "$(START_NOW)"
; The finish page's second check box makes the desktop shortcut, unticked unless the user ticks it.
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_TEXT "$(DESKTOP_SHORTCUT)"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION CreateDesktopShortcut
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(UNINSTALL_TEXT)"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "PortugueseBR"
!include "${__FILEDIR__}/setup_texts.nsh"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${APP}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "Tavisk"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright Tavisk"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${APP} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "OriginalFilename" "Tavisk-Media-Downloader-${VERSION}-setup.exe"

Function CreateDesktopShortcut
    SetShellVarContext current
    CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
FunctionEnd

Section "Install"
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    ; The marker among them tells the program that it is installed for this user.
    File /r "${FILES}/*"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 \
        SW_SHOWNORMAL "" "$(SHORTCUT_DESCRIPTION)"

    WriteRegStr HKCU "${UNINSTALL_REG}" "DisplayName" "${APP}"
    WriteRegStr HKCU "${UNINSTALL_REG}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_REG}" "Publisher" "Tavisk"
    WriteRegStr HKCU "${UNINSTALL_REG}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINSTALL_REG}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_REG}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_REG}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegStr HKCU "${UNINSTALL_REG}" "URLInfoAbout" "https://tavisk.org/"
    WriteRegDWORD HKCU "${UNINSTALL_REG}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_REG}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_REG}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    SetShellVarContext current
    ; Only what the setup put there, by name: a file of the user's in the folder stays, and so
    ; does the folder with it.
    !include "${UNINSTALL_FILES}"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${SHORTCUT}"
    Delete "$DESKTOP\${SHORTCUT}"
    ; What the program fetched, which it fetches again; its log beside them stays, and with it
    ; the folder.
    RMDir /r "$LOCALAPPDATA\${PACKAGE}\tools"
    RMDir "$LOCALAPPDATA\${PACKAGE}"
    DeleteRegKey HKCU "${UNINSTALL_REG}"
SectionEnd

; The installer of KivUpdater for 64-bit Windows (makensis, run by scripts/build-windows).
; Defines given by the build: VERSION, OUTPUT (the installer), ICON, FILES (an include that
; installs the program's folder file by file) and UNFILES (one that removes those files).
; The programs go to Program Files with a Start-menu shortcut each for the technician's window
; (KivUpdater) and the station's (KivStation), and an uninstaller registered
; in the system's list of programs. Uninstalling removes the files it installed and leaves the
; users' own settings (HKCU\Software\Brennor\KivUpdater) and anything else in the folder.
; A 64-bit installer, like the program: Wine without its 32-bit half runs it too.
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KivUpdater"

Name "KivUpdater ${VERSION}"
OutFile "${OUTPUT}"
InstallDir "$PROGRAMFILES64\KivUpdater"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "KivUpdater"
VIAddVersionKey /LANG=1049 "CompanyName" "Brennor"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка KivUpdater"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\KivUpdater.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Section "KivUpdater"
  SetShellVarContext all
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  ; The shortcut's working folder is the output folder at this point: the program's own, not
  ; the last subfolder the files went to.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\KivUpdater.lnk" "$INSTDIR\KivUpdater.exe" "" "$INSTDIR\KivUpdater.exe" 0
  CreateShortcut "$SMPROGRAMS\KivStation.lnk" "$INSTDIR\KivStation.exe" "" "$INSTDIR\KivStation.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "KivUpdater"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Brennor"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\KivUpdater.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\KivUpdater.lnk"
  Delete "$SMPROGRAMS\KivStation.lnk"
  !include "${UNFILES}"
  Delete "$INSTDIR\Uninstall.exe"
  ; Only when nothing else is left in it (an error report written there, say).
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

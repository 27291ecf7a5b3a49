; The launcher's installer, for the current user and without administrator rights. The install
; folder is the game folder: the launcher, its DLLs and a `resources` folder beside it, and in
; time the game files, logs and saved accounts (.users). The uninstaller removes exactly the
; files this installer put there, the shortcuts and the registry entries; what the launcher and
; the game wrote (game files, logs_launcher, .users, .use_32bit) stays, and so does the folder
; then. Installing again, the same or another version, overwrites the launcher's files in place.
;
; makensis -INPUTCHARSET UTF8 -DVERSION=1.5.7 -DSTAGING=<installed tree> -DICON=<.ico>
;   -DFILES=<install list> -DUNFILES=<uninstall list> -DSHIPPED=<installed files list>
;   -DSIZE_KB=<n> -DOUTFILE=<setup.exe> [-DSIGN=<packaging/windows/sign>]
;   installer.nsi            (packaging/windows/make-installer writes the lists and runs this)
;
; A launcher running from the install folder is closed first (running-launcher.nsh); an
; upgrade removes the files that only the previous version shipped (installed-files.nsh).
; With /RELAUNCH on the command line, as the launcher's self-update runs it (`/S /RELAUNCH`),
; the launcher is started again once the install has succeeded.
; A 64-bit installer, like the launcher: it runs where the launcher runs (and under a 64-bit-only
; Wine).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
; The installer's own windows are drawn at the screen's scale, not blurred by bitmap stretching.
ManifestDPIAware true
; With a certificate (packaging/windows/sign, FZW_SIGN_PKCS12), the uninstaller is signed
; before it is packed, so that what the installer writes out is signed too.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"'
!endif

!define PRODUCT "Fizzwick Launcher"
!define PUBLISHER "Fizzwick"
!define EXE "fizzwick-launcher.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\FizzwickLauncher"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Fizzwick"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!addincludedir "${__FILEDIR__}"
!include "setup-log.nsh"
!include "running-launcher.nsh"
!include "installed-files.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Launcher"
  SetShellVarContext current
  Call WaitForRunningLauncher
  !insertmacro UnpackShippedList
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  Call RemoveFilesNoLongerShipped

  SetOutPath "$INSTDIR"  ; the shortcuts' working folder
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${SetupLog} "Installed in $INSTDIR"
SectionEnd

; The self-update ends the launcher for the install and passes /RELAUNCH: the player gets the
; launcher back, now the new version, without looking for it.
Function .onInstSuccess
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/RELAUNCH" $1
  ${IfNot} ${Errors}
    SetOutPath "$INSTDIR"  ; the launcher's working folder, as the shortcuts give it
    Exec '"$INSTDIR\${EXE}"'
    ${SetupLog} "Started the launcher again"
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  !include "${UNFILES}"
  Delete "$INSTDIR\${INSTALLED_LIST}"
  Delete "$INSTDIR\${UNINSTALLER}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Only when nothing is left: the game files, logs and saved accounts are the player's.
  RMDir "$INSTDIR"
SectionEnd

; What this installer put into the install folder, kept there as ${INSTALLED_LIST}: one path a
; line, relative to the folder. The install folder is also the game folder, so an upgrade may
; remove only what the previous version's list names and this version no longer ships: never a
; game file, a log or anything else the launcher or the player wrote. An installation without a
; list (made before the list existed) loses nothing.
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "StrFunc.nsh"
${StrStr}

!define INSTALLED_LIST "launcher-files.txt"
; This version's list, unpacked before the files are installed.
!define SHIPPED_LIST "$PLUGINSDIR\shipped-files.txt"

; ${ReadListLine} <handle> <out>: the next line without its line end; sets the error flag at the
; end of the file.
!macro ReadListLineCall handle out
  ClearErrors
  FileRead ${handle} ${out}
  ; The test clears the flag: it is set again for the caller.
  ${If} ${Errors}
    SetErrors
  ${Else}
    ${TrimNewLines} ${out} ${out}
  ${EndIf}
!macroend
!define ReadListLine "!insertmacro ReadListLineCall"

!macro TrimNewLinesCall in out
  Push "${in}"
  Call TrimNewLines
  Pop ${out}
!macroend
!define TrimNewLines "!insertmacro TrimNewLinesCall"

Function TrimNewLines
  Exch $0
  Push $1
  ${Do}
    StrCpy $1 $0 1 -1
    ${If} $1 == "$\r"
    ${OrIf} $1 == "$\n"
      StrCpy $0 $0 -1
    ${Else}
      ${ExitDo}
    ${EndIf}
  ${Loop}
  Pop $1
  Exch $0
FunctionEnd

; A line that could leave the install folder ("..", a drive, a root, a network path), one with a
; wildcard ("*" or "?", which Delete and FileExists would widen to every name that matches) or an
; empty one is not followed: the list lies in a folder the player can write to, and a damaged
; list must never delete more than the one file a line names.
; In: $R0, the line. Out: $R1, 1 when it names one file inside the folder.
Function IsInsideInstallFolder
  Push $0
  StrCpy $R1 0
  ${If} $R0 == ""
    Goto done
  ${EndIf}
  StrCpy $0 $R0 1
  ${If} $0 == "\"
  ${OrIf} $0 == "/"
    Goto done
  ${EndIf}
  ${StrStr} $0 $R0 ":"
  ${If} $0 != ""
    Goto done
  ${EndIf}
  ${StrStr} $0 $R0 ".."
  ${If} $0 != ""
    Goto done
  ${EndIf}
  ${StrStr} $0 $R0 "*"
  ${If} $0 != ""
    Goto done
  ${EndIf}
  ${StrStr} $0 $R0 "?"
  ${If} $0 != ""
    Goto done
  ${EndIf}
  StrCpy $R1 1
  done:
  Pop $0
FunctionEnd

; In: $R0, a line of the previous list. Out: $R1, 1 when this version ships that file too.
Function IsShipped
  Push $0
  Push $1
  StrCpy $R1 0
  ClearErrors
  FileOpen $0 "${SHIPPED_LIST}" r
  ${IfNot} ${Errors}
    ${Do}
      ${ReadListLine} $0 $1
      ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
      ; StrCmp ignores case, as Windows file names do.
      ${If} $1 == $R0
        StrCpy $R1 1
        ${ExitDo}
      ${EndIf}
    ${Loop}
    FileClose $0
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Removes the folders of $R0, from the deepest up to (not including) the install folder, each
; only when it is empty.
Function RemoveEmptyFoldersOf
  Push $0
  ${GetParent} "$INSTDIR\$R0" $0
  ${Do}
    ${If} $0 == $INSTDIR
    ${OrIf} $0 == ""
      ${ExitDo}
    ${EndIf}
    RMDir $0
    ${GetParent} $0 $0
  ${Loop}
  Pop $0
FunctionEnd

; Before the files are installed: this version's list where IsShipped reads it.
!macro UnpackShippedList
  InitPluginsDir
  File "/oname=${SHIPPED_LIST}" "${SHIPPED}"
!macroend

; After the files are installed: removes what only the previous version shipped, then keeps this
; version's list.
Function RemoveFilesNoLongerShipped
  Push $0
  Push $R0
  Push $R1
  ClearErrors
  FileOpen $0 "$INSTDIR\${INSTALLED_LIST}" r
  ${IfNot} ${Errors}
    ${Do}
      ${ReadListLine} $0 $R0
      ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
      Call IsInsideInstallFolder
      ${IfThen} $R1 = 0 ${|} ${Continue} ${|}
      Call IsShipped
      ${IfThen} $R1 = 1 ${|} ${Continue} ${|}
      ${If} ${FileExists} "$INSTDIR\$R0"
        ClearErrors
        Delete "$INSTDIR\$R0"
        ${If} ${Errors}
          ${SetupLog} "Could not remove $R0, which this version no longer ships"
        ${Else}
          ${SetupLog} "Removed $R0, which this version no longer ships"
        ${EndIf}
        Call RemoveEmptyFoldersOf
      ${EndIf}
    ${Loop}
    FileClose $0
  ${EndIf}
  CopyFiles /SILENT "${SHIPPED_LIST}" "$INSTDIR\${INSTALLED_LIST}"
  Pop $R1
  Pop $R0
  Pop $0
FunctionEnd

; Which lines of the installed-files list the installer follows (installed-files.nsh), run under
; Wine with the Windows tests: the exit code is the number of wrong verdicts, and each one is
; written to installed_list_lines_test.txt beside the program.
Target amd64-unicode
SilentInstall silent
OutFile "${OUTPUT}"
RequestExecutionLevel user
; Nothing is unpacked or logged here.
!define SHIPPED "${__FILE__}"
!macro SetupLogCall message
!macroend
!define SetupLog "!insertmacro SetupLogCall"
; Only the rule is called here, not the removal that uses it.
!pragma warning disable 6010
!include "installed-files.nsh"

Var Wrong
Var Report

; ${Expect} <line> <1 when it is followed, else 0>
!macro ExpectCall line followed
  StrCpy $R0 "${line}"
  Call IsInsideInstallFolder
  ${If} $R1 != ${followed}
    IntOp $Wrong $Wrong + 1
    FileWrite $Report "${line}: $R1, not ${followed}$\r$\n"
  ${EndIf}
!macroend
!define Expect "!insertmacro ExpectCall"

Section
  StrCpy $Wrong 0
  FileOpen $Report "$EXEDIR\installed_list_lines_test.txt" w
  ${Expect} "fizzwick-retired.dll" 1
  ${Expect} "platforms\qwindows.dll" 1
  ; A damaged list must never widen a delete: a wildcard would match every name it fits.
  ${Expect} "*" 0
  ${Expect} "*.cfg" 0
  ${Expect} "platforms\*" 0
  ${Expect} "retiredplugins\not?s.txt" 0
  ${Expect} "?" 0
  ; Out of the install folder.
  ${Expect} "..\outside.txt" 0
  ${Expect} "data\..\..\outside.txt" 0
  ${Expect} "\Windows\win.ini" 0
  ${Expect} "/etc/passwd" 0
  ${Expect} "C:\Windows\win.ini" 0
  ${Expect} "" 0
  FileClose $Report
  SetErrorLevel $Wrong
SectionEnd

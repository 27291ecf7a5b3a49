; The installer's own log: a silent install (the one the launcher's self-update starts) shows
; nothing, so what it waited for, what it removed and why it gave up are written to
; %TEMP%\fizzwick-launcher-setup.log, UTF-16 (the paths may hold any letters), appended run after
; run.
!include "FileFunc.nsh"

!define SETUP_LOG "$TEMP\fizzwick-launcher-setup.log"

; ${SetupLog} "<message>"
!macro SetupLogCall message
  Push "${message}"
  Call SetupLogWrite
!macroend
!define SetupLog "!insertmacro SetupLogCall"

Function SetupLogWrite
  Exch $0  ; the message
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  ${GetTime} "" "L" $2 $3 $4 $5 $6 $7 $8
  ClearErrors
  IfFileExists "${SETUP_LOG}" append
  FileOpen $1 "${SETUP_LOG}" w
  IfErrors done
  FileWriteUTF16LE /BOM $1 ""
  Goto write
  append:
  FileOpen $1 "${SETUP_LOG}" a
  IfErrors done
  FileSeek $1 0 END
  write:
  FileWriteUTF16LE $1 "$4-$3-$2 $6:$7:$8 ${VERSION} $0$\r$\n"
  FileClose $1
  done:
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; No launcher may run from the install folder while its files are replaced: Windows refuses to
; overwrite a program or DLL in use, and an install that stops half way leaves a launcher that
; does not start. A launcher found running from "$INSTDIR\${EXE}" is asked to close as the
; player would close it (its window gets WM_CLOSE, so a patch run ends as it does on the close
; button), and the installer waits for its process to end. While the game runs the launcher's
; window is hidden and is left alone: the launcher must see the game's exit code, so the
; installer waits for the window to come back. After ${LAUNCHER_WAIT_POLLS} polls of half a
; second the player is asked to close it and retry; a silent install gives up, logs why and
; ends with exit code 2.
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!define LAUNCHER_WAIT_POLLS 120
; PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE: enough to read the image name and to wait.
!define LAUNCHER_PROCESS_ACCESS 0x101000

; Out: $R9, a handle to a process whose program is "$INSTDIR\${EXE}", or 0 when none runs.
Function FindRunningLauncher
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  StrCpy $R9 0
  GetFullPathName $8 "$INSTDIR\${EXE}"
  System::Alloc 65536
  Pop $1
  System::Call 'kernel32::K32EnumProcesses(p r1, i 65536, *i .r2) i .r0'
  ${If} $0 <> 0
    IntOp $2 $2 / 4
    StrCpy $3 0
    ${DoWhile} $3 < $2
      IntOp $4 $3 * 4
      IntPtrOp $4 $1 + $4
      System::Call '*$4(i .r5)'
      System::Call 'kernel32::OpenProcess(i ${LAUNCHER_PROCESS_ACCESS}, i 0, i r5) p .r6'
      ${If} $6 P<> 0
        StrCpy $7 ${NSIS_MAX_STRLEN}
        System::Call 'kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r0, *i r7) i .r4'
        ; StrCmp ignores case, as Windows file names do.
        ${If} $4 <> 0
        ${AndIf} $0 == $8
          StrCpy $R9 $6
          ${Break}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r6)'
      ${EndIf}
      IntOp $3 $3 + 1
    ${Loop}
  ${EndIf}
  System::Free $1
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

; In: $R8, the launcher's process id. Posts WM_CLOSE to each of its shown top-level windows
; titled "${PRODUCT}" (the launcher's window, or the box of a second start saying it runs).
; Out: $R7 is 1 when a window was asked.
Function AskLauncherToClose
  Push $0
  Push $1
  Push $2
  StrCpy $0 0
  ${Do}
    System::Call 'user32::FindWindowExW(p 0, p r0, p 0, w "${PRODUCT}") p .r0'
    ${IfThen} $0 P= 0 ${|} ${ExitDo} ${|}
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
    ${If} $1 = $R8
      System::Call 'user32::IsWindowVisible(p r0) i .r2'
      ${If} $2 <> 0
        System::Call 'user32::PostMessageW(p r0, i ${WM_CLOSE}, p 0, p 0)'
        StrCpy $R7 1
      ${EndIf}
    ${EndIf}
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function WaitForRunningLauncher
  Push $0
  Push $1
  Push $2
  Push $R7
  Push $R8
  Push $R9
  StrCpy $1 0  ; 1 once the wait is logged
  StrCpy $R7 0  ; 1 once the launcher was asked to close
  retry:
  StrCpy $0 0  ; polls so far
  ${Do}
    Call FindRunningLauncher
    ${IfThen} $R9 P= 0 ${|} ${ExitDo} ${|}
    ${If} $1 = 0
      ${SetupLog} "A launcher runs from $INSTDIR: waiting for it to end"
      StrCpy $1 1
    ${EndIf}
    System::Call 'kernel32::GetProcessId(p R9) i .R8'
    StrCpy $2 $R7
    Call AskLauncherToClose
    ${If} $R7 <> $2
      ${SetupLog} "Asked the launcher (process $R8) to close"
    ${EndIf}
    System::Call 'kernel32::WaitForSingleObject(p R9, i 500)'
    System::Call 'kernel32::CloseHandle(p R9)'
    IntOp $0 $0 + 1
    ${If} $0 >= ${LAUNCHER_WAIT_POLLS}
      ${SetupLog} "The launcher (process $R8) is still running"
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${PRODUCT} is still running from$\r$\n$INSTDIR$\r$\n(or the game is). Close it, then choose Retry." \
        /SD IDCANCEL IDRETRY retry
      ${SetupLog} "Not installed: the launcher did not end"
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${Loop}
  ${If} $1 = 1
    ${SetupLog} "The launcher has ended"
  ${EndIf}
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

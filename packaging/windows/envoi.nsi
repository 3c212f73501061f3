; The envoi installer: envoi.exe and what it needs into Program Files, a Start-menu entry,
; an uninstaller and the Add/Remove Programs entry. /S installs (and uninstalls) silently.
;   makensis -DVERSION=1.0.0 -DSTAGE=dir -DFILES=files.nsh -DOUTFILE=setup.exe envoi.nsi
; STAGE holds the files as `cmake --install` laid them out; FILES names each of them, so
; the uninstaller removes what was installed and nothing else, whatever folder was chosen.
;
; Neither touches a file of the folder while a program holds one (Windows would keep the
; running exe and DLLs and replace the rest), and neither installs an older envoi over a
; newer one unasked. The uninstaller and its entry are written before anything else, so
; that whatever else fails, what is left can be removed. Exit codes, for whoever deploys
; it (Win32 error numbers, which deployment tools name):
;      0  done
;      1  cancelled by the person at the screen
;     32  a file of the folder is in use, by an envoi started from it or another program
;         (ERROR_SHARING_VIOLATION): nothing was changed; close it and run again
;   1638  a newer envoi is installed (ERROR_PRODUCT_VERSION): nothing was changed
;   1603  a step failed (ERROR_INSTALL_FAILURE). The installer: without the uninstaller or
;         its entry, nothing of envoi was touched (a first install leaves nothing); after
;         them (a file taken by a program after the check, the shortcut, the event log's
;         source), the uninstaller and its entry stay, with no version. The uninstaller: a
;         file taken after the check, or a key that could not go: the uninstaller and its
;         entry stay with what is left. uninstall.exe: the uninstaller did not start.
;   3010  uninstalled, but uninstall.exe and the empty folder go at the next boot
;         (ERROR_SUCCESS_REBOOT_REQUIRED; only when %TEMP% is on another drive)
; uninstall.exe (uninstall.cpp, LAUNCHER) runs NSIS's uninstaller, uninstall.dat, from a
; copy in %TEMP% and returns once it has ended: its exit code comes after the files are gone.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"

!define PUBLISHER "envoi developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\envoi"
; The Application log's source envoi writes to (app/win32/Session.cpp): envoi.exe holds the
; texts of its events, so that Event Viewer shows them without "description not found".
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\envoi"
!ifndef LAUNCHER ; beside the stage, in the build directory of scripts/package-windows
  !define LAUNCHER "${STAGE}/../../packaging/windows/uninstall.exe"
!endif
!define EXIT_CANCELLED 1
!define EXIT_IN_USE 32
!define EXIT_INCOMPLETE 1603
!define EXIT_NEWER 1638
!define EXIT_REBOOT 3010
!ifdef SIGN ; the signing command of scripts/package-windows, given a certificate
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

Name "envoi ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\envoi"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "envoi"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "envoi ${VERSION} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "2026 ${PUBLISHER}"

!define MUI_ICON "${STAGE}/envoi.ico"
!define MUI_UNICON "${STAGE}/envoi.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.FitConfirmLabel
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"
!include /CHARSET=UTF8 "${__FILEDIR__}/texts.nsh"
; At the foot of every page, in place of NSIS's own name and version.
BrandingText "envoi ${VERSION}"

Var InUse ; what was found in use: "" for nothing, "envoi" for envoi.exe, else a file's path
Var Failed ; 1 once a step could not be done: the exit code is then 1603
Var Previous ; the entry's uninstaller before this install, "" when there was none
Var Removable ; 1 once the uninstaller and its entry are written

; Nothing of the folder may be in use when its files are replaced or removed: a file that
; cannot be opened for writing for a sharing or lock violation is held, as a running
; program's exe and DLLs are (envoi started from the folder, by any user, or a program that
; loaded one of its DLLs). What runs elsewhere (a portable envoi, anything else) holds none
; of them and is left alone. Any other refusal is not a program's: the step that replaces
; the file fails and says so. Sets $InUse.
!macro IN_USE_CHECKS un
Function ${un}ProbeFile
  ; The uninstaller's own files are not envoi's to be in use: uninstall.exe waits for it.
  ${If} $R9 != $EXEPATH
  ${AndIf} "${un}$R9" != "un.$INSTDIR\uninstall.exe"
    ; GENERIC_WRITE, no sharing, OPEN_EXISTING: opened and closed, never written.
    System::Call 'kernel32::CreateFileW(w R9, i 0x40000000, i 0, p 0, i 3, i 0, p 0) p.R0 ?e'
    Pop $R1
    ${If} $R0 P= -1
      ${If} $R1 = 32 ; ERROR_SHARING_VIOLATION
      ${OrIf} $R1 = 33 ; ERROR_LOCK_VIOLATION
        StrCpy $InUse $R9
        Push StopLocate
        Return
      ${EndIf}
    ${Else}
      System::Call 'kernel32::CloseHandle(p R0)'
    ${EndIf}
  ${EndIf}
  Push ""
FunctionEnd

Function ${un}FindInUse
  StrCpy $InUse ""
  ; envoi.exe first, so that an envoi started from the folder is named as such.
  StrCpy $R9 "$INSTDIR\envoi.exe"
  Call ${un}ProbeFile
  Pop $R0
  ${If} $InUse != ""
    StrCpy $InUse envoi
  ${ElseIf} ${FileExists} "$INSTDIR\*.*"
    ${Locate} "$INSTDIR" "/L=F" ${un}ProbeFile
  ${EndIf}
FunctionEnd

; Returns once nothing is in use, before any file is touched. Interactive: the person closes
; what holds it and chooses Retry, or Cancel (exit 1). Silent: exit 32 at once.
Function ${un}WaitUntilClosed
  ${Do}
    Call ${un}FindInUse
    ${If} $InUse == ""
      Return
    ${EndIf}
    ${If} ${Silent}
      SetErrorLevel ${EXIT_IN_USE}
      Quit
    ${EndIf}
    ${If} $InUse == envoi
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(EnvoiRunning)" IDRETRY retry
    ${Else}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(FileInUse)" IDRETRY retry
    ${EndIf}
    SetErrorLevel ${EXIT_CANCELLED}
    Quit
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro IN_USE_CHECKS ""
!insertmacro IN_USE_CHECKS "un."

; An older envoi over a newer one only when asked for; a silent install refuses it (1638).
; The same version again repairs.
Function .onInit
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} $0 "${VERSION}" $1
    ${If} $1 = 1
      ${If} ${Silent}
        SetErrorLevel ${EXIT_NEWER}
        Quit
      ${EndIf}
      MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(NewerInstalled)" IDYES replace
      SetErrorLevel ${EXIT_CANCELLED}
      Quit
      replace:
    ${EndIf}
  ${EndIf}
FunctionEnd

; A file put in place whole or not at all: written beside it, then moved over it, so that
; the one already there (an earlier uninstaller, which its entry runs) stays if it fails.
; $0 becomes "failed" when it does. (Reading the error flag clears it.)
!macro REPLACE_WITH NEW TARGET
  ${If} ${Errors}
    StrCpy $0 failed
  ${ElseIf} $0 == ""
    System::Call 'kernel32::MoveFileExW(w "${NEW}", w "${TARGET}", i 1) i.r1' ; MOVEFILE_REPLACE_EXISTING
    ${If} $1 = 0
      StrCpy $0 failed
    ${EndIf}
  ${EndIf}
  Delete "${NEW}"
!macroend

; What makes the rest removable, first: $0 is "" once written, else "failed".
Function WriteUninstallerAndEntry
  StrCpy $0 ""
  ClearErrors
  CreateDirectory "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.dat.new"
  !insertmacro REPLACE_WITH "$INSTDIR\uninstall.dat.new" "$INSTDIR\uninstall.dat"
  ${If} $0 != ""
    Return
  ${EndIf}
  ClearErrors
  SetOutPath "$INSTDIR"
  File "/oname=uninstall.exe.new" "${LAUNCHER}"
  !insertmacro REPLACE_WITH "$INSTDIR\uninstall.exe.new" "$INSTDIR\uninstall.exe"
  ${If} $0 != ""
    Return
  ${EndIf}
  ClearErrors
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "envoi"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\envoi.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  ${If} ${Errors}
    StrCpy $0 failed
  ${EndIf}
FunctionEnd

; What a first install that could not write its uninstaller or entry leaves: nothing. Over
; an earlier install, that one stays as it was, its entry still removing it.
Function UndoFirstInstall
  ${If} $Previous == ""
    Delete "$INSTDIR\uninstall.dat"
    Delete "$INSTDIR\uninstall.exe"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    RMDir "$INSTDIR"
  ${EndIf}
FunctionEnd

Section "envoi"
  SetShellVarContext all
  Call WaitUntilClosed
  ReadRegStr $Previous HKLM "${UNINSTALL_KEY}" "UninstallString"
  Call WriteUninstallerAndEntry
  ${If} $0 != ""
    Call UndoFirstInstall
    MessageBox MB_OK|MB_ICONSTOP "$(NotInstalled)" /SD IDOK
    SetErrorLevel ${EXIT_INCOMPLETE}
    Return
  ${EndIf}
  StrCpy $Removable 1

  ; A program took a file between the check and here: the folder is part old, part new.
  ; Each step after the entry is tried, whatever failed before it.
  ClearErrors
  !define INSTALL
  !include "${FILES}"
  !undef INSTALL
  ${If} ${Errors}
    StrCpy $Failed 1
  ${EndIf}
  CreateShortcut "$SMPROGRAMS\envoi.lnk" "$INSTDIR\envoi.exe" "" "$INSTDIR\envoi.exe" 0 SW_SHOWNORMAL "" \
    "$(ShortcutDescription)"
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\envoi.exe"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7 ; error, warning, information
  ${If} ${Errors}
    StrCpy $Failed 1
  ${EndIf}
  ; This version only when all of it is in: an incomplete install is said to be none, so
  ; that any version may repair it.
  ${If} $Failed != 1
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    ${If} ${Errors}
      StrCpy $Failed 1
    ${EndIf}
  ${EndIf}
  ${If} $Failed == 1
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    MessageBox MB_OK|MB_ICONSTOP "$(NotAllInstalled)" /SD IDOK
    SetErrorLevel ${EXIT_INCOMPLETE}
  ${EndIf}
SectionEnd

; Aborted at a file that could not be written (the person chose Abort): as any other failure.
Function .onInstFailed
  ${If} $Removable == 1
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${Else}
    Call UndoFirstInstall
  ${EndIf}
  SetErrorLevel ${EXIT_INCOMPLETE}
FunctionEnd

; The confirm page's "Uninstalling from:" as wide as its text in the page's font, the
; folder's field beside it: the page's layout leaves it too narrow for it at 96 DPI.
Function un.FitConfirmLabel
  FindWindow $0 "#32770" "" $HWNDPARENT
  GetDlgItem $1 $0 1029 ; the label
  GetDlgItem $2 $0 1000 ; the folder
  System::Call 'user32::GetWindowTextW(p r1, w .r3, i ${NSIS_MAX_STRLEN})'
  StrLen $4 $3
  SendMessage $1 ${WM_GETFONT} 0 0 $5
  System::Call 'user32::GetDC(p r1) p.r6'
  System::Call 'gdi32::SelectObject(p r6, p r5) p.r7'
  System::Call '*(i, i) p.r8'
  System::Call 'gdi32::GetTextExtentPoint32W(p r6, w r3, i r4, p r8)'
  System::Call '*$8(i .r9, i)'
  System::Free $8
  System::Call 'gdi32::SelectObject(p r6, p r7)'
  System::Call 'user32::ReleaseDC(p r1, p r6)'
  ; Both rectangles in the page's coordinates: left, top, right, bottom.
  System::Call '*(i, i, i, i) p.r8'
  System::Call 'user32::GetWindowRect(p r1, p r8)'
  System::Call 'user32::MapWindowPoints(p 0, p r0, p r8, i 2)'
  System::Call '*$8(i .R0, i .R1, i .R2, i .R3)'
  System::Call 'user32::GetWindowRect(p r2, p r8)'
  System::Call 'user32::MapWindowPoints(p 0, p r0, p r8, i 2)'
  System::Call '*$8(i .R4, i .R5, i .R6, i .R7)'
  System::Free $8
  IntOp $R8 $R2 - $R0
  ${If} $R8 < $9
    IntOp $R9 $R4 - $R2 ; the gap between them, kept
    IntOp $R2 $R0 + $9
    IntOp $R4 $R2 + $R9
    IntOp $R3 $R3 - $R1
    IntOp $R7 $R7 - $R5
    IntOp $R6 $R6 - $R4
    System::Call 'user32::SetWindowPos(p r1, p 0, i R0, i R1, i r9, i R3, i 0x14)' ; SWP_NOZORDER|SWP_NOACTIVATE
    System::Call 'user32::SetWindowPos(p r2, p 0, i R4, i R5, i R6, i R7, i 0x14)'
  ${EndIf}
FunctionEnd

; The uninstaller's own files, last. uninstall.exe, waiting for this one to end, cannot be
; deleted but can be moved out of the folder (a running exe can be renamed on its drive),
; and is deleted at the next boot, as NSIS's copies in %TEMP% are.
Function un.RemoveUninstaller
  Delete "$INSTDIR\uninstall.dat"
  ClearErrors
  Delete "$INSTDIR\uninstall.exe"
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  GetTempFileName $0
  Delete $0
  ClearErrors
  Rename "$INSTDIR\uninstall.exe" $0
  ${If} ${Errors}
    ; %TEMP% on another drive: the file and the folder go at the next boot.
    Delete /REBOOTOK "$INSTDIR\uninstall.exe"
    RMDir /REBOOTOK "$INSTDIR"
    SetErrorLevel ${EXIT_REBOOT}
  ${Else}
    Delete /REBOOTOK $0
  ${EndIf}
FunctionEnd

; A key of HKLM deleted; the error flag set when it is still there (not when it never was).
!macro UN_DELETE_KEY KEY
  DeleteRegKey HKLM "${KEY}"
  ClearErrors
  EnumRegValue $0 HKLM "${KEY}" 0
  ${If} ${Errors}
    ClearErrors
  ${Else}
    SetErrors
  ${EndIf}
!macroend

Section "Uninstall"
  SetShellVarContext all
  Call un.WaitUntilClosed
  ClearErrors
  !define UNINSTALL
  !include "${FILES}"
  !undef UNINSTALL
  ${If} ${Errors}
    StrCpy $Failed 1
  ${EndIf}
  ; Each of envoi's folders once nothing is left in it: one that still holds a file the
  ; user put there stays, with it, and that is no failure.
  !define FOLDERS
  !include "${FILES}"
  !undef FOLDERS
  ClearErrors
  Delete "$SMPROGRAMS\envoi.lnk"
  ${If} ${Errors}
    StrCpy $Failed 1
  ${EndIf}
  !insertmacro UN_DELETE_KEY "${EVENT_SOURCE_KEY}"
  ${If} ${Errors}
    StrCpy $Failed 1
  ${EndIf}
  ; A program took a file since the check, or a key would not go: the uninstaller and its
  ; entry stay with what is left, so that it can be run again.
  ${If} $Failed != 1
    !insertmacro UN_DELETE_KEY "${UNINSTALL_KEY}"
    ${If} ${Errors}
      StrCpy $Failed 1
    ${EndIf}
  ${EndIf}
  ${If} $Failed == 1
    ; Part of it is gone: said to be no version, as an incomplete install is.
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    MessageBox MB_OK|MB_ICONSTOP "$(NotAllRemoved)" /SD IDOK
    SetErrorLevel ${EXIT_INCOMPLETE}
    Return
  ${EndIf}
  Call un.RemoveUninstaller
  RMDir "$INSTDIR"
SectionEnd

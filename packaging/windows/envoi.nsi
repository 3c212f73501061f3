; The envoi installer: envoi.exe and what it needs into Program Files, a Start-menu entry,
; an uninstaller and the Add/Remove Programs entry. /S installs (and uninstalls) silently.
;   makensis -DVERSION=1.0.0 -DSTAGE=dir -DFILES=files.nsh -DOUTFILE=setup.exe envoi.nsi
; STAGE holds the files as `cmake --install` laid them out; FILES names each of them, so
; the uninstaller removes what was installed and nothing else, whatever folder was chosen.
;
; Neither touches a file while envoi runs (Windows would keep the running exe and DLLs and
; replace the rest), and neither installs an older envoi over a newer one unasked. Exit
; codes, for whoever deploys it (Win32 error numbers, which deployment tools name):
;      0  done
;      1  cancelled by the person at the screen
;     32  envoi is running, or a file of its folder is in use (ERROR_SHARING_VIOLATION):
;         nothing was changed; close it and run again
;   1638  a newer envoi is installed (ERROR_PRODUCT_VERSION): nothing was changed
;   1603  a file was taken by a program after the check and could not be replaced or
;         removed (ERROR_INSTALL_FAILURE): the uninstaller and its entry stay; also
;         uninstall.exe's when it could not start the uninstaller (nothing removed)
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
; The mutex envoi.exe holds while it runs (app/win32/RunningMark.h), in every session.
!define RUNNING_MARK "org.example.envoi.running"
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
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"
!include /CHARSET=UTF8 "${__FILEDIR__}/texts.nsh"

Var InUse ; what was found in use: "" for nothing, "envoi" for its mark, else a file's path
Var Incomplete ; 1 when a file could not be replaced

; Nothing of envoi's may be in use when its files are replaced or removed: not its mark (any
; envoi.exe from this release on, wherever it was started), nor any file of $INSTDIR that
; cannot be opened for writing, as a running program's exe and DLLs cannot (an older envoi
; without the mark, a program that loaded one of the DLLs). Sets $InUse.
!macro MARK_HELD NAMESPACE
  ; SYNCHRONIZE. Access denied still means it exists: another user's envoi.
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${NAMESPACE}\${RUNNING_MARK}") p.R0 ?e'
  Pop $R1
  ${If} $R0 P<> 0
    System::Call 'kernel32::CloseHandle(p R0)'
    StrCpy $InUse envoi
  ${ElseIf} $R1 = 5
    StrCpy $InUse envoi
  ${EndIf}
!macroend

!macro IN_USE_CHECKS un
Function ${un}ProbeFile
  ; The uninstaller's own files are not envoi's to be in use: uninstall.exe waits for it.
  ${If} $R9 != $EXEPATH
  ${AndIf} "${un}$R9" != "un.$INSTDIR\uninstall.exe"
    ; GENERIC_WRITE, no sharing, OPEN_EXISTING: opened and closed, never written.
    System::Call 'kernel32::CreateFileW(w R9, i 0x40000000, i 0, p 0, i 3, i 0, p 0) p.R0 ?e'
    Pop $R1
    ${If} $R0 P= -1
      ${If} $R1 <> 2 ; ERROR_FILE_NOT_FOUND: gone meanwhile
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
  !insertmacro MARK_HELD Global
  !insertmacro MARK_HELD Local
  ${If} $InUse == ""
  ${AndIf} ${FileExists} "$INSTDIR\*.*"
    ${Locate} "$INSTDIR" "/L=F" ${un}ProbeFile
  ${EndIf}
FunctionEnd

; Returns once nothing is in use, before any file is touched. Interactive: the person closes
; envoi and chooses Retry, or Cancel (exit 1). Silent: exit 32 at once.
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

Section "envoi"
  SetShellVarContext all
  Call WaitUntilClosed
  ClearErrors
  !define INSTALL
  !include "${FILES}"
  !undef INSTALL
  ; A program took a file between the check and here: the folder is part old, part new.
  ; It stays removable (uninstaller, entry), but is not said to be this version.
  ${If} ${Errors}
    StrCpy $Incomplete 1
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.dat"
  File "/oname=uninstall.exe" "${LAUNCHER}"
  CreateShortcut "$SMPROGRAMS\envoi.lnk" "$INSTDIR\envoi.exe" "" "$INSTDIR\envoi.exe" 0 SW_SHOWNORMAL "" \
    "$(ShortcutDescription)"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "envoi"
  ${If} $Incomplete != 1
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  ${EndIf}
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\envoi.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\envoi.exe"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7 ; error, warning, information
  ${If} $Incomplete == 1
    MessageBox MB_OK|MB_ICONSTOP "$(NotAllReplaced)" /SD IDOK
    SetErrorLevel ${EXIT_INCOMPLETE}
  ${EndIf}
SectionEnd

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

Section "Uninstall"
  SetShellVarContext all
  Call un.WaitUntilClosed
  ClearErrors
  !define UNINSTALL
  !include "${FILES}"
  !undef UNINSTALL
  ; A program took a file since the check: the uninstaller, its entry and the shortcut stay
  ; with what is left, so that it can be run again.
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "$(NotAllRemoved)" /SD IDOK
    SetErrorLevel ${EXIT_INCOMPLETE}
    Return
  ${EndIf}
  Call un.RemoveUninstaller
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\envoi.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
SectionEnd

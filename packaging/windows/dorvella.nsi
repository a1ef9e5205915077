; The Windows installer of Dorvella Tool: a per-user installation (no administrator rights) of the
; program folder into %LOCALAPPDATA%\Programs\Dorvella Tool, built by scripts/package_windows.sh,
; which defines:
;
;   VERSION        the program's version (x.y.z), as in its version resource
;   PROGRAM_DIR    the program folder to install (the Windows build's bin/)
;   FILES_NSH      the generated list of that folder's files and folders (install_files.nsh)
;   UNFILES_NSH    the generated removals of the same files and folders (uninstall_files.nsh)
;   SIZE_KB        the folder's size, for the uninstall entry
;   ICON           the program's icon
;   OUTFILE        the installer to write
;
; Written at install, all under HKEY_CURRENT_USER: the uninstall entry, the handler of zondrel:
; URLs (the program's own registration, which an installed program does not repeat) and, when
; chosen, the Run value the program's "Start at login" setting uses. The Start-menu shortcut,
; and a desktop shortcut when chosen. uninstall.exe beside the programs marks the folder as an
; installed program's: its settings and logs live in the user's folders (%APPDATA%\Dorvella,
; %LOCALAPPDATA%\Dorvella\log).
;
; Command line (besides NSIS's own /S and /D=folder):
;   /AUTOSTART          start at login (the components page's choice; off by default)
;   /DESKTOPSHORTCUT    a desktop shortcut (off by default)
; The uninstaller's /REMOVESETTINGS removes %APPDATA%\Dorvella and %LOCALAPPDATA%\Dorvella too
; (the "Remove my settings" choice; kept by default).

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
; COMPRESSOR: NSIS's compressor (default solid LZMA; the upgrade test's older installer takes zlib,
; which builds faster).
!ifndef COMPRESSOR
  !define COMPRESSOR "/SOLID lzma"
!endif
SetCompressor ${COMPRESSOR}

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include WinMessages.nsh

!define PRODUCT "Dorvella Tool"
!define PUBLISHER "Dorvella Tool developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define URL_KEY "Software\Classes\zondrel"
; The class of the running program's hidden window, which quits on WM_CLOSE.
!define QUIT_WINDOW_CLASS "DorvellaToolQuitWindow"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
Caption "${PRODUCT} Setup"
UninstallCaption "${PRODUCT} Uninstall"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\dorvella.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Asks a running program to quit (WM_CLOSE to its hidden window) and waits for its process to
; end, 30 s at most each; the launcher ends with it. Fails (error flag) when one keeps running.
!macro CLOSE_RUNNING_PROGRAM un
Function ${un}CloseRunningProgram
  Push $0
  Push $1
  Push $2
  StrCpy $2 0
  ${Do}
    FindWindow $0 "${QUIT_WINDOW_CLASS}"
    ${If} $0 = 0
      ${Break}
    ${EndIf}
    ${If} $2 >= 3
      SetErrors
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    DetailPrint "Asking the running ${PRODUCT} to quit"
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
    ; SYNCHRONIZE, to wait for the process.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r1'
    System::Call 'user32::PostMessageW(p r0, i ${WM_CLOSE}, p 0, p 0)'
    ${If} $1 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r1, i 30000)'
      System::Call 'kernel32::CloseHandle(p r1)'
    ${Else}
      Sleep 1000
    ${EndIf}
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_PROGRAM ""
!insertmacro CLOSE_RUNNING_PROGRAM "un."

; Waits (10 s at most) until dorvella.exe in $INSTDIR can be written: the launcher ends just after
; the program it started.
!macro WAIT_FOR_LAUNCHER
  StrCpy $R0 0
  ${DoWhile} ${FileExists} "$INSTDIR\dorvella.exe"
    ClearErrors
    FileOpen $R1 "$INSTDIR\dorvella.exe" a
    ${IfNot} ${Errors}
      FileClose $R1
      ${Break}
    ${EndIf}
    ${If} $R0 >= 20
      ${Break}
    ${EndIf}
    IntOp $R0 $R0 + 1
    Sleep 500
  ${Loop}
!macroend

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call CloseRunningProgram
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "${PRODUCT} is still running. Quit it from its tray menu and run the setup again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  !insertmacro WAIT_FOR_LAUNCHER

  SetOutPath "$INSTDIR"
  !include "${FILES_NSH}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The same values the program writes when it registers itself.
  WriteRegStr HKCU "${URL_KEY}" "" "URL:Zondrel Protocol"
  WriteRegStr HKCU "${URL_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${URL_KEY}\shell\open\command" "" '"$INSTDIR\dorvella.exe" --url-callback "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\dorvella.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\dorvella.exe" "" "$INSTDIR\dorvella.exe" 0
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\dorvella.exe" "" "$INSTDIR\dorvella.exe" 0
SectionEnd

Section /o "Start at login" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\dorvella.exe"'
SectionEnd

; An upgrade or a second run keeps what was chosen before unless the choice is changed here: an
; unticked box removes the desktop shortcut or the Run value of this installation.
Section "-Choices not taken"
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${PRODUCT}.lnk"
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SecAutostart}
    ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
    ${If} $0 == '"$INSTDIR\dorvella.exe"'
      DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    ${EndIf}
  ${EndIf}
SectionEnd

Function .onInit
  SetShellVarContext current
  ; The choices of an earlier installation are this one's defaults.
  ${If} ${FileExists} "$DESKTOP\${PRODUCT}.lnk"
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${If} $0 != ""
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/DESKTOPSHORTCUT" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

Section "un.${PRODUCT}" SecUnProgram
  SectionIn RO
  Call un.CloseRunningProgram
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "${PRODUCT} is still running. Quit it from its tray menu and run the uninstaller again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  !insertmacro WAIT_FOR_LAUNCHER

  !include "${UNFILES_NSH}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: the folder may have been one of the user's own.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"

  ; The Run value and the URL handler only while they name this installation's program (a
  ; portable copy elsewhere may have registered itself since).
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${If} $0 == '"$INSTDIR\dorvella.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
  ReadRegStr $0 HKCU "${URL_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\dorvella.exe" --url-callback "%1"'
    DeleteRegKey HKCU "${URL_KEY}"
  ${EndIf}
SectionEnd

Section /o "un.Remove my settings" SecUnSettings
  RMDir /r "$APPDATA\Dorvella"
  RMDir /r "$LOCALAPPDATA\Dorvella"
SectionEnd

; The uninstall entry goes last, once everything else has gone.
Section "-un.Uninstall entry"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Function un.onInit
  SetShellVarContext current
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVESETTINGS" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecUnSettings}
  ${EndIf}
FunctionEnd

; The Windows installer of Brackwen Monitor: per user, without administrator
; rights. It puts both executables into %LocalAppData%\Programs\BrackwenMonitor,
; adds a Start-menu folder and an entry in the user's list of installed apps,
; and offers to run setup at the end. The uninstaller removes the logon entry
; first (BrackwenMonitorSetup.exe --remove-startup), ends the monitor, and
; removes every file it installed. The data folder (%AppData%\BrackwenMonitor,
; with the rig's credential and log) is the user's and stays.
;
; makensis -DVERSION=0.1.0 -DSTAGE=<folder with the installed files> -DOUTFILE=<installer.exe> installer.nsi

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "define VERSION"
!endif
!ifndef STAGE
  !error "define STAGE"
!endif
!ifndef OUTFILE
  !error "define OUTFILE"
!endif

!define PRODUCT "Brackwen Monitor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\BrackwenMonitor"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STARTMENU "$SMPROGRAMS\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; A fixed folder of the user's own: the uninstaller removes it whole, so it is
; never a folder the user chose and keeps other files in.
InstallDir "$LOCALAPPDATA\Programs\BrackwenMonitor"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Brackwen"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "LegalCopyright" "Brackwen"

!include MUI2.nsh
!include LogicLib.nsh

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION} for your user only; no administrator rights are needed.$\r$\n$\r$\nBrackwen Monitor uploads the telemetry of this rig's NVIDIA GPUs to Brackwen. It needs the NVIDIA driver, which brings nvidia-smi.$\r$\n$\r$\nTo pair the rig you need a pairing code: in Brackwen, go to Account & Pro, choose Add rig monitor, and create one."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\BrackwenMonitorSetup.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Pair this rig now (runs Brackwen Monitor setup)"
!define MUI_FINISHPAGE_TEXT "${PRODUCT} is installed in $INSTDIR.$\r$\n$\r$\nSetup asks for the pairing code and starts the monitor. You can run it later from the Start menu: ${PRODUCT}, Brackwen Monitor setup."
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Ends this user's running BrackwenMonitor.exe when it holds the installed
; file open, so that the file can be replaced or removed; $0 is 1 when a
; monitor was ended. Windows lets a user end only the user's own processes.
!macro STOP_MONITOR un
Function ${un}stopMonitor
  StrCpy $0 0
  IfFileExists "$INSTDIR\BrackwenMonitor.exe" 0 done
  ClearErrors
  FileOpen $1 "$INSTDIR\BrackwenMonitor.exe" a
  ${IfNot} ${Errors}
    FileClose $1
    Goto done
  ${EndIf}
  DetailPrint "Ending the running monitor"
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM BrackwenMonitor.exe'
  Pop $1
  StrCpy $0 1
  ; The file is free once the process has gone, which takes a moment.
  StrCpy $2 0
  ${Do}
    ClearErrors
    FileOpen $1 "$INSTDIR\BrackwenMonitor.exe" a
    ${IfNot} ${Errors}
      FileClose $1
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 > 40
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
  done:
FunctionEnd
!macroend
!insertmacro STOP_MONITOR ""
!insertmacro STOP_MONITOR "un."

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call stopMonitor
  StrCpy $3 $0
  File "${STAGE}\BrackwenMonitorSetup.exe"
  File "${STAGE}\BrackwenMonitor.exe"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "${STARTMENU}"
  CreateShortcut "${STARTMENU}\Brackwen Monitor setup.lnk" "$INSTDIR\BrackwenMonitorSetup.exe" "" "$INSTDIR\BrackwenMonitorSetup.exe" 0
  CreateShortcut "${STARTMENU}\Uninstall Brackwen Monitor.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Brackwen"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\BrackwenMonitorSetup.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; An update does not leave the rig unmonitored until the next logon.
  ${If} $3 == 1
    Exec '"$INSTDIR\BrackwenMonitor.exe" --background'
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; The logon entry goes first, while setup is there to remove it.
  ${If} ${FileExists} "$INSTDIR\BrackwenMonitorSetup.exe"
    DetailPrint "Removing the logon entry"
    nsExec::Exec '"$INSTDIR\BrackwenMonitorSetup.exe" --remove-startup'
    Pop $0
  ${EndIf}
  ; Whatever setup managed, no Run value may name a file that is about to go.
  ReadRegStr $0 HKCU "${RUN_KEY}" "BrackwenMonitor"
  ${If} $0 == '"$INSTDIR\BrackwenMonitor.exe" --background'
    DeleteRegValue HKCU "${RUN_KEY}" "BrackwenMonitor"
  ${EndIf}
  Call un.stopMonitor

  Delete "$INSTDIR\BrackwenMonitor.exe"
  Delete "$INSTDIR\BrackwenMonitorSetup.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${STARTMENU}\Brackwen Monitor setup.lnk"
  Delete "${STARTMENU}\Uninstall Brackwen Monitor.lnk"
  RMDir "${STARTMENU}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

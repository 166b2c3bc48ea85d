; The Windows installer of Brackwen Monitor: per user, without administrator
; rights. It puts both executables into %LocalAppData%\Programs\BrackwenMonitor,
; adds a Start-menu folder and an entry in the user's list of installed apps,
; and offers to run setup at the end. The uninstaller removes the startup entry
; when it names the installed monitor, ends the installed monitor, and
; removes every file it installed. The data folder (%AppData%\BrackwenMonitor,
; with the rig's credential and log) is the user's and stays. Neither touches
; another copy of the programs (a portable folder), its monitor or its startup
; entry.
;
; makensis -DVERSION=0.1.0 -DSTAGE=<folder with the installed files> -DOUTFILE=<installer.exe>
;          [-DICON=<file.ico>] [-DSIGN=<command that signs the file it is given>] installer.nsi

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
!define /date YEAR "%Y"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\BrackwenMonitor"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STARTMENU "$SMPROGRAMS\${PRODUCT}"
!define FOLDER "$LOCALAPPDATA\Programs\BrackwenMonitor"
!define DATA_FOLDER "%AppData%\BrackwenMonitor"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; A fixed folder of the user's own: the uninstaller removes it whole, so it is
; never a folder the user chose and keeps other files in.
; /D= cannot change it either (.onInit).
InstallDir "${FOLDER}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Brackwen"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "LegalCopyright" "Copyright (C) ${YEAR} Brackwen"
VIAddVersionKey "OriginalFilename" "BrackwenMonitor-${VERSION}-setup.exe"

; Both are signed as makensis writes them: the uninstaller before it goes
; into the installer, the installer last.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

!include MUI2.nsh
!include LogicLib.nsh

!define MUI_ABORTWARNING
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION} for your user only; no administrator rights are needed.$\r$\n$\r$\nBrackwen Monitor uploads the telemetry of this rig's NVIDIA GPUs to Brackwen. It needs the NVIDIA driver, which brings nvidia-smi.$\r$\n$\r$\nTo pair the rig you need a pairing code: in Brackwen, go to Account && Pro, choose Add rig monitor, and create one."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\BrackwenMonitorSetup.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Pair this rig now (runs Brackwen Monitor setup)"
!define MUI_FINISHPAGE_TEXT "${PRODUCT} is installed in $INSTDIR.$\r$\n$\r$\nSetup asks for the pairing code and starts the monitor. You can run it later from the Start menu: ${PRODUCT}, Brackwen Monitor setup.$\r$\n$\r$\nThe rig's credential and the monitor log are kept in ${DATA_FOLDER}."
; Setup starts the monitor itself: the installer starts one only when setup
; does not run (finishLeave).
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE finishLeave
!insertmacro MUI_PAGE_FINISH
; The page has room for about three lines.
!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT} will be removed from the folder below. The rig's credential and the monitor log stay in ${DATA_FOLDER}; delete that folder too to forget this rig."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var restartMonitor

; /D= would make a folder of the user's choice the install folder, whose
; README.txt install would overwrite and uninstall delete: the folder is fixed.
Function .onInit
  StrCpy $INSTDIR "${FOLDER}"
FunctionEnd
Function un.onInit
  StrCpy $INSTDIR "${FOLDER}"
FunctionEnd

; Ends every running monitor whose image is the installed BrackwenMonitor.exe,
; so that the file can be replaced or removed; $0 is 1 when one was ended.
; A monitor started from another folder (a portable copy) is left alone, and
; so are other users' monitors: their image is another file.
!macro STOP_MONITOR un
Function ${un}stopMonitor
  StrCpy $0 0
  ; TH32CS_SNAPPROCESS
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r1'
  ${If} $1 P= -1
    DetailPrint "Cannot list the running processes"
    Return
  ${EndIf}
  ; PROCESSENTRY32W: 568 bytes on x64; dwSize first, th32ProcessID at byte 8.
  System::Alloc 568
  Pop $2
  System::Call '*$2(i 568)'
  System::Call 'kernel32::Process32FirstW(p r1, p r2) i .r3'
  ${DoWhile} $3 <> 0
    System::Call '*$2(i, i, i .r4)'
    ; PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE
    System::Call 'kernel32::OpenProcess(i 0x101001, i 0, i r4) p .r5'
    ${If} $5 P<> 0
      System::Call 'kernel32::QueryFullProcessImageNameW(p r5, i 0, w .r6, *i ${NSIS_MAX_STRLEN}) i .r7'
      ; == compares without regard to case, as Windows compares paths.
      ${If} $7 <> 0
      ${AndIf} $6 == "$INSTDIR\BrackwenMonitor.exe"
        DetailPrint "Ending the running monitor (process $4)"
        System::Call 'kernel32::TerminateProcess(p r5, i 1)'
        System::Call 'kernel32::WaitForSingleObject(p r5, i 10000)'
        StrCpy $0 1
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r5)'
    ${EndIf}
    System::Call '*$2(i 568)'
    System::Call 'kernel32::Process32NextW(p r1, p r2) i .r3'
  ${Loop}
  System::Free $2
  System::Call 'kernel32::CloseHandle(p r1)'
  ${If} $0 == 1
    ; The file is free once the process has gone, which can take a moment.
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
  ${EndIf}
FunctionEnd
!macroend
!insertmacro STOP_MONITOR ""
!insertmacro STOP_MONITOR "un."

; Starts the installed monitor again when the install ended one, once.
Function startMonitor
  ${If} $restartMonitor == 1
    StrCpy $restartMonitor 0
    Exec '"$INSTDIR\BrackwenMonitor.exe" --background'
  ${EndIf}
FunctionEnd

; Setup, when the finish page runs it, starts the monitor itself: then the
; installer does not start a second one.
Function finishLeave
  ${NSD_GetState} $mui.FinishPage.Run $1
  ${If} $1 == ${BST_CHECKED}
    StrCpy $restartMonitor 0
  ${EndIf}
  Call startMonitor
FunctionEnd

; The window closed without the finish page's button.
Function .onGUIEnd
  Call startMonitor
FunctionEnd

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call stopMonitor
  StrCpy $restartMonitor $0
  File "${STAGE}\BrackwenMonitorSetup.exe"
  File "${STAGE}\BrackwenMonitor.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\README.md"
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

  ; An update does not leave the rig unmonitored until the next logon: a
  ; silent install starts the monitor it ended at once, an install with pages
  ; when the finish page does not run setup.
  ${If} ${Silent}
    Call startMonitor
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; The startup entry goes only when it starts the installed monitor: a
  ; portable copy's entry stays.
  ReadRegStr $0 HKCU "${RUN_KEY}" "BrackwenMonitor"
  StrCpy $1 '"$INSTDIR\BrackwenMonitor.exe"'
  StrLen $2 $1
  StrCpy $0 $0 $2
  ${If} $0 == $1
    DetailPrint "Removing the logon entry"
    DeleteRegValue HKCU "${RUN_KEY}" "BrackwenMonitor"
  ${EndIf}
  Call un.stopMonitor

  Delete "$INSTDIR\BrackwenMonitor.exe"
  Delete "$INSTDIR\BrackwenMonitorSetup.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${STARTMENU}\Brackwen Monitor setup.lnk"
  Delete "${STARTMENU}\Uninstall Brackwen Monitor.lnk"
  RMDir "${STARTMENU}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

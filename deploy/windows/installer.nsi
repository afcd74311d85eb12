; The Windows players' installer: the launcher, its updater, the browser's runtime files and the
; deployment settings into Program Files; shortcuts in the Start menu and on the desktop; an
; entry in the installed programs whose uninstaller removes the game folder with everything the
; launcher downloaded into it.
;
; Built by cmake/Installer.cmake with makensis; the defines it passes:
;   ARCH       x86 (what players get) or amd64 (the twin the test suites run under wine64)
;   VERSION    a.b.c.d
;   STAGE      a folder holding exactly the files to install (kelra2launcher.exe, ZulLauncher.exe,
;              kelra2.settings, launcher\...)
;   ICON       the launcher's icon
;   OUTFILE    the installer to write

Unicode true
Target ${ARCH}-unicode
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define PRODUCT "Vardo2"
!define COMPANY "Quintor"
!define LAUNCHER "kelra2launcher.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; What the launcher writes outside its folder: the machine's terms-of-use flag.
!define TERMS_FLAG "$WINDIR\vardo2_validated.ini"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
!if "${ARCH}" == "amd64"
  InstallDir "$PROGRAMFILES64\${PRODUCT}"
!else
  InstallDir "$PROGRAMFILES\${PRODUCT}"
!endif
; A repair or an upgrade goes where the first installation went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${COMPANY} ${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COMPANY}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"
!insertmacro MUI_LANGUAGE "English"
LangString FolderRefused ${LANG_PORTUGUESEBR} "Escolha uma pasta vazia para o jogo: ao desinstalar, a pasta inteira é removida."
LangString FolderRefused ${LANG_ENGLISH} "Choose an empty folder for the game: uninstalling removes the whole folder."

; The uninstaller removes the whole folder, so the folder must be the game's alone: empty, or
; an earlier installation of it. A drive's root is never one. $R0: "1" when $INSTDIR may be used.
Function CheckGameFolder
  StrCpy $R0 0
  StrLen $0 $INSTDIR
  IntCmp $0 3 done done
  StrCpy $R0 1
  IfFileExists "$INSTDIR\${LAUNCHER}" done
  FindFirst $1 $2 "$INSTDIR\*"
  ${DoWhile} $2 != ""
    ${If} $2 != "."
    ${AndIf} $2 != ".."
      StrCpy $R0 0
      ${Break}
    ${EndIf}
    FindNext $1 $2
  ${Loop}
  FindClose $1
done:
FunctionEnd

Function .onVerifyInstDir
  Call CheckGameFolder
  StrCmp $R0 1 +2
    Abort
FunctionEnd

Function .onInit
  !if "${ARCH}" == "amd64"
    SetRegView 64
  !endif
  SetShellVarContext all
FunctionEnd

Section "${PRODUCT}"
  ; A silent installation (/S /D=...) has no directory page to refuse a folder.
  Call CheckGameFolder
  ${If} $R0 != 1
    MessageBox MB_ICONSTOP "$(FolderRefused)" /SD IDOK
    Abort
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "${STAGE}/${LAUNCHER}"
  File "${STAGE}/ZulLauncher.exe"
  ; The settings of an earlier installation stay: its operator's key and addresses are the ones
  ; the installed release was checked with.
  SetOverwrite off
  File "${STAGE}/kelra2.settings"
  SetOverwrite on
  SetOutPath "$INSTDIR\launcher"
  File /r "${STAGE}/launcher/*"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\${LAUNCHER}" "" "$INSTDIR\${LAUNCHER}" 0
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${LAUNCHER}" "" "$INSTDIR\${LAUNCHER}" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${LAUNCHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  !if "${ARCH}" == "amd64"
    SetRegView 64
  !endif
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  Delete "${TERMS_FLAG}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The game folder holds the launcher and what it downloaded and wrote (game files, options,
  ; logs, the browser's profile): the installer took it empty, so all of it goes. Only a folder
  ; that still holds the launcher is taken, so a moved or damaged uninstaller removes nothing
  ; of someone else's.
  IfFileExists "$INSTDIR\${LAUNCHER}" 0 +2
    RMDir /r "$INSTDIR"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
SectionEnd

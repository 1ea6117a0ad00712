; Morvane's installer: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\Morvane, a Start-menu shortcut, an entry in the user's list of
; installed programs, and an uninstaller that leaves the user's runtime root
; (%LOCALAPPDATA%\Morvane: photographs, results, database) unless told to remove it.
;
; Made by installer.sh, which passes:
;   VERSION     the program's version
;   SOURCE      the folder of the program and everything it needs
;   FILE_LIST   an include file with UninstallFiles, deleting exactly what was installed
;   ICON        the program's .ico
;   OUTFILE     the installer to write

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Morvane"
!define RUNTIME_ROOT "$LOCALAPPDATA\Morvane"

Name "Morvane"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Morvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Morvane"
VIAddVersionKey /LANG=0 "FileDescription" "Morvane Setup"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "Morvane"
VIAddVersionKey /LANG=0 "LegalCopyright" "Morvane"

; The uninstaller speaks the language the installer was run in.
!define MUI_LANGDLL_REGISTRY_ROOT HKCU
!define MUI_LANGDLL_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "InstallerLanguage"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\morvane.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README-Windows.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Korean"
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_RESERVEFILE_LANGDLL

LangString ProgramSection ${LANG_KOREAN} "Morvane 프로그램"
LangString ProgramSection ${LANG_ENGLISH} "Morvane program"
LangString ProgramSectionText ${LANG_KOREAN} "프로그램 파일, 시작 메뉴 바로 가기와 설치된 프로그램 목록의 항목을 지웁니다."
LangString ProgramSectionText ${LANG_ENGLISH} "Removes the program files, the Start-menu shortcut and the entry in the list of installed programs."
LangString DataSection ${LANG_KOREAN} "사용자 데이터도 삭제 (%LOCALAPPDATA%\Morvane)"
LangString DataSection ${LANG_ENGLISH} "Also remove my data (%LOCALAPPDATA%\Morvane)"
LangString DataSectionText ${LANG_KOREAN} "설정(config.json), 데이터베이스, 로그와 그 안의 input·output·completed·failed 폴더의 사진과 결과를 모두 지웁니다. 되돌릴 수 없습니다."
LangString DataSectionText ${LANG_ENGLISH} "Deletes the settings (config.json), the database, the logs and the photographs and results in its input, output, completed and failed folders. This cannot be undone."

!include "${FILE_LIST}"

Function .onInit
  ; The language page (none for a silent install, which takes the system's language).
  !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

Function un.onInit
  !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

Section "Morvane" ProgramInstall
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Morvane.lnk" "$INSTDIR\morvane.exe" "" "$INSTDIR\morvane.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Morvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Morvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\morvane.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "${MUI_LANGDLL_REGISTRY_VALUENAME}" $LANGUAGE
SectionEnd

Section "un.$(ProgramSection)" ProgramUninstall
  SectionIn RO
  SetShellVarContext current
  ; Only what the installer put there: a folder chosen by hand may hold other files.
  Call un.UninstallFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Morvane.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.$(DataSection)" DataUninstall
  SetShellVarContext current
  RMDir /r "${RUNTIME_ROOT}"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${ProgramUninstall} $(ProgramSectionText)
  !insertmacro MUI_DESCRIPTION_TEXT ${DataUninstall} $(DataSectionText)
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

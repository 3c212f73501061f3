// The mark by which envoi's installer and uninstaller know that envoi runs, before they
// touch a file: Windows will not let a running program's exe and DLLs be replaced.
//
//   RunningMarkName   the mutex's name, without its namespace; the installer's script names it too
//   HoldRunningMark() creates (or opens) the mutex in the Global\ and Local\ namespaces and
//                     keeps both handles for the process's life: Windows closes them when
//                     it ends, however it ends
#pragma once

inline constexpr const wchar_t* RunningMarkName = L"org.example.envoi.running";

void HoldRunningMark();

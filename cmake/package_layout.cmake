# Run by CPack between staging the install and packing it. The package is to be unpacked into
# ~/.local, whose path is not known yet, and the desktop does not look in PATH for a program it
# may not find there (~/.local/bin is on PATH only from the next login on Debian): so the desktop
# entry reaches the link and the output folder through $HOME, by a short sh command line without
# TryExec. The app folder gets its install list, by path relative to the prefix, for
# scripts/uninstall.sh; the converter and the output folder are never in it.
file(GLOB_RECURSE entries "${CPACK_TEMPORARY_DIRECTORY}/*/share/applications/versefold-web.desktop")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "/share/applications/versefold-web.desktop$" "" root "${entry}")
  set(ENTRY_TEMPLATE "${CPACK_VERSEFOLD_ENTRY_TEMPLATE}")
  set(ENTRY_EXEC sh -c "exec \"$HOME/.local/bin/versefold-web\"")
  set(ENTRY_TRY_EXEC "")
  set(ENTRY_OPEN_OUTPUT sh -c "exec xdg-open \"$HOME/.local/lib/versefold-web/output\"")
  set(ENTRY_OUTPUT "${entry}")
  include("${CMAKE_CURRENT_LIST_DIR}/desktop_entry.cmake")

  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(SORT files)
  set(list "")
  foreach(f IN LISTS files)
    string(APPEND list "file ${f}\n")
  endforeach()
  string(APPEND list "dir lib/versefold-web\n")
  file(WRITE "${root}/lib/versefold-web/installed-files.txt" "${list}")
endforeach()

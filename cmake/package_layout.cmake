# Run by CPack between staging the install and packing it. The package is unpacked into a
# prefix that is not known yet (~/.local as a rule), so its desktop entry names the program by
# name, found in PATH through the link in the prefix's bin, instead of by the staging path.
file(GLOB_RECURSE entries "${CPACK_TEMPORARY_DIRECTORY}/*/share/applications/versefold-web.desktop")
foreach(entry IN LISTS entries)
  set(ENTRY_TEMPLATE "${CPACK_VERSEFOLD_ENTRY_TEMPLATE}")
  set(ENTRY_EXEC versefold-web)
  set(ENTRY_OUTPUT "${entry}")
  include("${CMAKE_CURRENT_LIST_DIR}/desktop_entry.cmake")
endforeach()

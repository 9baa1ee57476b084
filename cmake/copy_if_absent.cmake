# Copies SOURCE to DEST only when nothing exists at DEST, so a real converter is never replaced.
if(NOT EXISTS "${DEST}" AND NOT IS_SYMLINK "${DEST}")
  configure_file("${SOURCE}" "${DEST}" COPYONLY)
  file(CHMOD "${DEST}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
endif()

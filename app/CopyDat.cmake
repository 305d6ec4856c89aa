# Copies the shipped data files into DEST, keeping any file already there:
# those hold a user's settings and server list.
file(MAKE_DIRECTORY "${DEST}")
foreach(name config.dat server.dat)
  if(NOT EXISTS "${DEST}/${name}")
    file(COPY "${SOURCE}/${name}" DESTINATION "${DEST}")
  endif()
endforeach()

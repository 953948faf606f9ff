# Runs once CPack has installed the files into its staging tree, before it
# packs them: removes the packages of earlier builds, so that
# build/package/quillmoth_*.deb names the one package about to be made, and
# gives every directory mode 0755, which the packer's umask may have
# narrowed (files get their modes from install() itself).
file(GLOB earlier "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}_*.deb")
if(earlier)
  file(REMOVE ${earlier})
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path ${CPACK_TEMPORARY_DIRECTORY} ${staged})
  if(IS_DIRECTORY ${path} AND NOT IS_SYMLINK ${path})
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

# Runs before CPack packs: removes the packages of earlier builds, so that
# build/package/quillmoth_*.deb names the one package about to be made.
file(GLOB earlier "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}_*.deb")
if(earlier)
  file(REMOVE ${earlier})
endif()

# How the launcher is installed and packaged. Every layout is the launcher's packaged form: a
# `resources` folder of pictures beside the executable (in a macOS bundle, in
# Contents/Resources), which is how the program tells an install from a development run.
#
# Linux: a Debian package (cpack -G DEB). The launcher and its resources get a folder of their own,
# /usr/lib/fizzwick-launcher; /usr/bin/fizzwick-launcher starts it with the game folder in the
# player's data folder, so game files, saved accounts and logs never land in the install folder.
# Desktop entry, hicolor icons and AppStream metadata make it a desktop application.
if(NOT TARGET fizzwick-launcher)
  return()
endif()

set(FZW_APP_ID com.fizzwick.Launcher)
set(FZW_ICON_SIZES 16 32 48 64 96 128 256)
string(TIMESTAMP FZW_RELEASE_DATE "%Y-%m-%d" UTC)  # honours SOURCE_DATE_EPOCH

# The pictures and the window's font the program loads, with the font's licence; the drawing
# sources and scripts stay in the repository.
function(fzw_install_resources destination)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION ${destination}/resources
    COMPONENT launcher FILES_MATCHING PATTERN "*.png" PATTERN "*.ttf" PATTERN "*-LICENSE.txt"
    PATTERN "src" EXCLUDE)
endfunction()

if(APPLE)
  # Fizzwick Launcher.app/Contents/MacOS/fizzwick-launcher, pictures in Contents/Resources/resources.
  set_target_properties(fizzwick-launcher PROPERTIES
    MACOSX_BUNDLE TRUE
    OUTPUT_NAME fizzwick-launcher
    MACOSX_BUNDLE_BUNDLE_NAME "Fizzwick Launcher"
    MACOSX_BUNDLE_GUI_IDENTIFIER ${FZW_APP_ID}
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    MACOSX_BUNDLE_COPYRIGHT "Fizzwick")
  install(TARGETS fizzwick-launcher BUNDLE DESTINATION . COMPONENT launcher)
  fzw_install_resources("fizzwick-launcher.app/Contents/Resources")
  set(CPACK_GENERATOR DragNDrop)
elseif(WIN32)
  # The game folder itself: executable, resources (with the updater's public key) and, supplied
  # with a release, WinSparkle.dll.
  install(TARGETS fizzwick-launcher RUNTIME DESTINATION . COMPONENT launcher)
  fzw_install_resources(".")
  install(FILES ${PROJECT_SOURCE_DIR}/resources/dsa_pub.pem DESTINATION resources COMPONENT launcher)
  set(CPACK_GENERATOR ZIP)
  # Built against the SDK: the DLLs beside it, resources in the executable, and the installer.
  if(FZW_WINDOWS_SDK)
    add_subdirectory(${PROJECT_SOURCE_DIR}/packaging/windows ${PROJECT_BINARY_DIR}/packaging/windows)
  endif()
else()
  set(FZW_INSTALL_FOLDER lib/fizzwick-launcher)
  install(TARGETS fizzwick-launcher RUNTIME DESTINATION ${FZW_INSTALL_FOLDER} COMPONENT launcher)
  fzw_install_resources(${FZW_INSTALL_FOLDER})
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/linux/fizzwick-launcher DESTINATION bin
    COMPONENT launcher)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/${FZW_APP_ID}.desktop
    DESTINATION share/applications COMPONENT launcher)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${FZW_APP_ID}.metainfo.xml
    ${PROJECT_BINARY_DIR}/packaging/${FZW_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${FZW_APP_ID}.metainfo.xml
    DESTINATION share/metainfo COMPONENT launcher)
  foreach(size ${FZW_ICON_SIZES})
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/icon_${size}x${size}.png
      DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${FZW_APP_ID}.png
      COMPONENT launcher)
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME fizzwick-launcher)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The shared libraries come from dpkg-shlibdeps. Certificate checks are always on, so the
  # system's trust store is needed too, though nothing links it.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.fizzwick.com/")
endif()

set(CPACK_PACKAGE_NAME fizzwick-launcher)
set(CPACK_PACKAGE_VENDOR "Fizzwick")
set(CPACK_PACKAGE_CONTACT "Fizzwick <support@fizzwick.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher of the online game Fizzwick")
set(CPACK_PACKAGE_DESCRIPTION
  "Brings the game files of Fizzwick up to date from the download mirrors, logs in at the account server and starts the game.")
set(CPACK_STRIP_FILES ON)
# Only the launcher's own files: tools and tests of the same tree never go into a package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};launcher;/")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)

# Build-time assets of the shell: the line icons' element table (from the
# icon package, fetched into the build tree), the placeholder icon art, and
# the application icons in the hicolor theme's sizes.

# The status item's menu is exported over D-Bus.
pkg_check_modules(ORVEL_DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
target_link_libraries(OrvelCore PUBLIC PkgConfig::ORVEL_DBUSMENU)

# The version whose icons have the element kinds and counts the program
# was drawn with; the generator refuses any other shape.
set(ORVEL_LUCIDE_VERSION 0.460.0)
set(ORVEL_GENERATED ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${ORVEL_GENERATED}/LucideData.cpp
  COMMAND ${CMAKE_SOURCE_DIR}/tools/lucide/fetch-and-generate ${ORVEL_LUCIDE_VERSION}
          ${CMAKE_BINARY_DIR}/npm ${ORVEL_GENERATED}/LucideData.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/lucide/fetch-and-generate ${CMAKE_SOURCE_DIR}/tools/lucide/generate.mjs
  COMMENT "Generating the line icons' element table"
  VERBATIM)
target_sources(OrvelCore PRIVATE ${ORVEL_GENERATED}/LucideData.cpp)

# Placeholder icon art, drawn from the brand glyph.
add_executable(orvel-icon-art tools/brand/make-icon-art.cpp)
target_link_libraries(orvel-icon-art PRIVATE OrvelCore)
set(ORVEL_ICON_ART ${ORVEL_BUILD_RESOURCES}/Brand/Art/icon-1024.png)
add_custom_command(
  OUTPUT ${ORVEL_ICON_ART}
  COMMAND orvel-icon-art ${ORVEL_ICON_ART}
  DEPENDS orvel-icon-art
  COMMENT "Drawing the placeholder icon art"
  VERBATIM)
add_custom_target(orvel-icon-art-file DEPENDS ${ORVEL_ICON_ART})
add_dependencies(orvel-icon-art-file orvel-resources)
add_dependencies(orvel orvel-icon-art-file)

# The application icon in the hicolor sizes, rendered by the program itself.
set(ORVEL_HICOLOR ${CMAKE_BINARY_DIR}/icons/hicolor)
set(ORVEL_HICOLOR_FILES)
foreach(size 16 32 64 128 256 512)
  list(APPEND ORVEL_HICOLOR_FILES ${ORVEL_HICOLOR}/${size}x${size}/apps/com.orvel.ai.mac.png)
endforeach()
add_custom_command(
  OUTPUT ${ORVEL_HICOLOR_FILES}
  COMMAND $<TARGET_FILE:orvel> --render-iconset ${CMAKE_BINARY_DIR}/icons/iconset
  COMMAND ${CMAKE_COMMAND} -DICONSET=${CMAKE_BINARY_DIR}/icons/iconset -DHICOLOR=${ORVEL_HICOLOR}
          -P ${CMAKE_SOURCE_DIR}/cmake/IconsetToHicolor.cmake
  DEPENDS orvel ${ORVEL_ICON_ART} ${CMAKE_SOURCE_DIR}/cmake/IconsetToHicolor.cmake
  COMMENT "Rendering the application icons"
  VERBATIM)
add_custom_target(orvel-icons ALL DEPENDS ${ORVEL_HICOLOR_FILES})

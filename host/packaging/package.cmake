# The Debian package: `make package` (the `package` target of the build folder)
# writes build/velnor-pdf_<version>_<arch>.deb with everything installed under /usr.

# --- installed beside the program --------------------------------------------
# Manual pages and changelogs are installed compressed; -n leaves the name and
# time out of the header so that the same source gives the same bytes.
find_program(VELNOR_GZIP gzip REQUIRED)
set(VELNOR_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(VELNOR_DOC_OUT "${CMAKE_CURRENT_BINARY_DIR}/doc")
add_custom_command(
  OUTPUT "${VELNOR_DOC_OUT}/velnor-pdf.1.gz" "${VELNOR_DOC_OUT}/changelog.gz"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${VELNOR_DOC_OUT}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${VELNOR_PACKAGING_DIR}/velnor-pdf.1" "${VELNOR_PACKAGING_DIR}/changelog"
          "${VELNOR_DOC_OUT}"
  COMMAND "${VELNOR_GZIP}" -9nf "${VELNOR_DOC_OUT}/velnor-pdf.1" "${VELNOR_DOC_OUT}/changelog"
  DEPENDS "${VELNOR_PACKAGING_DIR}/velnor-pdf.1" "${VELNOR_PACKAGING_DIR}/changelog"
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(velnor-doc ALL DEPENDS "${VELNOR_DOC_OUT}/velnor-pdf.1.gz" "${VELNOR_DOC_OUT}/changelog.gz")

# The copyright file carries the licences of what the front end embeds, taken
# from the installed dependencies themselves so that they cannot drift apart.
set(VELNOR_NODE_MODULES "${CMAKE_SOURCE_DIR}/node_modules")
set(VELNOR_EMBEDDED_LICENCES
  "pdf.js character maps|pdfjs-dist/cmaps/LICENSE"
  "pdf.js standard fonts (Foxit)|pdfjs-dist/standard_fonts/LICENSE_FOXIT"
  "pdf.js standard fonts (Liberation)|pdfjs-dist/standard_fonts/LICENSE_LIBERATION"
  "pdf-lib (maintained fork @cantoo/pdf-lib)|@cantoo/pdf-lib/LICENSE.md"
  "pdf-lib standard font metrics|@cantoo/pdf-lib/src/packages/standard-fonts/LICENSE.md"
  "UPNG.js, bundled in pdf-lib|@cantoo/pdf-lib/src/packages/upng/LICENSE"
  "fflate, bundled in pdf-lib|fflate/LICENSE"
  "culori, bundled in pdf-lib|culori/LICENSE"
  "node-html-better-parser, bundled in pdf-lib|node-html-better-parser/LICENSE"
  "html-entities, bundled in pdf-lib|html-entities/LICENSE"
  "tslib, bundled in pdf-lib|@cantoo/pdf-lib/node_modules/tslib/LICENSE.txt"
  "Dancing Script, the handwriting face of typed signatures|src/vendor/fonts/DancingScript-LICENSE.txt"
  "fontkit (maintained fork @cantoo/fontkit)|@cantoo/fontkit/LICENSE"
  "restructure, bundled in fontkit|restructure/LICENSE"
  "DejaVu fonts, embedded in saved files for text beyond the standard fonts|src/vendor/fonts/DejaVu-LICENSE.txt")
file(READ "${VELNOR_NODE_MODULES}/pdfjs-dist/package.json" pdfjs_package)
string(JSON PDFJS_VERSION GET "${pdfjs_package}" version)
file(READ "${VELNOR_PACKAGING_DIR}/copyright.in" copyright_text)
string(CONFIGURE "${copyright_text}" copyright_text @ONLY)
string(STRIP "${copyright_text}" copyright_text)
foreach(entry IN LISTS VELNOR_EMBEDDED_LICENCES)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 title)
  list(GET entry 1 relative)
  # Files copied into the front end by set-up are named from the source tree.
  if(relative MATCHES "^src/")
    set(licence "${CMAKE_SOURCE_DIR}/${relative}")
  else()
    set(licence "${VELNOR_NODE_MODULES}/${relative}")
  endif()
  if(NOT EXISTS "${licence}")
    message(FATAL_ERROR "${licence} is missing: run scripts/setup")
  endif()
  file(READ "${licence}" text)
  string(STRIP "${text}" text)
  string(APPEND copyright_text "\n\n\n- ${title} (${relative})\n\n${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${licence}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${VELNOR_PACKAGING_DIR}/copyright.in" "${VELNOR_NODE_MODULES}/pdfjs-dist/package.json")
# Written through a copy that only touches the result when it changed.
file(WRITE "${VELNOR_DOC_OUT}/copyright.new" "${copyright_text}\n")
configure_file("${VELNOR_DOC_OUT}/copyright.new" "${VELNOR_DOC_OUT}/copyright" COPYONLY)

install(FILES "${VELNOR_DOC_OUT}/velnor-pdf.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${VELNOR_DOC_OUT}/copyright" "${VELNOR_DOC_OUT}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# --- the package ---------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velnor-pdf)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR Velnor)
set(CPACK_PACKAGE_CONTACT "Velnor <packages@velnor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velnor PDF — lecteur et éditeur PDF portable")
set(CPACK_PACKAGE_DESCRIPTION
  "Velnor PDF reads and edits PDF files and keeps every file on the machine.\n"
  "Open a PDF and read it, annotate it (text, stamps, highlights, freehand ink,\n"
  "shapes, arrows, sticky notes, white-out, redaction, pictures and signatures),\n"
  "retype existing text, fill its form fields, reorganise its pages, edit its\n"
  "properties, search it and print it. Saving writes a new PDF in which every\n"
  "change is drawn into the pages. Nothing is sent anywhere.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velnor.example")
# The run-time dependencies are read off the program by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

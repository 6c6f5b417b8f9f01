# Installation and the Debian package (`cpack -G DEB` in a build folder; scripts/package.sh builds the
# release preset and makes it).
#
# Installed layout: the program, the back-end console and their shared libraries in
# /usr/lib/veltra-school-erp (found through the run path $ORIGIN, and the application library beside the
# program, where the runner looks for it), the two commands in /usr/bin as links into that folder, the
# desktop entry and the icon.
include(GNUInstallDirs)

set(VELTRA_PACKAGE_NAME veltra-school-erp)
set(VELTRA_PACKAGE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${VELTRA_PACKAGE_NAME})
if(CMAKE_INSTALL_LIBDIR MATCHES "^lib/")
    # A multiarch library folder (lib/x86_64-linux-gnu) is for shared libraries of other programs.
    set(VELTRA_PACKAGE_LIBDIR lib/${VELTRA_PACKAGE_NAME})
endif()

set(veltra_installed veltra_school_erp veltra_backend_console App VeltraPdfPages veltra_foundation veltra_platform)
set_target_properties(${veltra_installed} PROPERTIES INSTALL_RPATH "\$ORIGIN")
install(TARGETS ${veltra_installed}
    RUNTIME DESTINATION ${VELTRA_PACKAGE_LIBDIR}
    LIBRARY DESTINATION ${VELTRA_PACKAGE_LIBDIR}
    COMPONENT program)
foreach(command veltra_school_erp veltra_backend_console)
    install(CODE "
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(CREATE_LINK ../${VELTRA_PACKAGE_LIBDIR}/${command}
             \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${command}\" SYMBOLIC)"
        COMPONENT program)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/cmake/packaging/veltra-school-erp.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/packaging/veltra-school-erp.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VELTRA_PACKAGE_NAME} COMPONENT program)

set(CPACK_PACKAGE_NAME ${VELTRA_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Veltra School ERP")
set(CPACK_PACKAGE_CONTACT "Veltra School ERP maintainers <maintainers@veltra.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "School administration for the desktop: students, staff, fees, payroll")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A desktop administration system for schools: students and admissions, HR and payroll, the general\n"
    "ledger, reports and imports, on an embedded back end that several programs on one machine share.\n"
    "The back-end console (veltra_backend_console) creates the operator's account and the first school.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries come from dpkg-shlibdeps; what is loaded or read at run time only is named here: the
# window-system plugins of Qt, the SVG image plugin (the icon), libcurl (loaded when the first e-mail goes out)
# and the fonts the screens and PDFs use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, libcurl4, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-inter, fonts-liberation2")
set(CPACK_GENERATOR DEB)
include(CPack)

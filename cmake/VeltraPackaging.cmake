# Installation and the Debian packages (`cpack -G DEB` in a build folder; scripts/package.sh builds the
# release preset and makes them). Two packages, one for each install component:
#
# veltra-school-erp (component "program"): the program, the back-end console and their shared libraries in
# /usr/lib/veltra-school-erp (found through the run path $ORIGIN, and the application library beside the
# program, where the runner looks for it), the two commands in /usr/bin as links into that folder, the
# desktop entry and the icon.
#
# veltra-backend-server (component "server"): the shared back-end server and a copy of the console with
# their shared libraries in /usr/lib/veltra-backend-server, a systemd service that runs the server as the
# system user "veltra" (made by the package's postinst) on the data folder /var/lib/veltra-server, its
# settings in /etc/veltra/backend-server.conf (the database's connection string; root and veltra read it),
# and veltra-server-console in /usr/sbin, the console on the server's own database.
include(GNUInstallDirs)

set(VELTRA_PACKAGE_NAME veltra-school-erp)
set(VELTRA_PACKAGE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${VELTRA_PACKAGE_NAME})
if(CMAKE_INSTALL_LIBDIR MATCHES "^lib/")
    # A multiarch library folder (lib/x86_64-linux-gnu) is for shared libraries of other programs.
    set(VELTRA_PACKAGE_LIBDIR lib/${VELTRA_PACKAGE_NAME})
endif()

set(veltra_installed veltra_school_erp veltra_backend_console App VeltraPdfPages veltra_foundation veltra_platform)
set_target_properties(${veltra_installed} PROPERTIES INSTALL_RPATH "\$ORIGIN")
# (A component names the kind of file before it: each kind names its own.)
install(TARGETS ${veltra_installed}
    RUNTIME DESTINATION ${VELTRA_PACKAGE_LIBDIR} COMPONENT program
    LIBRARY DESTINATION ${VELTRA_PACKAGE_LIBDIR} COMPONENT program)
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
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VELTRA_PACKAGE_NAME} COMPONENT program)

set(VELTRA_SERVER_PACKAGE_NAME veltra-backend-server)
set(VELTRA_SERVER_LIBDIR lib/${VELTRA_SERVER_PACKAGE_NAME})
set(veltra_server_installed veltra_backend_server veltra_backend_console veltra_foundation veltra_platform)
set_target_properties(veltra_backend_server PROPERTIES INSTALL_RPATH "\$ORIGIN")
install(TARGETS ${veltra_server_installed}
    RUNTIME DESTINATION ${VELTRA_SERVER_LIBDIR} COMPONENT server
    LIBRARY DESTINATION ${VELTRA_SERVER_LIBDIR} COMPONENT server)
set(veltra_server_files ${PROJECT_SOURCE_DIR}/cmake/packaging/server)
# The paths of the system's configuration and services, whatever the installation prefix.
install(FILES ${veltra_server_files}/veltra-backend-server.service DESTINATION /lib/systemd/system COMPONENT server)
install(FILES ${veltra_server_files}/backend-server.conf DESTINATION /etc/veltra
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ COMPONENT server)
install(PROGRAMS ${veltra_server_files}/veltra-server-console DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VELTRA_SERVER_PACKAGE_NAME} COMPONENT server)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VELTRA_SERVER_PACKAGE_NAME} COMPONENT server)

set(CPACK_PACKAGE_NAME ${VELTRA_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Veltra School ERP")
set(CPACK_PACKAGE_CONTACT "Veltra School ERP maintainers <maintainers@veltra.invalid>")
# Each package's description is its component's, its first line the summary (CPack would put one summary of
# its own above both, were CPACK_PACKAGE_DESCRIPTION_SUMMARY set).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL program server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries come from dpkg-shlibdeps; what is loaded or read at run time only is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The program: the window-system plugins of Qt, the SVG image plugin (the icon), libcurl (loaded when the
# first e-mail goes out) and the fonts the screens and PDFs use.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME ${VELTRA_PACKAGE_NAME})
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, libcurl4, fonts-dejavu-core")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "fonts-inter, fonts-liberation2, sqlite3")
string(CONCAT CPACK_COMPONENT_PROGRAM_DESCRIPTION
    "School administration for the desktop: students, staff, fees, payroll\n"
    "A desktop administration system for schools: students and admissions, HR and payroll, the general\n"
    "ledger, reports and imports, on an embedded back end that several programs on one machine share.\n"
    "The back-end console (veltra_backend_console) creates the operator's account and the first school.")

# The server: libcurl (loaded when the first e-mail goes out) and passwd (useradd, in postinst); PostgreSQL
# may run on another machine.
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME ${VELTRA_SERVER_PACKAGE_NAME})
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "libcurl4, passwd")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "postgresql")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${veltra_server_files}/conffiles ${veltra_server_files}/postinst
    ${veltra_server_files}/prerm ${veltra_server_files}/postrm)
string(CONCAT CPACK_COMPONENT_SERVER_DESCRIPTION
    "Shared back-end server of Veltra School ERP, over PostgreSQL\n"
    "The back end that several desktops of a school (and the operator) share: the documents and accounts in\n"
    "a PostgreSQL database, files in its data folder, the access rules enforced on the server. Runs as the\n"
    "systemd service veltra-backend-server, configured in /etc/veltra/backend-server.conf; the console on its\n"
    "database is veltra-server-console.")
set(CPACK_GENERATOR DEB)
include(CPack)

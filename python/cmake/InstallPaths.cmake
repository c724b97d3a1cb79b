# Runs at install time: writes dqx/_installed.py with the paths of the library and constants
# file under the prefix actually installed to (cmake --install --prefix may differ from the
# configured one), and installs it into the package.
set(DQX_INSTALLED_LIBRARY "${CMAKE_INSTALL_PREFIX}/${DQX_PY_LIBDIR}/libdqx.so.1")
set(DQX_INSTALLED_CONSTANTS "${CMAKE_INSTALL_PREFIX}/${DQX_PY_DATADIR}/Tevorak/DQX/dqx_constants.json")
configure_file("${DQX_PY_SOURCE_DIR}/cmake/_installed.py.in" "${DQX_PY_BINARY_DIR}/_installed.py" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${DQX_PY_INSTALL_DIR}/dqx" TYPE FILE
     FILES "${DQX_PY_BINARY_DIR}/_installed.py")

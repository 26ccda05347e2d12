# The Debian package: `cpack -G DEB` in the build folder.
set(KELVARO_DEB_SUGGESTS "ser2net" CACHE STRING "Packages the Debian package suggests, comma-separated")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvaro)
set(CPACK_PACKAGE_VENDOR "Kelvaro developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial-port terminal for bringing up and debugging hardware")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelvaro developers <${KELVARO_SUPPORT_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KELVARO_WEBSITE})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kelvaro watches what a device sends on a serial port and drives it: received
data shows as text lines, hexadecimal rows, a waveform or decoded packets of
its own framed protocol; data goes out as text, hexadecimal notation or framed
packets, from a block of text, a grid of stored messages or a file. Port logs
are saved automatically and received data can be captured to files.

Kelvaro64 is the terminal; Kelvaro32 adds I2C register access through an FT260
USB-to-I2C bridge, whose hidraw node the included udev rule hands to the user
at the seat. kelvaro is the terminal on the command line, for test racks, SSH
sessions and CI jobs without a display: it lists ports, monitors and logs them
(with rotation) and sends text, bytes, files or packets.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ${KELVARO_DEB_SUGGESTS})
include(CPack)

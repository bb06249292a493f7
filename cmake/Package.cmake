# `cpack` builds a Debian package of what `cmake --install` puts: the viewer, maildump,
# their manual pages, the desktop entry and the icon. Its dependencies are read from the
# programs by dpkg-shlibdeps (dpkg-dev); the web engine's renderer process comes with them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mailview)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "mailview maintainers <mailview@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for stored mail messages, with a command-line companion")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "mailview shows a stored mail message (.eml) in a window: its header, plain text\n"
       "and HTML (without scripts or remote content), and saves its attachments.\n"
       "maildump writes the same for many messages at once, as text or JSON Lines.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened with dlopen when mail first needs them (util/dynlib.h), so shlibdeps cannot see
# them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, libgpgme11, libical3, libpff1, libsqlite3-0")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Glyphs for Chinese, Japanese and Korean mail; Qt's own dialogs in Russian; the engines
# that decrypt mail.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n, gnupg, gpgsm")
include(CPack)

# The Debian package, made by CPack from the install rules: `cpack -G DEB` in the build folder
# (or the `package` target) writes velmora_<version>_amd64.deb. It always installs under /usr; the
# programs find their data from their own folder (bin/../share), whatever prefix the build had.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Velmora developers")
set(CPACK_PACKAGE_CONTACT "Velmora developers <velmora@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "electronic business cards exchanged by e-mail / 电子商务名片")
# The long description: CPack indents it and marks the empty lines as Debian wants.
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora keeps your electronic business card and exchanges it with other
people by ordinary e-mail. Orvex, the card editor (Chinese user interface),
fills in the card, saves it as a card file (.obn), sends it over SMTP and
collects the cards others sent from a POP3 mailbox or an IMAP folder.
ViewOrvex shows card files and vCards from the file manager; velmora, the
command line, does the same work in scripts. Standard vCards and QR codes
reach everybody else.

Velmora 保存您的电子商务名片，并通过普通电子邮件与他人交换。名片编辑器
Orvex 填写名片、保存为名片文件（.obn）、通过 SMTP 发送，并从 POP3 邮箱或
IMAP 文件夹接收别人发来的名片。查看器 ViewOrvex 从文件管理器中打开名片文件
和标准电子名片；命令行程序 velmora 可在脚本中完成同样的工作。")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmora.example.org/")
# The libraries the programs link (Qt, GMime, libsodium, libqrencode, ICU) are found by
# dpkg-shlibdeps; what Qt loads at run time is named here: the SQLite driver of the collection's
# index, the platform plugins that show a window, and Tesseract's Chinese and English models that
# scanning a paper card reads with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins, tesseract-ocr-chi-sim, tesseract-ocr-eng")
# Qt's own dialogs in Chinese, a font with the Chinese characters, and Hanazono for the rare ones
# beyond the BMP (𠀀) that the usual CJK fonts lack.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-wqy-zenhei | fonts-noto-cjk, fonts-hanazono")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/data/package/postinst;${PROJECT_SOURCE_DIR}/data/package/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

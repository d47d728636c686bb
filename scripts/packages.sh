# Debian packages the project needs, and a helper that installs the missing
# ones. Sourced by the run and test scripts. The names hold for Debian 12 and
# 13 alike, but for those found below from what apt offers.

# Runs apt-get (through sudo when not run as root).
vorka_apt_get() {
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd="sudo"
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get "$@"
}

# vorka_candidate PACKAGE : true when apt can install PACKAGE (a real one).
vorka_candidate() {
  candidate=$(apt-cache policy "$1" 2>/dev/null | awk '$1 == "Candidate:" { print $2 }')
  [ -n "$candidate" ] && [ "$candidate" != "(none)" ]
}

# The Boost.URL headers: the release's default Boost where it has one
# (libboost-url-dev), else the newest versioned package apt offers (Debian 12
# has only libboost-url1.81-dev). The one installed already is kept. Package
# lists that know none are fetched once.
vorka_boost_url_package() {
  installed=$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' 'libboost-url*-dev' 2>/dev/null |
    awk '$1 == "installed" { print $2 }' | sort -V | tail -n 1)
  [ -z "$installed" ] || { echo "$installed"; return; }
  for attempt in 1 2; do
    if vorka_candidate libboost-url-dev; then echo libboost-url-dev; return; fi
    newest=$(apt-cache pkgnames libboost-url 2>/dev/null | grep -E '^libboost-url1\.[0-9]+-dev$' |
      sort -V | tail -n 1)
    [ -z "$newest" ] || { echo "$newest"; return; }
    [ "$attempt" = 2 ] || vorka_apt_get update -qq >&2
  done
  echo "scripts/packages.sh: apt offers no Boost.URL development package" >&2
  echo libboost-url-dev
}
VORKA_BOOST_URL_PACKAGE=$(vorka_boost_url_package)

# The second compiler the code builds clean with: Clang 16 where the release
# offers it (Debian 12, whose default Clang is older), else the release's own
# Clang (Debian 13: Clang 19).
VORKA_CLANG_PACKAGE=""
VORKA_CLANG_CXX=""
if vorka_candidate clang-16; then
  VORKA_CLANG_PACKAGE=clang-16
  VORKA_CLANG_CXX=clang++-16
elif vorka_candidate clang; then
  VORKA_CLANG_PACKAGE=clang
  VORKA_CLANG_CXX=clang++
fi

VORKA_BUILD_PACKAGES="cmake ninja-build g++ pkg-config libgtk-4-dev libadwaita-1-dev
  libwebkitgtk-6.0-dev libjavascriptcoregtk-6.0-dev libsoup-3.0-dev $VORKA_BOOST_URL_PACKAGE
  libssl-dev nlohmann-json3-dev libicu-dev libgsound-dev libx11-dev libenchant-2-dev
  sound-theme-freedesktop"
VORKA_RUN_PACKAGES="xvfb xauth x11-apps netpbm dbus dbus-daemon fonts-wqy-microhei"
VORKA_TEST_PACKAGES="libgtest-dev libgmock-dev clang-format $VORKA_CLANG_PACKAGE python3-gi gir1.2-glib-2.0
  dbus-daemon xvfb xauth x11-utils openbox xdotool nodejs"
# Spelling under the C locale: one dictionary to fall back on.
VORKA_TEST_PACKAGES="$VORKA_TEST_PACKAGES hunspell-en-us"
# The window icon's test draws the SVG to compare the drawings with it.
VORKA_TEST_PACKAGES="$VORKA_TEST_PACKAGES librsvg2-common"
# The GL driver (llvmpipe without a GPU) the page's WebGL draws with, and the
# device probe lists.
VORKA_TEST_PACKAGES="$VORKA_TEST_PACKAGES libgl1-mesa-dri libegl-mesa0"
# The metadata validators and the Debian package build (scripts/package).
VORKA_TEST_PACKAGES="$VORKA_TEST_PACKAGES appstream desktop-file-utils man-db"
# The accessibility test: the desktop's accessibility bus and a reader of it.
VORKA_TEST_PACKAGES="$VORKA_TEST_PACKAGES at-spi2-core gir1.2-atspi-2.0"
# The Wayland tests: a headless compositor, and a terminal as another
# program beside the app.
VORKA_TEST_PACKAGES="$VORKA_TEST_PACKAGES sway foot"
# The headless demo run's notification service, started by its bus when
# Vorka first shows something (the app sends nothing where no service is).
VORKA_TEST_PACKAGES="$VORKA_TEST_PACKAGES dunst"
VORKA_PACKAGE_PACKAGES="debhelper dpkg-dev fakeroot build-essential lintian"
# The demo run (scripts/run with no chat host configured): its chat service.
VORKA_DEMO_PACKAGES="nodejs"

# vorka_install_packages PACKAGE... : installs those that are missing.
vorka_install_packages() {
  missing=""
  for p in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing="$missing $p"
  done
  [ -n "$missing" ] || return 0
  echo "Installing Debian packages:$missing"
  vorka_apt_get update -qq
  # shellcheck disable=SC2086
  vorka_apt_get install -y -qq --no-install-recommends $missing
}

# npm comes with some builds of nodejs and is a package of its own in
# Debian's; it is installed only when the command is missing.
vorka_install_npm() {
  command -v npm >/dev/null 2>&1 || vorka_install_packages npm
}

# Debian packages the project needs, and a helper that installs the missing
# ones. Sourced by the run and test scripts.

VORKA_BUILD_PACKAGES="cmake ninja-build g++ pkg-config libgtk-4-dev libadwaita-1-dev
  libwebkitgtk-6.0-dev libjavascriptcoregtk-6.0-dev libsoup-3.0-dev libboost-url1.81-dev
  libssl-dev nlohmann-json3-dev libicu-dev libgsound-dev libx11-dev sound-theme-freedesktop"
VORKA_RUN_PACKAGES="xvfb xauth x11-apps netpbm dbus dbus-daemon fonts-wqy-microhei"
VORKA_TEST_PACKAGES="libgtest-dev libgmock-dev clang-format python3-gi gir1.2-glib-2.0
  dbus-daemon xvfb xauth openbox xdotool x11-utils nodejs"
# The metadata validators and the Debian package build (scripts/package).
VORKA_TEST_PACKAGES="$VORKA_TEST_PACKAGES appstream desktop-file-utils man-db"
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
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd="sudo"
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  # shellcheck disable=SC2086
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
}

# npm comes with some builds of nodejs and is a package of its own in
# Debian's; it is installed only when the command is missing.
vorka_install_npm() {
  command -v npm >/dev/null 2>&1 || vorka_install_packages npm
}

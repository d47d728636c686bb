# Debian packages the project needs, and a helper that installs the missing
# ones. Sourced by the run and test scripts.

VORKA_BUILD_PACKAGES="cmake ninja-build g++ pkg-config libgtk-4-dev libadwaita-1-dev
  libwebkitgtk-6.0-dev libjavascriptcoregtk-6.0-dev libsoup-3.0-dev libboost-url1.81-dev
  libssl-dev nlohmann-json3-dev libgsound-dev gsound-tools sound-theme-freedesktop"
VORKA_RUN_PACKAGES="xvfb xauth x11-apps netpbm dbus dbus-daemon dbus-x11"
VORKA_TEST_PACKAGES="libgtest-dev libgmock-dev clang-format python3-gi gir1.2-glib-2.0
  dbus-daemon xvfb xauth openbox xdotool nodejs npm"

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

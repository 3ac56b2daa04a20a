#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the app need.
# Idempotent: quiet and quick when everything is present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git
  # tests and benchmarks; clang-19 builds the fuzz targets, qemu-user runs a
  # test on a processor without AVX
  libgtest-dev libgmock-dev libbenchmark-dev clang-19 libclang-rt-19-dev qemu-user
  # core and storage
  libsqlite3-dev sqlite3 nlohmann-json3-dev libicu-dev libcurl4-openssl-dev libssl-dev
  libsodium-dev libsecret-1-dev libcpp-httplib-dev libmicrohttpd-dev libbrotli-dev
  # media, images, documents
  libwebp-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libstb-dev libhpdf-dev libpoppler-cpp-dev libzip-dev zlib1g-dev libpugixml-dev libtiff-dev
  libpulse-dev libtesseract-dev libleptonica-dev tesseract-ocr-eng fonts-dejavu-core
  # desktop layer
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  libx11-dev libxtst-dev libxcomposite-dev
  # UI build and test tools
  nodejs npm chromium xvfb xauth x11-utils imagemagick dbus-x11
  # a keyring on a session bus of its own for the whole-program chat test
  gnome-keyring dbus-bin dbus-daemon
  # test data
  espeak-ng sox ffmpeg pulseaudio pulseaudio-utils
  # tray, copilot and shortcut tests: a window manager and synthetic keys
  openbox xdotool
  # signed updates: archives, and minisign to sign test releases
  libarchive-dev minisign
  # reading exports back (pdftotext, pdfinfo, pdfimages; zipfile)
  poppler-utils python3
  # a real Secret Service for the work-account sign-in test
  gnome-keyring libsecret-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# node and npm may come from outside Debian; accept working ones.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

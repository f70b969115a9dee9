#!/usr/bin/env bash
# Installs what pcdb needs from Debian's packages. Idempotent, and quiet when all is there.
# Recommends are never installed: the qemu-system packages recommend prebuilt firmware packages that
# this project must not use; the only firmware it runs is U-Boot's (u-boot-qemu), on RISC-V on top
# of OpenSBI (opensbi), the machine-mode layer that S-mode U-Boot needs.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld llvm
  libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev libcli11-dev
  libclang-rt-14-dev libfuzzer-14-dev
  g++-aarch64-linux-gnu qemu-user
  qemu-system-arm qemu-system-x86 qemu-system-misc opensbi device-tree-compiler u-boot-qemu mtools dosfstools
  python3 gcovr clang-format
  libedit-dev python3-jsonschema jq help2man rapidjson-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

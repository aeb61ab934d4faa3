#!/usr/bin/env bash
# Set-up, build and test in one place, for a fresh Debian 12 machine.
#   (JOBS=N limits parallel build jobs)
#   tools/dev.sh deps          install the packages the build and tests need
#   tools/dev.sh build         configure and build into build/
#   tools/dev.sh test          deps + build + every test
#   tools/dev.sh run [FILE]    deps + build + start (mdfscan on a sample file for now)
#   tools/dev.sh fuzz [SECONDS] [TARGET...]
#                              build the libFuzzer targets with clang into build-fuzz/
#                              and run each (or the named ones) for SECONDS (default 10)
#                              over its corpus; new inputs stay in build-fuzz/corpus/,
#                              crashes land in build-fuzz/artifacts/
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

deps() {
    local pkgs=(build-essential cmake ninja-build pkg-config git python3
        qtbase5-dev libqt5svg5-dev libqt5sql5-odbc unixodbc-dev tdsodbc
        libgtest-dev googletest clang libclang-rt-14-dev xvfb python3-xlrd
        libreoffice-calc-nogui)
    local missing=()
    for p in "${pkgs[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

build() {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j "$jobs"
}

fuzz() {
    local seconds="${1:-10}"
    shift || true
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMENDRILO_FUZZ=ON -DMENDRILO_GUI=OFF >/dev/null
    local targets=("$@")
    if [ "${#targets[@]}" -eq 0 ]; then
        for src in fuzz/*_fuzz.cpp; do
            targets+=("$(basename "$src" .cpp)")
        done
    fi
    cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"
    mkdir -p build-fuzz/artifacts
    local failed=0
    for t in "${targets[@]}"; do
        local name="${t%_fuzz}"
        mkdir -p "build-fuzz/corpus/$name"
        echo "== $t for ${seconds}s"
        # The first folder receives new inputs; the stored seeds are only read.
        if ! "./build-fuzz/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
                -artifact_prefix="build-fuzz/artifacts/${name}-" \
                "build-fuzz/corpus/$name" "fuzz/corpus/$name"; then
            failed=1
        fi
    done
    return "$failed"
}

case "${1:-test}" in
    deps) deps ;;
    build) deps; build ;;
    test)
        deps
        build
        cd build
        QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 300
        ;;
    run)
        deps
        build
        shift || true
        file="${1:-../shared/mdf/sql2008_pubs.mdf}"
        ./build/tools/mdfscan "$file"
        ;;
    fuzz)
        deps
        shift || true
        fuzz "$@"
        ;;
    *) echo "usage: tools/dev.sh deps|build|test|run [FILE]|fuzz [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac

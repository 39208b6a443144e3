# Shared by scripts/correr and scripts/probar: install, then configure and build one tree.
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TESSARN_SDL3_PREFIX="${TESSARN_SDL3_PREFIX:-/opt/tessarn-sdl3}"
nucleos="$(nproc 2>/dev/null || echo 2)"

# compilar DIR [cmake options...]
compilar() {
  local dir="$1"; shift
  cmake -S "$raiz" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$nucleos"
}

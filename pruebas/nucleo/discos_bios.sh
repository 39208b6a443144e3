#!/usr/bin/env bash
# Boot discs for the BIOS tests: the guest program behind SYSTEM.CNF on a plain ISO,
# a cue/BIN and a CHD, and the discs of the boot failures. Made once per build;
# parallel test processes wait on the lock.
#   discos_bios.sh DEST PROGRAMA.EXE TESSARN_DISCO
set -euo pipefail
dest=$1
programa=$(readlink -f "$2")
herramienta=$(readlink -f "$3")
script=$(readlink -f "$0")
mkdir -p "$dest"
exec 9>"$dest/.cerrojo"
flock 9
firma=$(cat "$script" "$programa" | sha256sum)
if [ -f "$dest/listo" ] && [ "$(cat "$dest/listo")" = "$firma" ]; then exit 0; fi
rm -rf "${dest:?}"/*
cd "$dest"
iso() { genisoimage -quiet -D -l -V TESSARN -o "$2" "$1"; }

mkdir -p arranque/DATA/SUB
printf 'BOOT = cdrom:\\PROG.EXE;1 argumento\r\nTCB = 4\r\nEVENT = 10\r\n' >arranque/SYSTEM.CNF
cp "$programa" arranque/PROG.EXE
{ openssl enc -aes-128-ctr -nosalt -pass pass:bios -pbkdf2 -in /dev/zero 2>/dev/null || true; } | head -c 10000 \
  >arranque/DATA/DATOS.BIN
echo hola >arranque/DATA/SUB/OTRO.TXT
iso arranque arranque.iso
"$herramienta" construir arranque.iso arranque.bin MODE2  # writes arranque.cue beside it
chdman createcd -f -i arranque.cue -o arranque.chd >/dev/null 2>&1

mkdir -p sin_cnf
cp "$programa" sin_cnf/PSX.EXE
iso sin_cnf sin_cnf.iso

# Boot files that must not load: missing, shorter than a header, larger than RAM.
for caso in falta corto grande; do
  mkdir -p "$caso"
  printf 'BOOT=cdrom:\\JUEGO.EXE;1\n' >"$caso/SYSTEM.CNF"
done
head -c 1000 "$programa" >corto/JUEGO.EXE
cp "$programa" grande/JUEGO.EXE
truncate -s $((2 * 1024 * 1024 + 4096)) grande/JUEGO.EXE
for caso in falta corto grande; do iso "$caso" "$caso.iso"; done

echo "$firma" >listo

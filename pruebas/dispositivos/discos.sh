#!/usr/bin/env bash
# Makes the test discs into DEST with genisoimage, sox, chdman and the engine's
# own disc tool. Several test processes may ask at once: the first one builds,
# the others wait on the lock and reuse the result.
#   discos.sh DEST TESSARN_DISCO
set -euo pipefail
dest=$1
herramienta=$2
script=$(readlink -f "$0")
mkdir -p "$dest"
exec 9>"$dest/.cerrojo"
flock 9
if [ -f "$dest/listo" ] && cmp -s "$script" "$dest/listo"; then exit 0; fi
rm -rf "${dest:?}"/*
cd "$dest"

# A tree with what a console disc holds, nested folders and odd names. The
# random bytes come from a fixed seed so that every run makes the same disc.
mkdir -p arbol/DATA/SUB arbol/VACIO
printf 'BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n' >arbol/SYSTEM.CNF
aleatorio() { { openssl enc -aes-128-ctr -nosalt -pass "pass:$1" -pbkdf2 -in /dev/zero 2>/dev/null || true; } | head -c "$2"; }
aleatorio grande 1500000 >arbol/DATA/GRANDE.BIN
aleatorio medio 70000 >arbol/DATA/WA_MRG.MRG
echo "hola" >arbol/DATA/SUB/README.
printf 'x' >arbol/DATA/SUB/A-B_C.TXT
: >arbol/DATA/VACIO.DAT
p=arbol
for n in $(seq -w 1 17); do p=$p/N$n; mkdir -p "$p"; echo "nivel $n" >"$p/F$n.TXT"; done
genisoimage -quiet -D -l -V TESSARN -o datos.iso arbol
genisoimage -quiet -D -l -V TESSARN -sysid PLAYSTATION -o xa.iso arbol

# Raw data tracks through the engine's sector builder.
"$herramienta" construir datos.iso datos.bin MODE1
"$herramienta" construir datos.iso xa.bin MODE2

# Two seconds of stereo audio, little-endian 16-bit as a BIN holds it.
sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw audio.raw synth 2 sine 440 sine 660 vol 0.5

cat >mixto.cue <<'FIN'
REM data track, then an audio track with a stored pregap
FILE "datos.bin" BINARY
  TRACK 01 MODE1/2352
    INDEX 01 00:00:00
FILE "audio.raw" BINARY
  TRACK 02 AUDIO
    INDEX 00 00:00:00
    INDEX 01 00:00:30
FIN
cat >xa.cue <<'FIN'
FILE "xa.bin" BINARY
  TRACK 01 MODE2/2352
    INDEX 01 00:00:00
FIN
cat >iso.cue <<'FIN'
FILE "datos.iso" BINARY
  TRACK 01 MODE1/2048
    INDEX 01 00:00:00
FIN

crear() { chdman createcd -f -i "$1" -o "$2" "${@:3}" >/dev/null 2>&1; }
crear mixto.cue mixto.chd
for c in cdlz cdzl cdfl zlib lzma flac none huff; do crear mixto.cue "mixto_$c.chd" -c "$c"; done
crear mixto.cue mixto_hs.chd -hs 73440
crear mixto.cue mixto_hijo.chd -op mixto.chd
crear xa.cue xa.chd
crear iso.cue iso.chd
chdman extractcd -f -i mixto.chd -o extraido.cue -ob extraido.bin >/dev/null 2>&1

cp "$script" listo

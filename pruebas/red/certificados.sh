#!/bin/sh
# Certificates for the TLS tests, made in folder $1: a trusted CA ("ca.pem"),
# a good server certificate for localhost, one for 127.0.0.1, one for another name, one from an
# unknown CA and one that expired.
set -eu
d="$1"
cd "$d"
q() { "$@" >/dev/null 2>&1; }
ca() {  # name subject
  q openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 30 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
hoja() {  # name host ca [start end]
  q openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
  case "$2" in *[!0-9.]*) san="DNS:$2" ;; *) san="IP:$2" ;; esac
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > "$1.ext"
  if [ $# -ge 5 ]; then
    mkdir -p "ca-$1"; : > "ca-$1/index.txt"; echo 01 > "ca-$1/serial"
    cat > "ca-$1/ca.cnf" <<FIN
[ca]
default_ca = c
[c]
dir = ca-$1
database = ca-$1/index.txt
serial = ca-$1/serial
new_certs_dir = ca-$1
default_md = sha256
policy = p
copy_extensions = none
[p]
commonName = supplied
FIN
    q openssl ca -batch -config "ca-$1/ca.cnf" -cert "$3.pem" -keyfile "$3.key" -in "$1.csr" -out "$1.pem" \
      -startdate "$4" -enddate "$5" -extfile "$1.ext" -notext
  else
    q openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -out "$1.pem" -days 30 -extfile "$1.ext"
  fi
}
ca ca "Tessarn prueba"
ca ajena "Otra autoridad"
hoja bueno localhost ca
hoja otro-nombre otro.example ca
hoja ip 127.0.0.1 ca
hoja desconocido localhost ajena
hoja vencido localhost ca 20200101000000Z 20200201000000Z

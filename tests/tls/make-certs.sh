#!/usr/bin/env bash
# Makes the certificates that the TLS tests serve and offer, into DIR (all RSA, which
# both OpenSSL and Schannel take; keys 0600):
#   ca.crt ca.key            a CA
#   server.crt server.key    the server's, signed by the CA, for 127.0.0.1 and localhost
#   other-host.crt .key      signed by the CA, for another host only
#   expired.crt expired.key  signed by the CA, valid in 2020 only
#   self.crt self.key        self-signed, for 127.0.0.1
#   client-ca.crt .key       the CA that the server takes client certificates from
#   client.crt client.key    a client's, signed by client-ca
#   stranger.crt .key        a client's, self-signed (the server does not know it)
# and the servers' fingerprints: server.sha256, other-host.sha256, expired.sha256,
# self.sha256 (64 lower-case hex digits each).
# Usage: make-certs.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077

key() { openssl genrsa -out "$1.key" 2048 2>/dev/null; }

# A certificate for $1 signed by the CA $2 with subject CN $3, SAN $4, and openssl ca
# dates $5 $6 (or -days 3650).
signed() {
    local name=$1 ca=$2 cn=$3 san=$4
    key "$name"
    openssl req -new -key "$name.key" -subj "/CN=$cn" -out "$name.csr" 2>/dev/null
    mkdir -p "$ca.db"
    : >"$ca.db/index.txt"
    [ -f "$ca.db/serial" ] || echo 1000 >"$ca.db/serial"
    cat >"$name.cnf" <<CNF
[ca]
default_ca = this
[this]
database = $ca.db/index.txt
serial = $ca.db/serial
new_certs_dir = $ca.db
certificate = $ca.crt
private_key = $ca.key
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[ext]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth, clientAuth
${san:+subjectAltName = $san}
CNF
    local dates=(-days 3650)
    [ $# -ge 6 ] && dates=(-startdate "$5" -enddate "$6")
    openssl ca -batch -config "$name.cnf" -extensions ext -notext "${dates[@]}" \
        -in "$name.csr" -out "$name.crt" 2>/dev/null
    rm -f "$name.csr" "$name.cnf"
}

selfsigned() {
    local name=$1 cn=$2 san=$3
    key "$name"
    openssl req -x509 -new -key "$name.key" -subj "/CN=$cn" -days 3650 -sha256 \
        -addext "subjectAltName = $san" -addext "basicConstraints = CA:FALSE" \
        -out "$name.crt" 2>/dev/null
}

authority() {
    key "$1"
    openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 -sha256 -out "$1.crt" \
        2>/dev/null
}

fingerprint() {
    openssl x509 -in "$1.crt" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' |
        tr 'A-F' 'a-f' >"$1.sha256"
}

authority ca "Trevik4 Test CA"
signed server ca 127.0.0.1 "IP:127.0.0.1, DNS:localhost"
signed other-host ca bus.example.com "DNS:bus.example.com"
signed expired ca 127.0.0.1 "IP:127.0.0.1, DNS:localhost" 20200101000000Z 20200201000000Z
selfsigned self 127.0.0.1 "IP:127.0.0.1, DNS:localhost"
authority client-ca "Trevik4 Test Installers"
signed client client-ca "installer" ""
selfsigned stranger "stranger" "DNS:stranger"
for name in server other-host expired self; do
    fingerprint "$name"
done
rm -rf ca.db client-ca.db
chmod 600 ./*.key

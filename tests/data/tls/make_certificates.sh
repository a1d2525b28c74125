#!/bin/sh
# Test certificates in the current folder: an authority (ca.pem), and from it a certificate for
# localhost by name and address (good.pem, key server.key), one for another name (wrongname.pem, key
# other.key) and one for localhost that expired in 2020 (expired.pem, key server.key).
set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj "/CN=Relay Test CA" -days 2 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out good.pem -days 2 -copy_extensions copy
openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr -subj /CN=mail.example.test \
    -addext subjectAltName=DNS:mail.example.test
openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out wrongname.pem -days 2 \
    -copy_extensions copy
printf '[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha256\npolicy=p\ncopy_extensions=copy\n[p]\ncommonName=supplied\n' >ca.cnf
: >index.txt
echo 01 >serial
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -startdate 20200101000000Z -enddate 20200102000000Z \
    -in server.csr -out expired.pem -notext

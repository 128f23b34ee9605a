#!/usr/bin/env python3
"""Makes the certificates of the portal tests in the folder given:

  portal.pem/.key      self-signed, for localhost and 127.0.0.1 (made with
                       openssl req -x509, the portal's own certificate)
  other.pem/.key       self-signed, for other.test only
  expired.pem/.key     self-signed, for localhost and 127.0.0.1, expired
  ca.pem/.key          a test CA
  server.pem/.key      issued by the CA, for localhost and 127.0.0.1
  alice.pem            "CN=alice, O=Test" client authentication, with key
  bob.pem              "CN=bob, O=Test" client authentication, with key
  carol.pem            "CN=carol, O=Test" smart-card logon and client
                       authentication, with key
  plain.pem            "CN=plain, O=Test" server authentication only
  dave.p12             "CN=dave, O=Test" client authentication, with key
                       and the CA, as PKCS#12 without a password
  locked.p12           "CN=locked, O=Test" as dave, with the password
                       "secret"
  agreement.pem        "CN=agreement, O=Test" client authentication with an
                       X25519 key, which can agree keys but never sign, so
                       TLS cannot use it

The client certificates hold certificate and key in one PEM file, as the
personal certificate store reads them.
"""

import datetime
import os
import subprocess
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, x25519
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID, ObjectIdentifier

SMART_CARD_LOGON = ObjectIdentifier("1.3.6.1.4.1.311.20.2.2")


def name(cn, o=None):
    parts = [x509.NameAttribute(NameOID.COMMON_NAME, cn)]
    if o:
        parts.insert(0, x509.NameAttribute(NameOID.ORGANIZATION_NAME, o))
    return x509.Name(parts)


def key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def issue(subject, key, issuer, issuer_key, days=(-1, 30), sans=None, usages=None, ca=False):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now + datetime.timedelta(days=days[0]))
               .not_valid_after(now + datetime.timedelta(days=days[1]))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if sans:
        builder = builder.add_extension(x509.SubjectAlternativeName(sans), critical=False)
    if usages:
        builder = builder.add_extension(x509.ExtendedKeyUsage(usages), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def write(folder, stem, cert, key, together=False):
    cert_pem = cert.public_bytes(serialization.Encoding.PEM)
    if together:
        with open(os.path.join(folder, stem + ".pem"), "wb") as f:
            f.write(cert_pem + key_pem(key))
        return
    with open(os.path.join(folder, stem + ".pem"), "wb") as f:
        f.write(cert_pem)
    with open(os.path.join(folder, stem + ".key"), "wb") as f:
        f.write(key_pem(key))


def main():
    folder = sys.argv[1]
    local = [x509.DNSName("localhost"), x509.IPAddress(__import__("ipaddress").ip_address("127.0.0.1"))]
    # The portal's own certificate, as an administrator makes one.
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "30", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", os.path.join(folder, "portal.key"), "-out", os.path.join(folder, "portal.pem")],
                   check=True, capture_output=True)
    for stem, sans, days in (("other", [x509.DNSName("other.test")], (-1, 30)), ("expired", local, (-30, -1))):
        key = ec.generate_private_key(ec.SECP256R1())
        subject = name(stem)
        write(folder, stem, issue(subject, key, subject, key, days=days, sans=sans), key)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = name("Test CA", "Test")
    write(folder, "ca", issue(ca_name, ca_key, ca_name, ca_key, days=(-1, 60), ca=True), ca_key)
    key = ec.generate_private_key(ec.SECP256R1())
    write(folder, "server", issue(name("localhost"), key, ca_name, ca_key, sans=local,
                                  usages=[ExtendedKeyUsageOID.SERVER_AUTH]), key)
    for stem, usages in (("alice", [ExtendedKeyUsageOID.CLIENT_AUTH]), ("bob", [ExtendedKeyUsageOID.CLIENT_AUTH]),
                         ("carol", [SMART_CARD_LOGON, ExtendedKeyUsageOID.CLIENT_AUTH]), ("plain", [ExtendedKeyUsageOID.SERVER_AUTH])):
        key = ec.generate_private_key(ec.SECP256R1())
        write(folder, stem, issue(name(stem, "Test"), key, ca_name, ca_key, usages=usages), key, together=True)
    for stem, password in (("dave", ""), ("locked", "secret")):
        key = ec.generate_private_key(ec.SECP256R1())
        pem = os.path.join(folder, stem + "-pkcs12.pem")
        write(folder, stem + "-pkcs12", issue(name(stem, "Test"), key, ca_name, ca_key,
                                             usages=[ExtendedKeyUsageOID.CLIENT_AUTH]), key, together=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-in", pem, "-certfile", os.path.join(folder, "ca.pem"),
                        "-passout", "pass:" + password, "-out", os.path.join(folder, stem + ".p12")],
                       check=True, capture_output=True)
        os.remove(pem)
    key = x25519.X25519PrivateKey.generate()
    write(folder, "agreement", issue(name("agreement", "Test"), key, ca_name, ca_key,
                                     usages=[ExtendedKeyUsageOID.CLIENT_AUTH]), key, together=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

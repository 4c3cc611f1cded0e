#!/usr/bin/env python3
"""The managed yt-dlp update of the Windows program under Wine, with the zip's gpgv.exe.

This is the Linux half: a Windows program under Wine cannot run Linux's openssl, gpg or python3
(Wine starts a Linux program but cannot wait for it or read its exit status), so everything they
make is made here first. A test CA and certificates of it for 127.0.0.1 and for another address;
a second CA of the same name with a key of its own; a publisher's OpenPGP key and a stranger's;
the releases, each answered at /files/<name>.json by fixtures/update_server.py:

  good      the stand-in yt-dlp.exe answering VERSION, its checksum list signed by the publisher
  stranger  the same, the list signed by the stranger
  altered   the publisher's signature over a list that was changed afterwards
  garbled   a signature that is none
  damaged   a good list and signature, the asset changed after its checksum was taken
  silent    a signed release whose program answers nothing

Then the zip is unpacked, the Windows half (tavisk_ytdlp_update_wine.exe) put beside its program
and gpgv.exe, so that it finds gpgv as the program would, beside itself, and run under Wine with
the description of the above in the file TAVISK_UPDATE_FIXTURE names. Its exit status is this
test's.

Usage: ytdlp_update_test.py WINE64 ZIP TEST.exe STAND_IN.exe UPDATE_SERVER.py
Environment: WINEPREFIX and the rest of Wine's settings.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

VERSION = "2099.01.02"
OLD_VERSION = "2000.01.01"


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, timeout=120, **kwargs)


def windows_path(path):
    """The path as the Windows program sees it: Wine's Z: drive is the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def der_element(data, at):
    """The tag, the start of the contents and their length of the DER element at offset at."""
    tag, length, at = data[at], data[at + 1], at + 2
    if length & 0x80:
        count = length & 0x7F
        length, at = int.from_bytes(data[at:at + count], "big"), at + count
    return tag, at, length


def full_size_signature(certificate):
    """Whether both numbers of the certificate's ECDSA signature take all of P-256's 32 bytes.

    Wine 8's certificate checks refuse a good signature whose r or s is shorter (its chain then
    says CERT_TRUST_IS_NOT_SIGNATURE_VALID, mask 0x8): about one certificate in a hundred made
    here, which failed a whole run of the Wine update tests now and then. Such a certificate is
    made again.
    """
    der = run(["openssl", "x509", "-in", certificate, "-outform", "DER"]).stdout
    _, at, _ = der_element(der, 0)
    for _ in range(2):  # the signed part and the algorithm
        _, start, length = der_element(der, at)
        at = start + length
    _, start, length = der_element(der, at)
    signature = der[start + 1:start + length]  # past the bit string's unused-bits byte
    _, at, _ = der_element(signature, 0)
    for _ in range(2):
        _, start, length = der_element(signature, at)
        if len(signature[start:start + length].lstrip(b"\0")) != 32:
            return False
        at = start + length
    return True


def make_ca(folder):
    os.makedirs(folder)
    certificate = os.path.join(folder, "ca.pem")
    while True:
        run(["openssl", "req", "-x509", "-days", "2", "-subj", "/CN=Tavisk Test CA", "-newkey",
             "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", os.path.join(folder, "ca.key"), "-out", certificate,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        if full_size_signature(certificate):
            return folder


def make_certificate(ca, folder, address):
    """A server certificate for address, signed by the CA in folder ca."""
    key, request, extensions, certificate = (os.path.join(folder, address + suffix)
                                             for suffix in (".key", ".csr", ".ext", ".pem"))
    run(["openssl", "req", "-subj", "/CN=" + address, "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", request])
    with open(extensions, "w") as f:
        f.write(f"subjectAltName=IP:{address}\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    while True:
        run(["openssl", "x509", "-req", "-days", "2", "-in", request, "-CA",
             os.path.join(ca, "ca.pem"), "-CAkey", os.path.join(ca, "ca.key"), "-CAcreateserial",
             "-extfile", extensions, "-out", certificate])
        if full_size_signature(certificate):
            return certificate, key


class Key:
    """An OpenPGP signing key of its own GnuPG home, made for the run."""

    def __init__(self, home, name, algorithm):
        self.home = home
        os.makedirs(home, mode=0o700)
        self.gpg(["--passphrase", "", "--quick-gen-key", f"{name} <release@example.invalid>",
                  algorithm, "sign", "never"])
        colons = self.gpg(["--with-colons", "--list-keys"]).stdout.decode()
        self.fingerprint = next(line.split(":")[9] for line in colons.splitlines()
                                if line.startswith("fpr:"))
        self.armored = self.gpg(["--armor", "--export"]).stdout.decode()

    def gpg(self, args):
        return run(["gpg", "--homedir", self.home, "--batch", "--yes"] + args)

    def sign(self, data, scratch):
        path = os.path.join(scratch, "signed")
        with open(path, "wb") as f:
            f.write(data)
        self.gpg(["--detach-sign", "--output", path + ".sig", path])
        with open(path + ".sig", "rb") as f:
            return f.read()

    def close(self):
        subprocess.run(["gpgconf", "--homedir", self.home, "--kill", "all"], check=False,
                       capture_output=True)


class Server:
    """fixtures/update_server.py on 127.0.0.1 with the given certificate."""

    def __init__(self, script, root, certificate, key, log):
        # The handshakes the tests refuse leave a traceback each on the server's standard error,
        # which a pipe nobody reads would soon fill.
        self.log = log
        with open(log, "w") as errors:
            self.process = subprocess.Popen(
                [sys.executable, script, "--root", root, "--cert", certificate, "--key", key],
                stdout=subprocess.PIPE, stderr=errors, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            self.process.kill()
            with open(log) as errors:
                raise RuntimeError("the update server did not start: " + errors.read())
        self.url = "https://127.0.0.1:" + line.split()[1]

    def close(self):
        self.process.kill()
        self.process.wait()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def publish(root, name, url, tag, asset, sums, signature):
    """The release's files in root, and its answer naming them as yt-dlp.exe and the lists."""
    files = {"yt-dlp.exe": asset, "SHA2-256SUMS": sums, "SHA2-256SUMS.sig": signature}
    assets = []
    for asset_name, data in files.items():
        with open(os.path.join(root, f"{name}-{asset_name}"), "wb") as f:
            f.write(data)
        assets.append({"name": asset_name,
                       "browser_download_url": f"{url}/files/{name}-{asset_name}"})
    with open(os.path.join(root, name + ".json"), "w") as f:
        json.dump({"tag_name": tag, "assets": assets}, f)


def publish_releases(root, url, stand_in, publisher, stranger, scratch):
    with open(stand_in, "rb") as f:
        program = f.read()
    good = program + f"\n{VERSION}\n".encode()
    # The real list names every asset of the release; ours the one for Linux too.
    sums = f"{sha256(good)}  yt-dlp.exe\n{'a' * 64}  yt-dlp\n".encode()
    signature = publisher.sign(sums, scratch)
    publish(root, "good", url, VERSION, good, sums, signature)
    publish(root, "stranger", url, VERSION, good, sums, stranger.sign(sums, scratch))
    other = program + b"\n2099.01.03\n"
    publish(root, "altered", url, VERSION, other,
            sums.replace(sha256(good).encode(), sha256(other).encode()), signature)
    publish(root, "garbled", url, VERSION, good, sums, b"not a signature")
    damaged = bytearray(good)
    damaged[len(damaged) // 2] ^= 0x01
    publish(root, "damaged", url, VERSION, bytes(damaged), sums, signature)
    silent_sums = f"{sha256(program)}  yt-dlp.exe\n".encode()
    publish(root, "silent", url, VERSION, program, silent_sums,
            publisher.sign(silent_sums, scratch))
    return program + f"\n{OLD_VERSION}\n".encode()


def unpack_program(zip_path, folder):
    """The zip's program folder, unpacked: the folder holding Tavisk-Media-Downloader.exe."""
    with zipfile.ZipFile(zip_path) as archive:
        archive.extractall(folder)
    for parent, _, names in os.walk(folder):
        if "Tavisk-Media-Downloader.exe" in names:
            return parent
    raise RuntimeError(f"{zip_path} holds no Tavisk-Media-Downloader.exe")


def main():
    wine, zip_path, test_program, stand_in, server_script = sys.argv[1:6]
    scratch = tempfile.mkdtemp(prefix="tavisk-wine-update-")
    closing = []
    try:
        program_folder = unpack_program(zip_path, os.path.join(scratch, "zip"))
        if not os.path.isfile(os.path.join(program_folder, "gpgv.exe")):
            print(f"FAIL: {zip_path} carries no gpgv.exe beside the program", flush=True)
            return 1
        tests = os.path.join(program_folder, os.path.basename(test_program))
        shutil.copy(test_program, tests)

        # The CA file's name reaches curl as UTF-8, which it must widen for Windows to open it.
        ca = make_ca(os.path.join(scratch, "CA Ünïcödé"))
        other_ca = make_ca(os.path.join(scratch, "other-ca"))
        root = os.path.join(scratch, "root")
        os.mkdir(root)
        service = Server(server_script, root, *make_certificate(ca, ca, "127.0.0.1"),
                         os.path.join(scratch, "service.txt"))
        closing.append(service)
        elsewhere = Server(server_script, root, *make_certificate(ca, ca, "127.0.0.2"),
                           os.path.join(scratch, "elsewhere.txt"))
        closing.append(elsewhere)

        # RSA as the real publisher's key; the stranger's of another kind.
        publisher = Key(os.path.join(scratch, "publisher"), "Publisher", "rsa3072")
        closing.append(publisher)
        stranger = Key(os.path.join(scratch, "stranger"), "Stranger", "ed25519")
        closing.append(stranger)
        old_copy = os.path.join(scratch, "yt-dlp.exe")
        with open(old_copy, "wb") as f:
            f.write(publish_releases(root, service.url, stand_in, publisher, stranger, scratch))

        fixture = os.path.join(scratch, "fixture.json")
        with open(fixture, "w") as f:
            json.dump({"service": service.url, "elsewhere": elsewhere.url,
                       "ca": windows_path(os.path.join(ca, "ca.pem")),
                       "other_ca": windows_path(os.path.join(other_ca, "ca.pem")),
                       "key": publisher.armored, "fingerprint": publisher.fingerprint,
                       "old_copy": windows_path(old_copy), "version": VERSION}, f)

        # The program is built for Windows 10; Wine 8's folders say Windows 7, for which curl
        # checks a certificate's names by an older way of its own.
        run([wine, "reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win10", "/f"])
        # The Wine tests send HTTPS to a closed proxy so that nothing leaves the machine; the
        # local service is exempt. Windows' variable names ignore case, so Wine keeps one of
        # no_proxy and NO_PROXY: both must say it.
        environment = dict(os.environ, TAVISK_UPDATE_FIXTURE=windows_path(fixture),
                           no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
        result = subprocess.run([wine, tests], cwd=program_folder, env=environment, timeout=600)
        return result.returncode
    finally:
        for thing in reversed(closing):
            thing.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

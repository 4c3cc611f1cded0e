#!/usr/bin/env python3
"""The Deno update's suite of the core tests (DenoUpdateTest.*) under Wine.

The Windows test program cannot start the Linux python3 and openssl that its HTTPS release
service needs (Wine starts a Linux program but cannot wait for it or read its output), so this
Linux half starts that service first: a test CA and a certificate for 127.0.0.1, and
fixtures/update_server.py serving a folder of its own. Its port, folder and CA reach the Windows
half through the JSON file that TAVISK_TEST_UPDATE_SERVER names (tests/https_test_server.h); the
suite then publishes its releases by writing into that folder, as it does on Linux.

Wine 8 has no bcryptprimitives.dll, which the real deno.exe imports; the Wine folder gets the
test's own (tests/windows/bcryptprimitives_stand_in.cpp) in its system32 first.

Usage: deno_update_test.py WINE64 CORE_TESTS.exe BCRYPTPRIMITIVES.dll UPDATE_SERVER.py
Environment: WINEPREFIX and the rest of Wine's settings.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from ytdlp_update_test import Server, make_ca, make_certificate, run, windows_path


def main():
    wine, tests, stand_in, server_script = sys.argv[1:5]
    system32 = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32")
    shutil.copy(stand_in, os.path.join(system32, "bcryptprimitives.dll"))
    scratch = tempfile.mkdtemp(prefix="tavisk-wine-deno-")
    service = None
    try:
        ca = make_ca(os.path.join(scratch, "ca"))
        root = os.path.join(scratch, "root")
        os.mkdir(root)
        service = Server(server_script, root, *make_certificate(ca, ca, "127.0.0.1"),
                         os.path.join(scratch, "service.txt"))
        description = os.path.join(scratch, "server.json")
        with open(description, "w") as f:
            json.dump({"port": int(service.url.rsplit(":", 1)[1]), "root": windows_path(root),
                       "ca": windows_path(os.path.join(ca, "ca.pem"))}, f)
        # As for the yt-dlp update: Windows 10, as the program's manifest says, and the closed
        # proxy of the Wine tests cleared for the local service under both names.
        run([wine, "reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win10", "/f"])
        environment = dict(os.environ, TAVISK_TEST_UPDATE_SERVER=windows_path(description),
                           no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
        result = subprocess.run([wine, tests, "--gtest_filter=DenoUpdateTest.*"],
                                cwd=os.path.dirname(tests), env=environment, timeout=600)
        return result.returncode
    finally:
        if service is not None:
            service.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

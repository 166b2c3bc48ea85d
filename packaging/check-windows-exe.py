#!/usr/bin/python3
# Checks the shipped Windows executables as Windows will read them: their
# version information (what Explorer, Task Manager's Startup tab and the Apps
# list show), the manifest and icon of both programs, and with --ca their
# Authenticode signature. A .zip is checked file by file.
# Debian's python3 on purpose: pefile comes from the python3-pefile package.
#
# Usage: check-windows-exe.py --version VERSION [--ca CA.pem] FILE.exe|FILE.zip...
#   VERSION  what the program prints for --version
#   CA.pem   the root that every signature must chain to; without --ca the
#            signatures are not checked
import argparse
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

import pefile

PROGRAMS = {
    "BrackwenMonitor.exe": "Brackwen Monitor",
    "BrackwenMonitorSetup.exe": "Brackwen Monitor setup",
}
RT_ICON_GROUP = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode("utf-8", "replace")] = value.decode("utf-8", "replace")
    return strings


def fixed_version(pe):
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        return None
    fixed = fixed[0]
    ms, ls = fixed.FileVersionMS, fixed.FileVersionLS
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def resources(pe, kind):
    """The data of every resource of type kind."""
    found = []
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for type_entry in root.entries if root else []:
        if type_entry.id != kind:
            continue
        for name_entry in type_entry.directory.entries:
            for language in name_entry.directory.entries:
                data = language.data.struct
                found.append(pe.get_data(data.OffsetToData, data.Size))
    return found


def check_manifest(manifests, problems):
    if len(manifests) != 1:
        problems.append(f"{len(manifests)} manifests, want 1")
        return
    try:
        root = ElementTree.fromstring(manifests[0])
    except ElementTree.ParseError as e:
        problems.append(f"manifest is not XML: {e}")
        return
    levels = [e.get("level") for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append(f"manifest execution level {levels}, want ['asInvoker']")
    if root.tag != ASM_V1 + "assembly":
        problems.append(f"manifest root is {root.tag}")
    os_ids = [e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")]
    if WINDOWS_10_AND_11 not in os_ids:
        problems.append(f"manifest names no Windows 10/11 in supportedOS: {os_ids}")
    settings = {e.tag.rsplit("}", 1)[-1]: (e.text or "").strip() for e in root.iter() if "SMI" in e.tag}
    if settings.get("longPathAware", "").lower() != "true":
        problems.append("manifest is not longPathAware")
    if settings.get("activeCodePage", "UTF-8") != "UTF-8":
        problems.append(f"manifest active code page {settings['activeCodePage']!r}")


def check_signature(path, ca, problems, pe):
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    if security.Size == 0:
        problems.append("not signed")
        return
    run = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", path],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0 or "Signature verification: ok" not in run.stdout:
        problems.append("signature does not verify:\n    " + run.stdout.strip().replace("\n", "\n    "))
    elif "Message digest algorithm  : SHA256" not in run.stdout:
        problems.append("signature digest is not SHA-256")


def check_exe(path, name, version, ca):
    problems = []
    pe = pefile.PE(path)
    strings = version_strings(pe)
    wanted = {"CompanyName": "Brackwen", "ProductName": "Brackwen Monitor",
              "FileVersion": version, "ProductVersion": version}
    program = name in PROGRAMS
    if program:
        wanted["FileDescription"] = PROGRAMS[name]
        wanted["OriginalFilename"] = name
    for key, value in wanted.items():
        if strings.get(key) != value:
            problems.append(f"{key} is {strings.get(key)!r}, want {value!r}")
    for key in ("FileDescription", "LegalCopyright"):
        if not strings.get(key):
            problems.append(f"no {key}")
    if fixed_version(pe) != version + ".0":
        problems.append(f"binary file version {fixed_version(pe)}, want {version}.0")
    if not resources(pe, RT_ICON_GROUP):
        problems.append("no icon")
    # The installer and its uninstaller carry the manifest NSIS writes.
    if program:
        check_manifest(resources(pe, RT_MANIFEST), problems)
    if ca:
        check_signature(path, ca, problems, pe)
    pe.close()
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--ca")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    failed = False
    checked = 0
    with tempfile.TemporaryDirectory() as scratch:
        for path in args.files:
            if path.endswith(".zip"):
                with zipfile.ZipFile(path) as archive:
                    members = [m for m in archive.namelist() if m.lower().endswith(".exe")]
                    if sorted(os.path.basename(m) for m in members) != sorted(PROGRAMS):
                        print(f"FAIL {path}: holds {members}, want {sorted(PROGRAMS)}")
                        failed = True
                    items = [(archive.extract(m, scratch), f"{path}:{m}", os.path.basename(m)) for m in members]
            else:
                items = [(path, path, os.path.basename(path))]
            for file, label, name in items:
                problems = check_exe(file, name, args.version, args.ca)
                checked += 1
                for problem in problems:
                    print(f"FAIL {label}: {problem}")
                failed = failed or bool(problems)
    if failed:
        return 1
    print(f"windows executables: {checked} checked, version {args.version}" + (", signed" if args.ca else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fails when the folders stop forming one stack: a folder may include only
itself and the folders below it, and no two folders may include each other.
The logic folders, and platform/platform.h, include no OS header: the OS is
reached through the platform interface only.

Usage: check_layers.py SOURCE_DIR
       check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

# Lowest first. platform/platform.h is the interface every layer may use, and
# its implementations use nothing above it; the front ends (frontend/) top the
# stack. The builder, the tools and the tests sit beside its top.
STACK = ["platform", "codec", "core", "resources", "archive", "ui", "startup", "frontend"]
TOP = ["builder", "resources/build", "tools", "tests"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
# Folders of portable logic: the stack between the seam and the front ends.
LOGIC = ["codec", "core", "resources", "archive", "ui", "startup"]
SEAM_INTERFACE = "platform/platform.h"
# Headers of an operating system (Windows, POSIX, Linux, the C runtimes'
# OS parts); compiler headers such as cpuid.h or the intrinsics are not.
OS_HEADER = re.compile(
    r"^(?:(?:windows|winbase|windef|winnt|winuser|wingdi|winreg|winternl|winerror|winioctl|winsock2?|ws2tcpip"
    r"|ntdef|ntstatus|shlobj|shellapi|shlwapi|commctrl|commdlg|objbase|ole2|wincrypt|bcrypt|tlhelp32|psapi"
    r"|io|direct|process|unistd|fcntl|termios|signal|pthread|poll|dirent|dlfcn|sched|spawn|pwd|grp|syslog"
    r"|utime|glob|fnmatch|semaphore|mntent|libgen)\.h|csignal|(?:sys|linux|asm|asm-generic|netinet|arpa|net"
    r"|mach|bits)/.*)$", re.I)


def folder_of(path):
    """The stack folder (or top folder) a source path belongs to, or None."""
    for top in TOP:
        if path == top or path.startswith(top + "/"):
            return top
    first = path.split("/", 1)[0]
    return first if first in STACK else None


def is_logic(path):
    return path == SEAM_INTERFACE or path.split("/", 1)[0] in LOGIC and folder_of(path) in LOGIC


def check(root):
    """The list of faults found under root."""
    edges = {}  # (from, to) -> first "file -> include" seen
    os_includes = []
    for base in STACK + TOP:
        for dirpath, dirs, files in os.walk(os.path.join(root, base)):
            dirs[:] = [d for d in dirs if d != "corpus"]
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                source = folder_of(path)
                if source is None:
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                if is_logic(path):
                    os_includes += [f"{path} includes the OS header {inc}" for inc in ANY_INCLUDE.findall(text)
                                    if OS_HEADER.match(inc)]
                for inc in INCLUDE.findall(text):
                    if inc.startswith("support/") or inc.startswith("unit/"):
                        inc = "tests/" + inc
                    target = folder_of(inc)
                    if target is None or target == source:
                        continue
                    edges.setdefault((source, target), f"{path} -> {inc}")
    errors = list(os_includes)
    for (source, target), example in sorted(edges.items()):
        if target in TOP and source not in TOP:
            errors.append(f"{source}/ includes the front end or tool folder {target}/: {example}")
        elif source in STACK and target in STACK and STACK.index(target) > STACK.index(source):
            errors.append(f"{source}/ includes {target}/, which lies above it: {example}")
        if source < target and (target, source) in edges:
            errors.append(f"{source}/ and {target}/ include each other: {example}; "
                          f"{edges[(target, source)]}")
    return errors, len(edges)


def self_test():
    """Plants each kind of fault in a small tree and expects it found."""
    sound = {"platform/platform.h": "#include <cstdint>\n",
             "platform/posix/posix_platform.cpp": '#include <unistd.h>\n#include "platform/platform.h"\n',
             "core/state.h": '#include "platform/platform.h"\n',
             "codec/crc32.cpp": "#include <cpuid.h>\n#include <cstring>\n",
             "frontend/terminal/main.cpp": '#include <termios.h>\n#include "startup/program.h"\n',
             "startup/program.h": '#include "core/state.h"\n'}
    faults = {"archive/walk.cpp": ('#include <sys/stat.h>\n', "OS header sys/stat.h"),
              "ui/view.cpp": ('#include <windows.h>\n', "OS header windows.h"),
              "startup/setup.cpp": ('#include "signal.h"\n', "OS header signal.h"),
              "platform/platform.h": ("#include <fcntl.h>\n", "OS header fcntl.h"),
              "core/fatal.cpp": ('#include "frontend/win32/win32_ui.h"\n', "lies above it"),
              "platform/posix/seam.cpp": ('#include "core/printable.h"\n', "lies above it")}
    failed = 0
    for name, (text, expected) in [(None, ("", None))] + list(faults.items()):
        with tempfile.TemporaryDirectory() as root:
            files = dict(sound)
            if name is not None:
                files[name] = files.get(name, "") + text
            for path, body in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(body)
            errors, _ = check(root)
            found = any(expected in e for e in errors) if expected else not errors
            if not found:
                failed += 1
                print(f"self-test: {name or 'the sound tree'}: expected {expected or 'no fault'}, got {errors}")
    print("self-test: " + ("failed" if failed else f"{len(faults)} planted faults found, the sound tree passes"))
    return 1 if failed else 0


def main():
    if sys.argv[1] == "--self-test":
        return self_test()
    errors, count = check(sys.argv[1])
    for error in errors:
        print(error)
    if errors:
        return 1
    print(f"{count} folder dependencies, all pointing down the stack; no OS header in the logic")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Metering coverage of the built module.

Reads the shared library's machine code and finds, for every function, whether
it is metered: whether it reaches the thread-local accumulators (through the
GOT slots of their initial-exec TLS offsets) or calls __commit_tls. Every
function compiled from our sources, header-only library code included (all
that the metered objects define), must be metered, and every one of them that
returns must commit. The rest of the module (the prebuilt parts of the C++
runtime and the C start-up glue linked in statically) is listed with its share
of the module's code.

Exit status 1 when one of ours is not metered or returns without committing.
"""
import argparse
import collections
import re
import subprocess
import sys

ACCUMULATORS = ("__thread_local_fuel_used", "__thread_local_runtime_signature")
# Code the metering leaves out by design: the runtime itself and the glue
# that runs static constructors and destructors, including the module
# constructors and destructors that sanitized builds add after the metering.
EXEMPT = re.compile(r"^(__commit_tls|__check_fuel|_GLOBAL__sub_I_|_GLOBAL__D_|"
                    r"__cxx_global_var_init|__cxx_global_array_dtor|__dtor_|"
                    r"(asan|tsan|sancov)\.module_[cd]tor)")
TLS_OFFSET_RELOCATIONS = ("R_AARCH64_TLS_TPREL64", "R_X86_64_TPOFF64")
FUNCTION_HEADER = re.compile(r"^([0-9a-f]+) <(.+)>:$")
ADRP = re.compile(r"^adrp\s+(x\d+), 0x([0-9a-f]+)")
LDR_PAGE_OFFSET = re.compile(r"^ldr\s+x\d+, \[(x\d+), #0x([0-9a-f]+)\]")
RIP_TARGET = re.compile(r"# 0x([0-9a-f]+)")
CALLS = {"bl", "b", "call", "callq", "jmp", "jmpq"}
RETURNS = {"ret", "retq"}


def run(tool, *arguments):
    return subprocess.run([tool, *arguments], check=True, capture_output=True,
                          text=True).stdout


def text_symbols(nm, path):
    """(address, size, name) of the functions defined in an ELF file."""
    for line in run(nm, "--defined-only", "-S", path).splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwW":
            yield int(fields[0], 16), int(fields[1], 16), fields[3]


def our_functions(nm, object_list):
    with open(object_list) as listing:
        objects = [line.strip() for line in listing if line.strip()]
    return {name for path in objects for _, _, name in text_symbols(nm, path)}


def accumulator_slots(nm, readelf, module):
    """Addresses of the GOT slots that hold the accumulators' TLS offsets (none
    when the module does not define them: then nothing in it is metered)."""
    offsets = {}
    for line in run(nm, "--defined-only", module).splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] in ACCUMULATORS:
            offsets[int(fields[0], 16)] = fields[2]
    slots = set()
    for line in run(readelf, "-r", "--wide", module).splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[2] in TLS_OFFSET_RELOCATIONS:
            if int(fields[-1], 16) in offsets:
                slots.add(int(fields[0], 16))
    return slots


class Body:
    def __init__(self):
        self.touches_accumulators = False
        self.commits = False
        self.returns = False


def scan_bodies(objdump, module, slots):
    """What each function body (by start address) does for the metering."""
    bodies = {}
    body = None
    pages = {}
    for line in run(objdump, "-d", "--no-show-raw-insn", module).splitlines():
        header = FUNCTION_HEADER.match(line)
        if header:
            body = bodies.setdefault(int(header.group(1), 16), Body())
            pages = {}
            continue
        if body is None or ":" not in line:
            continue
        instruction = line.split(":", 1)[1].strip()
        mnemonic = instruction.split(None, 1)[0] if instruction else ""
        if mnemonic in RETURNS:
            body.returns = True
        if mnemonic in CALLS and instruction.endswith("<__commit_tls>"):
            body.commits = True
        if adrp := ADRP.match(instruction):
            pages[adrp.group(1)] = int(adrp.group(2), 16)
        elif (load := LDR_PAGE_OFFSET.match(instruction)) and load.group(1) in pages:
            if pages[load.group(1)] + int(load.group(2), 16) in slots:
                body.touches_accumulators = True
        if (target := RIP_TARGET.search(instruction)) and int(target.group(1), 16) in slots:
            body.touches_accumulators = True
    return bodies


def demangled(cxxfilt, names):
    if not names:
        return {}
    output = subprocess.run([cxxfilt], input="\n".join(names), capture_output=True,
                            text=True, check=True).stdout.splitlines()
    return dict(zip(names, output))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module", required=True)
    parser.add_argument("--objects", required=True, help="file listing the metered objects")
    parser.add_argument("--llvm-bin", required=True)
    arguments = parser.parse_args()
    tool = lambda name: f"{arguments.llvm_bin}/llvm-{name}"

    ours = our_functions(tool("nm"), arguments.objects)
    slots = accumulator_slots(tool("nm"), tool("readelf"), arguments.module)
    bodies = scan_bodies(tool("objdump"), arguments.module, slots)

    groups = collections.defaultdict(list)  # group -> [(size, name)]
    faults = []
    for address, size, name in text_symbols(tool("nm"), arguments.module):
        body = bodies.get(address, Body())
        metered = body.touches_accumulators or body.commits
        if EXEMPT.match(name):
            groups["exempt by design"].append((size, name))
        elif name in ours:
            groups["ours"].append((size, name))
            if not metered:
                faults.append(f"not metered: {name}")
            elif body.returns and not body.commits:
                faults.append(f"returns without a commit: {name}")
        else:
            groups["not metered (prebuilt runtime)" if not metered else "ours"].append((size, name))

    total = sum(size for members in groups.values() for size, _ in members)
    print(f"{arguments.module}: {total} bytes of functions")
    for group in ("ours", "exempt by design", "not metered (prebuilt runtime)"):
        members = groups[group]
        size = sum(size for size, _ in members)
        print(f"{group}: {len(members)} functions, {size} bytes, {100 * size / total:.1f}%")
    unmetered = sorted(groups["exempt by design"] + groups["not metered (prebuilt runtime)"],
                       reverse=True)
    names = demangled(tool("cxxfilt"), [name for _, name in unmetered])
    print("\nunmetered functions (bytes, share of the module's code, name):")
    for size, name in unmetered:
        print(f"  {size:7d}  {100 * size / total:5.2f}%  {names[name]}")
    for fault in faults:
        print(f"coverage fault: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

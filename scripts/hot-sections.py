# Run by gdb from scripts/hot-sections.sh: runs the program once, notes every function in the
# order of its first call, takes the data that the program reads and writes from a valgrind trace
# of a run, and writes a linker script that lays out the input sections holding them together:
# the code ahead of the rest of the code, the read-only data after the rest of it, the data and
# the zero-filled data ahead of theirs.
#
# Arguments (gdb's convenience variables): $map, the link map of the program that gdb runs;
# $trace, valgrind's memory trace of a run of it (lackey, --trace-mem=yes); $out, the linker
# script to write; $previous, a script that an earlier pass wrote, whose sections are kept, or
# an empty string.
import bisect
import re

import gdb

gdb.execute("set pagination off")
gdb.execute("set confirm off")
map_path = gdb.parse_and_eval("$map").string()
trace_path = gdb.parse_and_eval("$trace").string()
out_path = gdb.parse_and_eval("$out").string()
previous_path = gdb.parse_and_eval("$previous").string()

# Where each kind of input section goes: the output section that the script makes for the hot
# ones, where it is inserted, and the input section names of the kind.
KINDS = [
    ("text", ".text.hot_path :", "INSERT BEFORE .text;", re.compile(r"^\.text")),
    ("rodata", ".rodata.hot_path :", "INSERT AFTER .rodata;", re.compile(r"^\.rodata")),
    ("data", ".data.hot_path :", "INSERT BEFORE .data;", re.compile(r"^\.data(?!\.rel\.ro)")),
    ("bss", ".bss.hot_path (NOLOAD) :", "INSERT BEFORE .bss;", re.compile(r"^(\.bss|COMMON$)")),
]


def kind_of(name):
    for kind, _, _, names in KINDS:
        if names.match(name):
            return kind
    return None


# Input sections from the link map: (address, size, section, file). A section's name stands on a
# line of its own when it is too long to share one with its address and size. The map lists the
# sections that the link discarded first; the layout begins after them.
sections = []
pending = None
with open(map_path) as link_map:
    for line in link_map:
        if line.startswith("Linker script and memory map"):
            break
    for line in link_map:
        one_line = re.match(r"^ (\.\S+|COMMON)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$", line)
        name_only = re.match(r"^ (\.\S+)$", line)
        place_only = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$", line)
        if one_line:
            name, address, size, origin = one_line.groups()
        elif place_only and pending:
            name, (address, size, origin) = pending, place_only.groups()
        else:
            pending = name_only.group(1) if name_only else None
            continue
        pending = None
        if int(size, 16) > 0 and kind_of(name):
            sections.append((int(address, 16), int(size, 16), name, origin))
sections.sort()
starts = [s[0] for s in sections]


def section_at(address):
    i = bisect.bisect_right(starts, address) - 1
    if i >= 0 and address < starts[i] + sections[i][1]:
        return sections[i]
    return None


# The hot sections of each kind, in the order found.
hot = {kind: [] for kind, _, _, _ in KINDS}
found = set()


def note(section):
    if section and section not in found:
        found.add(section)
        hot[kind_of(section[2])].append(section)


# Code: one breakpoint at the start of every code section and every function symbol in one; each
# notes its first hit and is then disabled. This run is a plain one on this machine's processor:
# under valgrind the C library's start-up takes other paths (another processor model, no vDSO).
class FirstCall(gdb.Breakpoint):
    def stop(self):
        note(section_at(int(self.location[1:], 16)))
        self.enabled = False
        return False


entries = {start for start, _, name, _ in sections if kind_of(name) == "text"}
for symbol_line in gdb.execute("info functions", to_string=True).splitlines():
    symbol = re.match(r"^0x([0-9a-f]+)\s", symbol_line)
    if symbol:
        entries.add(int(symbol.group(1), 16))
for address in sorted(entries):
    section = section_at(address)
    if section and kind_of(section[2]) == "text":
        FirstCall("*0x%x" % address, internal=True)
gdb.execute("run > /dev/null")

# Data: every load, store and modify in valgrind's trace (lines " L addr,size", " S ...",
# " M ..."), which sees each access as gdb cannot.
with open(trace_path) as trace:
    for line in trace:
        access = re.match(r"^ [LSM] ([0-9a-f]+),", line)
        if access:
            section = section_at(int(access.group(1), 16))
            if section and kind_of(section[2]) != "text":
                note(section)


# A linker-script pattern for one input section: the archive member or object file and the
# section name.
def pattern(section):
    _, _, name, origin = section
    member = re.match(r"^(.*)\((.*)\)$", origin)
    if member:
        archive, object_file = member.groups()
        return "*%s:%s(%s)" % (archive.split("/")[-1], object_file, name)
    return "*%s(%s)" % (origin.split("/")[-1], name)


# The sections that the earlier pass found and that this program still has. The linker keeps one
# of two identical constants, so which one a run reads depends on the layout; keeping both passes'
# finds lays out whichever is kept.
if previous_path:
    by_pattern = {pattern(section): section for section in sections}
    with open(previous_path) as previous:
        for line in previous:
            note(by_pattern.get(line.strip()))

# Within each kind the sections of a page or more come last: they take pages of their own anyway,
# and the small ones before them share as few pages as can be.
PAGE_BYTES = 4096
for kind in hot:
    hot[kind].sort(key=lambda section: section[1] >= PAGE_BYTES)


with open(out_path, "w") as out:
    out.write("/* Written by scripts/hot-sections.sh: the sections that a run of brenx1 uses, in\n")
    out.write(" * the order found, laid out together so that the run touches few pages. A section\n")
    out.write(" * that no longer exists matches nothing. */\n")
    for kind, output_section, insert, _ in KINDS:
        out.write("SECTIONS\n{\n  %s\n  {\n" % output_section)
        out.write("".join("    %s\n" % pattern(s) for s in hot[kind]))
        out.write("  }\n}\n%s\n" % insert)

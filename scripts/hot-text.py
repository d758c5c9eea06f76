# Run by gdb from scripts/hot-text.sh: runs the program once, notes every function in the order of
# its first call, and writes a linker script that lays out the input sections holding them
# together, ahead of the rest of the code.
#
# Arguments (gdb's convenience variables): $map, the link map of the program that gdb runs;
# $out, the linker script to write.
import bisect
import re

import gdb

gdb.execute("set pagination off")
gdb.execute("set confirm off")
map_path = gdb.parse_and_eval("$map").string()
out_path = gdb.parse_and_eval("$out").string()

# Input code sections from the link map: (address, size, section, file). A section's name stands
# on a line of its own when it is too long to share one with its address and size. The map lists
# the sections that the link discarded first; the layout begins after them.
sections = []
pending = None
with open(map_path) as link_map:
    for line in link_map:
        if line.startswith("Linker script and memory map"):
            break
    for line in link_map:
        one_line = re.match(r"^ (\.text\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$", line)
        name_only = re.match(r"^ (\.text\S*)$", line)
        place_only = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$", line)
        if one_line:
            name, address, size, origin = one_line.groups()
        elif place_only and pending:
            name, (address, size, origin) = pending, place_only.groups()
        else:
            pending = name_only.group(1) if name_only else None
            continue
        pending = None
        if int(size, 16) > 0:
            sections.append((int(address, 16), int(size, 16), name, origin))
sections.sort()
starts = [s[0] for s in sections]


def section_at(address):
    i = bisect.bisect_right(starts, address) - 1
    if i >= 0 and address < starts[i] + sections[i][1]:
        return sections[i]
    return None


# One breakpoint at the start of every code section and every function symbol in it; each notes
# its first hit and is then disabled.
first_calls = []


class FirstCall(gdb.Breakpoint):
    def stop(self):
        first_calls.append(int(self.location[1:], 16))
        self.enabled = False
        return False


entries = set(starts)
for symbol_line in gdb.execute("info functions", to_string=True).splitlines():
    found = re.match(r"^0x([0-9a-f]+)\s", symbol_line)
    if found:
        entries.add(int(found.group(1), 16))
for address in sorted(entries):
    if section_at(address):
        FirstCall("*0x%x" % address, internal=True)

gdb.execute("run > /dev/null")


# A linker-script pattern for one input section: the archive member or object file and the
# section name.
def pattern(section):
    _, _, name, origin = section
    member = re.match(r"^(.*)\((.*)\)$", origin)
    if member:
        archive, object_file = member.groups()
        return "*%s:%s(%s)" % (archive.split("/")[-1], object_file, name)
    return "*%s(%s)" % (origin.split("/")[-1], name)


seen = set()
lines = []
for address in first_calls:
    section = section_at(address)
    if section and section not in seen:
        seen.add(section)
        lines.append("    " + pattern(section))

with open(out_path, "w") as out:
    out.write("/* Written by scripts/hot-text.sh: the code sections that a run of brenx1 calls, in the\n")
    out.write(" * order of their first call, laid out ahead of the rest of the code so that the run\n")
    out.write(" * touches few pages. A section that no longer exists matches nothing. */\n")
    out.write("SECTIONS\n{\n  .text.hot_path :\n  {\n")
    out.write("\n".join(lines) + "\n")
    out.write("  }\n}\nINSERT BEFORE .text;\n")

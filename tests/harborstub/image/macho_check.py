#!/usr/bin/env python3
"""Reads the macOS images of harborstub with a Mach-O reader of its own (no
LLVM tool) and checks what the loaders of the oldest macOS each CPU runs need
of them: 10.11 for x86-64, 11.0 for arm64. In each image: load commands that
dyld knows (classic dyld info, no chained fixups), a UUID, __LINKEDIT laid
out in order and aligned, symbol ranges that agree with the symbol table,
dylibs no newer than that macOS has, an ad hoc signature whose page hashes
recompute; for x86-64 unwind entries that point at the functions they
describe; for arm64 LC_BUILD_VERSION, 16 KiB segments, __DATA_CONST, and a
frame kept by every function (its linker writes no unwind table). A
universal file is checked slice by slice.

    macho_check.py IMAGE                       check the image (thin or universal)
    macho_check.py IMAGE --slices X86 ARM64    and that its slices are these thin images
    macho_check.py --rejects IMAGE             check that altered copies fail
"""
import hashlib
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
FAT_MAGIC = 0xCAFEBABE
CPU_X86_64, CPU_ARM64 = 0x01000007, 0x0100000C
CPU_NAMES = {CPU_X86_64: "x86_64", CPU_ARM64: "arm64"}
MH_EXECUTE, MH_PIE = 2, 0x200000
N_EXT, N_TYPE, N_SECT, N_UNDF, N_STAB = 0x01, 0x0E, 0x0E, 0x00, 0xE0

# What 10.11's dyld knows, and what the image may therefore hold; arm64
# images carry their minimum macOS in LC_BUILD_VERSION instead.
KNOWN = {
    0x19: "LC_SEGMENT_64", 0x80000022: "LC_DYLD_INFO_ONLY", 0x2: "LC_SYMTAB", 0xB: "LC_DYSYMTAB",
    0x8000001C: "LC_RPATH", 0xE: "LC_LOAD_DYLINKER", 0x1B: "LC_UUID", 0x24: "LC_VERSION_MIN_MACOSX",
    0x80000028: "LC_MAIN", 0xC: "LC_LOAD_DYLIB", 0x26: "LC_FUNCTION_STARTS", 0x29: "LC_DATA_IN_CODE",
    0x1D: "LC_CODE_SIGNATURE", 0x2A: "LC_SOURCE_VERSION",
}
LATER = {0x80000034: "LC_DYLD_CHAINED_FIXUPS", 0x80000033: "LC_DYLD_EXPORTS_TRIE", 0x32: "LC_BUILD_VERSION"}
KNOWN_ARM64 = {**KNOWN, 0x32: "LC_BUILD_VERSION"}
del KNOWN_ARM64[0x24]

# The newest compatibility version of each library that macOS 10.11 has.
DYLIBS_10_11 = {
    "/usr/lib/libz.1.dylib": 0x10000, "/usr/lib/libcompression.dylib": 0x10000,
    "/usr/lib/libpanel.5.4.dylib": 0x10000, "/usr/lib/libSystem.B.dylib": 0x10000,
}
MIN_OS = {CPU_X86_64: 0x000A0B00, CPU_ARM64: 0x000B0000}  # 10.11.0, 11.0.0
PAGE = {CPU_X86_64: 0x1000, CPU_ARM64: 0x4000}


def version(v):
    return f"{v >> 16}.{v >> 8 & 0xFF}.{v & 0xFF}"


def uleb(data, at):
    value = shift = 0
    while True:
        b = data[at]
        at += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, at


def sleb(data, at):
    value = shift = 0
    while True:
        b = data[at]
        at += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            if b & 0x40:
                value -= 1 << shift
            return value, at


class Image:
    """The parts of a Mach-O executable the checks read."""

    def __init__(self, data):
        self.data = data
        magic, self.cpu, self.subtype, self.filetype, ncmds, _, self.flags, _ = struct.unpack_from("<IIIIIIII", data, 0)
        if magic != MH_MAGIC_64 or self.cpu not in CPU_NAMES:
            raise ValueError("not a 64-bit x86-64 or arm64 Mach-O image")
        self.commands = []  # (cmd, offset, size)
        self.segments, self.sections, self.segment_order = {}, {}, []
        at = 32
        for _ in range(ncmds):
            cmd, size = struct.unpack_from("<II", data, at)
            self.commands.append((cmd, at, size))
            if cmd == 0x19:
                name = data[at + 8:at + 24].rstrip(b"\0").decode()
                vmaddr, vmsize, fileoff, filesize, _, _, nsects, _ = struct.unpack_from("<QQQQiiII", data, at + 24)
                self.segments[name] = (vmaddr, vmsize, fileoff, filesize)
                self.segment_order.append(name)
                for i in range(nsects):
                    s = at + 72 + 80 * i
                    sect = data[s:s + 16].rstrip(b"\0").decode()
                    addr, size_, offset = struct.unpack_from("<QQI", data, s + 32)
                    self.sections[sect] = (addr, size_, offset, s)
            at += size

    def command(self, cmd):
        return [(at, size) for c, at, size in self.commands if c == cmd]

    def symbols(self):
        (at, _), = self.command(0x2)
        symoff, nsyms, stroff, strsize = struct.unpack_from("<IIII", self.data, at + 8)
        out = []
        for i in range(nsyms):
            strx, ntype, sect, desc, value = struct.unpack_from("<IBBHQ", self.data, symoff + 16 * i)
            end = self.data.index(b"\0", stroff + strx)
            out.append((self.data[stroff + strx:end].decode(), ntype, sect, value, symoff + 16 * i))
        return out


def check_commands(img, fail):
    known = KNOWN if img.cpu == CPU_X86_64 else KNOWN_ARM64
    for cmd, _, _ in img.commands:
        if cmd in known:
            continue
        if cmd in LATER:
            fail(f"{LATER[cmd]}: the oldest dyld of this CPU's macOS does not take it")
        else:
            fail(f"load command {cmd:#x}: not one dyld knows")
    if img.filetype != MH_EXECUTE or not img.flags & MH_PIE:
        fail("not a position-independent executable")
    if not img.command(0x1B):
        fail("no LC_UUID")
    if img.cpu == CPU_X86_64:
        mins = img.command(0x24)
        if len(mins) != 1:
            fail("no single LC_VERSION_MIN_MACOSX")
            return
        v = struct.unpack_from("<I", img.data, mins[0][0] + 8)[0]
    else:
        builds = img.command(0x32)
        if len(builds) != 1:
            fail("no single LC_BUILD_VERSION")
            return
        platform, v = struct.unpack_from("<II", img.data, builds[0][0] + 8)
        if platform != 1:
            fail(f"LC_BUILD_VERSION for platform {platform}, not macOS")
        if img.subtype & 0xFFFFFF != 0:
            fail(f"cpu subtype {img.subtype:#x}: arm64e or another, not plain arm64")
    if v > MIN_OS[img.cpu]:
        fail(f"needs macOS {version(v)}, not {version(MIN_OS[img.cpu])}")
    for at, _ in img.command(0xC):
        name_at, _, _, compat = struct.unpack_from("<IIII", img.data, at + 8)
        name = img.data[at + name_at:img.data.index(b"\0", at + name_at)].decode()
        if name not in DYLIBS_10_11:
            fail(f"links {name}, which macOS 10.11 does not have")
        elif compat > DYLIBS_10_11[name]:
            fail(f"wants {name} compatibility version {version(compat)}; 10.11 has {version(DYLIBS_10_11[name])}")


def check_segments(img, fail):
    """Segments on the CPU's page size; arm64's constant data in __DATA_CONST."""
    page = PAGE[img.cpu]
    for name in img.segment_order:
        vmaddr, vmsize, fileoff, filesize = img.segments[name]
        if vmaddr % page or fileoff % page or (name != "__LINKEDIT" and vmsize % page):
            fail(f"segment {name} is not aligned to {page // 1024} KiB")
    if img.cpu == CPU_ARM64 and "__DATA_CONST" not in img.segments:
        fail("no __DATA_CONST segment")


def linkedit_pieces(img):
    d = img.data
    pieces = []
    for at, _ in img.command(0x80000022):
        f = struct.unpack_from("<10I", d, at + 8)
        for i, name in enumerate(("rebase", "bind", "weak bind", "lazy bind", "export")):
            pieces.append((name, f[2 * i], f[2 * i + 1]))
    for cmd, name in ((0x26, "function starts"), (0x29, "data in code")):
        for at, _ in img.command(cmd):
            off, size = struct.unpack_from("<II", d, at + 8)
            pieces.append((name, off, size))
    (at, _), = img.command(0x2)
    symoff, nsyms, stroff, strsize = struct.unpack_from("<IIII", d, at + 8)
    pieces.append(("symbol table", symoff, 16 * nsyms))
    for at, _ in img.command(0xB):
        indoff, nind = struct.unpack_from("<II", d, at + 8 + 48)
        pieces.append(("indirect symbols", indoff, 4 * nind))
    pieces.append(("string table", stroff, strsize))
    for at, _ in img.command(0x1D):
        off, size = struct.unpack_from("<II", d, at + 8)
        pieces.append(("code signature", off, size))
    return [p for p in pieces if p[2]]


def check_linkedit(img, fail):
    _, _, fileoff, filesize = img.segments["__LINKEDIT"]
    if fileoff + filesize != len(img.data):
        fail("__LINKEDIT does not end the file")
    pieces = linkedit_pieces(img)
    order = [p[0] for p in pieces]
    if [p[0] for p in sorted(pieces, key=lambda p: p[1])] != order:
        fail(f"__LINKEDIT pieces out of order: {[p[0] for p in sorted(pieces, key=lambda p: p[1])]}")
    end = fileoff
    for name, off, size in sorted(pieces, key=lambda p: p[1]):
        if off < end:
            fail(f"{name} overlaps what comes before it")
        if off % 8:
            fail(f"{name} at {off} is not 8-byte aligned")
        end = off + size
    if end > fileoff + filesize:
        fail("__LINKEDIT pieces run past the segment")
    sig = [p for p in pieces if p[0] == "code signature"]
    if not sig:
        fail("not signed")
    elif sig[0][1] % 16 or sig[0][1] + sig[0][2] != len(img.data):
        fail("the signature is not 16-byte aligned at the end of the file")


def check_symbols(img, fail):
    syms = img.symbols()
    (at, _), = img.command(0xB)
    il, nl, ie, ne, iu, nu = struct.unpack_from("<6I", img.data, at + 8)
    if not (il == 0 and ie == il + nl and iu == ie + ne and iu + nu == len(syms)):
        fail(f"symbol ranges {il}+{nl}, {ie}+{ne}, {iu}+{nu} do not cover the {len(syms)} symbols in order")
        return
    for name, ntype, sect, value, _ in syms[il:il + nl]:
        if ntype & N_EXT and not ntype & N_STAB:
            fail(f"{name} is external but in the local range")
    for name, ntype, sect, value, _ in syms[ie:ie + ne]:
        if not ntype & N_EXT or ntype & N_TYPE != N_SECT:
            fail(f"{name} is in the defined-external range but is not a defined external")
    for name, ntype, sect, value, _ in syms[iu:iu + nu]:
        if not ntype & N_EXT or ntype & N_TYPE != N_UNDF:
            fail(f"{name} is in the undefined range but is not undefined")
    exported = sorted(n for n, t, _, _, _ in syms if t & N_EXT and t & N_TYPE == N_SECT)
    if exported != ["__mh_execute_header"]:
        fail(f"exports {exported}, want only __mh_execute_header")
    for want in ("_main", "__TF10harborstub9repl_mainFT_Si"):
        if not any(n == want and t & N_TYPE == N_SECT and not t & N_EXT for n, t, _, _, _ in syms):
            fail(f"{want} is not a local function")


def check_signature(img, fail):
    d = img.data
    (at, _), = img.command(0x1D)
    off, size = struct.unpack_from("<II", d, at + 8)
    magic, _, count = struct.unpack_from(">III", d, off)
    if magic != 0xFADE0CC0:
        fail("the signature is no embedded-signature blob")
        return
    directories = []
    for i in range(count):
        kind, blob = struct.unpack_from(">II", d, off + 12 + 8 * i)
        if struct.unpack_from(">I", d, off + blob)[0] == 0xFADE0C02:
            directories.append(off + blob)
    if len(directories) != 1:
        fail(f"{len(directories)} code directories, want 1")
        return
    cd = directories[0]
    (_, _, ver, flags, hash_off, _, _, nslots, limit, hash_size, hash_type, _, page_log) = \
        struct.unpack_from(">IIIIIIIIIBBBB", d, cd)
    if not flags & 0x2:
        fail("the signature is not ad hoc")
    if hash_type != 2 or hash_size != 32 or page_log not in (12, 14):
        fail(f"hash type {hash_type}, size {hash_size}, pages 2^{page_log}: want SHA-256 over 4 or 16 KiB pages")
        return
    size = 1 << page_log
    if limit != off:
        fail(f"the signature covers {limit} bytes, not all {off} before it")
    if nslots != (limit + size - 1) // size:
        fail(f"{nslots} page hashes for {limit} bytes")
    for i in range(nslots):
        page = d[i * size:min((i + 1) * size, limit)]
        if hashlib.sha256(page).digest() != d[cd + hash_off + 32 * i:cd + hash_off + 32 * (i + 1)]:
            fail(f"page {i} does not hash to its entry in the code directory")


def function_starts(img):
    starts = set()
    text_vm = img.segments["__TEXT"][0]
    for at, _ in img.command(0x26):
        off, size = struct.unpack_from("<II", img.data, at + 8)
        addr, i = text_vm, off
        while i < off + size:
            delta, i = uleb(img.data, i)
            if delta == 0:
                break
            addr += delta
            starts.add(addr)
    return starts


def read_encoded(data, at, encoding, field_addr):
    """A pointer in eh_frame encoding: its value and the offset after it."""
    form = encoding & 0x0F
    if form == 0x00:
        value, size = struct.unpack_from("<Q", data, at)[0], 8
    elif form == 0x0B:
        value, size = struct.unpack_from("<i", data, at)[0], 4
    elif form == 0x03:
        value, size = struct.unpack_from("<I", data, at)[0], 4
    elif form == 0x0C:
        value, size = struct.unpack_from("<q", data, at)[0], 8
    else:
        raise ValueError(f"pointer encoding {encoding:#x}")
    if encoding & 0x70 == 0x10:
        value += field_addr
    return value & 0xFFFFFFFFFFFFFFFF, at + size


def check_unwind(img, fail):
    if img.cpu == CPU_ARM64:
        check_frames(img, fail)
        return
    if "__eh_frame" not in img.sections:
        return
    addr, size, offset, _ = img.sections["__eh_frame"]
    text_addr, text_size, _, _ = img.sections["__text"]
    starts = function_starts(img)
    d = img.data
    cies = {}
    at = offset
    while at < offset + size:
        length = struct.unpack_from("<I", d, at)[0]
        if length == 0:
            break
        if length == 0xFFFFFFFF:
            fail("64-bit eh_frame records")
            return
        body = at + 4
        cie_id = struct.unpack_from("<I", d, body)[0]
        if cie_id == 0:  # a CIE: keep its pointer encoding
            p = body + 5
            aug_end = d.index(b"\0", p)
            aug = d[p:aug_end].decode()
            p = aug_end + 1
            _, p = uleb(d, p)
            _, p = sleb(d, p)
            _, p = uleb(d, p)
            encoding = 0
            if aug.startswith("z"):
                _, p = uleb(d, p)
                for ch in aug[1:]:
                    if ch == "R":
                        encoding = d[p]
                        p += 1
                    elif ch == "P":
                        penc = d[p]
                        _, p = read_encoded(d, p + 1, penc, 0)
                    elif ch == "L":
                        p += 1
            cies[at] = encoding
        else:  # an FDE: its function must be one in __text, at its start
            cie = body - cie_id
            encoding = cies.get(cie)
            if encoding is None:
                fail(f"FDE at {at:#x} names no CIE")
            else:
                field = body + 4
                pc, _ = read_encoded(d, field, encoding, addr + (field - offset))
                if not (text_addr <= pc < text_addr + text_size) or pc not in starts:
                    fail(f"FDE at {at:#x} describes {pc:#x}, which is no function start in __text")
        at = body + length


def check_frames(img, fail):
    """Without an unwind table a debugger or crash reporter unwinds by frame
    pointers: every function's prologue stores x29 and x30 and points x29 at
    them, before anything else can call or fault."""
    if "__unwind_info" in img.sections:
        return
    text_addr, text_size, text_off, _ = img.sections["__text"]
    for start in sorted(function_starts(img)):
        at = text_off + (start - text_addr)
        words = struct.unpack_from("<8I", img.data, at)
        stored = [i for i, w in enumerate(words) if w & 0x7FFF == 0x7BFD and w >> 22 in (0x2A4, 0x2A6)]
        framed = [i for i, w in enumerate(words) if w & 0xFF8003FF == 0x910003FD]
        if not stored or not framed or framed[0] < stored[0]:
            fail(f"the function at {start:#x} keeps no frame (stp x29, x30 then x29 = sp)")


CHECKS = [check_commands, check_segments, check_linkedit, check_symbols, check_signature, check_unwind]


def slices(data):
    """(cpu name, offset, size) of each image in a universal file, or the one
    image of a thin file. Raises ValueError on a malformed universal header."""
    if len(data) < 8 or struct.unpack_from(">I", data, 0)[0] != FAT_MAGIC:
        cpu = struct.unpack_from("<I", data, 4)[0] if len(data) >= 8 else 0
        return [(CPU_NAMES.get(cpu, f"{cpu:#x}"), 0, len(data))]
    out, end = [], 8 + 20 * struct.unpack_from(">I", data, 4)[0]
    for i in range(struct.unpack_from(">I", data, 4)[0]):
        cpu, _, offset, size, align = struct.unpack_from(">IIIII", data, 8 + 20 * i)
        name = CPU_NAMES.get(cpu, f"{cpu:#x}")
        if cpu in PAGE and 1 << align < PAGE[cpu] or offset % (1 << align) or offset < end or offset + size > len(data):
            raise ValueError(f"the {name} slice at {offset} (size {size}, align 2^{align}) is misplaced")
        end = offset + size
        out.append((name, offset, size))
    return out


def problems(data):
    found = []
    try:
        parts = slices(data)
        if len(parts) > 1 and sorted(n for n, _, _ in parts) != ["arm64", "x86_64"]:
            found.append(f"a universal file of {[n for n, _, _ in parts]}, want x86_64 and arm64")
        for name, offset, size in parts:
            img = Image(data[offset:offset + size])
            prefix = f"{name}: " if len(parts) > 1 else ""
            for check in CHECKS:
                check(img, lambda p: found.append(prefix + p))
    except (ValueError, struct.error, IndexError) as e:
        found.append(f"unreadable: {e}")
    return found


def altered_thin(data):
    """(what, copy, the phrase its failure must hold) for each alteration of
    a thin image; None: the copy must pass the unwind checks."""
    img = Image(data)
    out = []
    _, _, text_off, _ = img.sections["__text"]
    flipped = bytearray(data)
    flipped[text_off] ^= 0xFF
    out.append(("a flipped code byte", flipped, "does not hash"))

    external = bytearray(data)
    for name, ntype, _, _, at in img.symbols():
        if name == "_main":
            external[at + 4] = ntype | N_EXT
    out.append(("_main made external", external, "_main"))

    raised = bytearray(data)
    for at, _ in img.command(0xC):
        name_at = struct.unpack_from("<I", data, at + 8)[0]
        if data[at + name_at:].startswith(b"/usr/lib/libSystem.B.dylib"):
            struct.pack_into("<I", raised, at + 20, 0x20000)
    out.append(("a raised compatibility version", raised, "compatibility version"))

    chained = bytearray(data)
    (dic, _), = img.command(0x29)
    struct.pack_into("<I", chained, dic, 0x80000034)
    out.append(("chained fixups", chained, "LC_DYLD_CHAINED_FIXUPS"))

    if img.cpu == CPU_X86_64:
        # An FDE written over __unwind_info, which __eh_frame is made to cover:
        # one at _main passes the unwind check, one a byte past it does not.
        main = next(v for n, _, _, v, _ in img.symbols() if n == "_main")
        for label, pc, phrase in (("an FDE at a function", main, None), ("an FDE pointing elsewhere", main + 1, "FDE")):
            copy = bytearray(data)
            u_addr, _, u_off, _ = img.sections["__unwind_info"]
            _, _, _, header = img.sections["__eh_frame"]
            cie = struct.pack("<II", 0x10, 0) + bytes([1]) + b"zR\0" + bytes([1, 0x78, 0x10, 1, 0x1B]) + b"\0\0\0"
            field_addr = u_addr + len(cie) + 8
            fde = struct.pack("<IIiIB", 0x10, len(cie) + 4, pc - field_addr, 1, 0) + b"\0\0\0"
            copy[u_off:u_off + len(cie) + len(fde)] = cie + fde
            struct.pack_into("<QQI", copy, header + 32, u_addr, len(cie) + len(fde), u_off)
            out.append((label, copy, phrase))
        return out

    later = bytearray(data)
    (build, _), = img.command(0x32)
    struct.pack_into("<I", later, build + 12, 0x000C0000)
    out.append(("a minimum of macOS 12", later, "needs macOS 12.0.0"))

    unaligned = bytearray(data)
    for cmd, at, _ in img.commands:
        if cmd == 0x19 and data[at + 8:at + 24].rstrip(b"\0") == b"__DATA":
            struct.pack_into("<Q", unaligned, at + 24, struct.unpack_from("<Q", data, at + 24)[0] + 0x1000)
    out.append(("__DATA on a 4 KiB page", unaligned, "not aligned to 16 KiB"))

    subtype = bytearray(data)
    struct.pack_into("<I", subtype, 8, 2)
    out.append(("arm64e", subtype, "arm64e"))

    frameless = bytearray(data)
    label = next(v for n, _, _, v, _ in img.symbols() if n == "__TF10harborstub9repl_mainFT_Si")
    text_addr, _, _, _ = img.sections["__text"]
    struct.pack_into("<I", frameless, text_off + label - text_addr, 0xD503201F)  # nop for the stp
    out.append(("a function that keeps no frame", frameless, "keeps no frame"))
    return out


def altered_copies(data):
    """The alterations of each slice, in place in the whole file; and for a
    universal file, a slice out of place."""
    parts = slices(data)
    out = []
    for name, offset, size in parts:
        for what, copy, phrase in altered_thin(data[offset:offset + size]):
            whole = bytearray(data)
            whole[offset:offset + size] = copy
            out.append((f"{name}: {what}" if len(parts) > 1 else what, whole, phrase))
    if len(parts) > 1:
        moved = bytearray(data)
        struct.pack_into(">I", moved, 8 + 8, parts[0][1] + 1)
        out.append(("a slice off its alignment", moved, "misplaced"))
    return out


def main():
    args = sys.argv[1:]
    if not args or args[0] in ("-h", "--help"):
        print(__doc__)
        return 0 if args else 2
    rejects = args[0] == "--rejects"
    if rejects:
        args = args[1:]
    path, thin = args[0], args[2:] if args[1:2] == ["--slices"] else []
    data = open(path, "rb").read()
    if not rejects:
        found = problems(data)
        parts = slices(data) if not found else []
        for i, want in enumerate(thin):
            name, offset, size = parts[i] if i < len(parts) else ("none", 0, 0)
            if data[offset:offset + size] != open(want, "rb").read():
                found.append(f"slice {i} ({name}) is not {want} byte for byte")
        for p in found:
            print(f"FAIL {p}")
        print(f"{len(CHECKS) if not found else 0} passed, {1 if found else 0} failed")
        return 1 if found else 0
    failed = 0
    copies = altered_copies(data)
    for what, copy, phrase in copies:
        found = problems(bytes(copy))
        unwind = [p for p in found if "FDE" in p]
        if phrase is None:
            ok = not unwind
        else:
            ok = any(phrase in p for p in found)
        if not ok:
            failed += 1
            print(f"FAIL {what}: found {found}, want a problem naming {phrase!r}" if phrase
                  else f"FAIL {what}: the unwind check rejected a good FDE: {unwind}")
    print(f"{len(copies) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

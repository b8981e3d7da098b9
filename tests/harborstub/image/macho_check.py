#!/usr/bin/env python3
"""Reads the macOS image of harborstub with a Mach-O reader of its own (no
LLVM tool) and checks what the loaders of macOS 10.11 and later need of it:
load commands that 10.11's dyld knows, a UUID, __LINKEDIT laid out in order
and aligned, symbol ranges that agree with the symbol table, dylibs no newer
than 10.11 has, an ad hoc signature whose page hashes recompute, and unwind
entries that point at the functions they describe.

    macho_check.py IMAGE            check the image
    macho_check.py --rejects IMAGE  check that altered copies fail
"""
import hashlib
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
CPU_X86_64 = 0x01000007
MH_EXECUTE, MH_PIE = 2, 0x200000
N_EXT, N_TYPE, N_SECT, N_UNDF, N_STAB = 0x01, 0x0E, 0x0E, 0x00, 0xE0

# What 10.11's dyld knows, and what the image may therefore hold.
KNOWN = {
    0x19: "LC_SEGMENT_64", 0x80000022: "LC_DYLD_INFO_ONLY", 0x2: "LC_SYMTAB", 0xB: "LC_DYSYMTAB",
    0x8000001C: "LC_RPATH", 0xE: "LC_LOAD_DYLINKER", 0x1B: "LC_UUID", 0x24: "LC_VERSION_MIN_MACOSX",
    0x80000028: "LC_MAIN", 0xC: "LC_LOAD_DYLIB", 0x26: "LC_FUNCTION_STARTS", 0x29: "LC_DATA_IN_CODE",
    0x1D: "LC_CODE_SIGNATURE", 0x2A: "LC_SOURCE_VERSION",
}
LATER = {0x80000034: "LC_DYLD_CHAINED_FIXUPS", 0x80000033: "LC_DYLD_EXPORTS_TRIE", 0x32: "LC_BUILD_VERSION"}

# The newest compatibility version of each library that macOS 10.11 has.
DYLIBS_10_11 = {
    "/usr/lib/libz.1.dylib": 0x10000, "/usr/lib/libcompression.dylib": 0x10000,
    "/usr/lib/libpanel.5.4.dylib": 0x10000, "/usr/lib/libSystem.B.dylib": 0x10000,
}
MIN_OS = 0x000A0B00  # 10.11.0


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
        magic, cpu, _, self.filetype, ncmds, _, self.flags, _ = struct.unpack_from("<IiiIIIII", data, 0)
        if magic != MH_MAGIC_64 or cpu != CPU_X86_64:
            raise ValueError("not a 64-bit x86-64 Mach-O image")
        self.commands = []  # (cmd, offset, size)
        self.segments, self.sections = {}, {}
        at = 32
        for _ in range(ncmds):
            cmd, size = struct.unpack_from("<II", data, at)
            self.commands.append((cmd, at, size))
            if cmd == 0x19:
                name = data[at + 8:at + 24].rstrip(b"\0").decode()
                vmaddr, vmsize, fileoff, filesize, _, _, nsects, _ = struct.unpack_from("<QQQQiiII", data, at + 24)
                self.segments[name] = (vmaddr, vmsize, fileoff, filesize)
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
    for cmd, _, _ in img.commands:
        if cmd in LATER:
            fail(f"{LATER[cmd]}: 10.11's dyld does not know it")
        elif cmd not in KNOWN:
            fail(f"load command {cmd:#x}: not one 10.11's dyld knows")
    if img.filetype != MH_EXECUTE or not img.flags & MH_PIE:
        fail("not a position-independent executable")
    if not img.command(0x1B):
        fail("no LC_UUID")
    mins = img.command(0x24)
    if len(mins) != 1:
        fail("no single LC_VERSION_MIN_MACOSX")
    else:
        v = struct.unpack_from("<I", img.data, mins[0][0] + 8)[0]
        if v > MIN_OS:
            fail(f"needs macOS {version(v)}, not 10.11")
    for at, _ in img.command(0xC):
        name_at, _, _, compat = struct.unpack_from("<IIII", img.data, at + 8)
        name = img.data[at + name_at:img.data.index(b"\0", at + name_at)].decode()
        if name not in DYLIBS_10_11:
            fail(f"links {name}, which macOS 10.11 does not have")
        elif compat > DYLIBS_10_11[name]:
            fail(f"wants {name} compatibility version {version(compat)}; 10.11 has {version(DYLIBS_10_11[name])}")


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
    if hash_type != 2 or hash_size != 32 or page_log != 12:
        fail(f"hash type {hash_type}, size {hash_size}, pages 2^{page_log}: want SHA-256 over 4 KiB pages")
        return
    if limit != off:
        fail(f"the signature covers {limit} bytes, not all {off} before it")
    if nslots != (limit + 4095) // 4096:
        fail(f"{nslots} page hashes for {limit} bytes")
    for i in range(nslots):
        page = d[i * 4096:min((i + 1) * 4096, limit)]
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


CHECKS = [check_commands, check_linkedit, check_symbols, check_signature, check_unwind]


def problems(data):
    found = []
    try:
        img = Image(data)
        for check in CHECKS:
            check(img, found.append)
    except (ValueError, struct.error, IndexError) as e:
        found.append(f"unreadable: {e}")
    return found


def altered_copies(data):
    """(what, copy, the phrase its failure must hold) for each alteration."""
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

    # An FDE written over __unwind_info, which __eh_frame is made to cover:
    # one at _main passes the unwind check, one a byte past it does not.
    main = next(v for n, _, _, v, _ in img.symbols() if n == "_main")
    for label, pc, phrase in (("an FDE at a function", main, None), ("an FDE pointing elsewhere", main + 1, "FDE")):
        copy = bytearray(data)
        u_addr, _, u_off, _ = img.sections["__unwind_info"]
        _, _, _, header = img.sections["__eh_frame"]
        cie = struct.pack("<II", 0x10, 0) + bytes([1]) + b"zR\0" + bytes([1, 0x78, 0x10, 1, 0x1B]) + b"\0\0\0"
        fde_at = u_off + len(cie)
        field_addr = u_addr + len(cie) + 8
        fde = struct.pack("<IIiIB", 0x10, len(cie) + 4, pc - field_addr, 1, 0) + b"\0\0\0"
        copy[u_off:u_off + len(cie) + len(fde)] = cie + fde
        struct.pack_into("<QQI", copy, header + 32, u_addr, len(cie) + len(fde), u_off)
        out.append((label, copy, phrase))
        assert fde_at  # (laid right after the CIE)
    return out


def main():
    args = sys.argv[1:]
    rejects = args[:1] == ["--rejects"]
    path = args[-1]
    data = open(path, "rb").read()
    if not rejects:
        found = problems(data)
        for p in found:
            print(f"FAIL {p}")
        print(f"{len(CHECKS) if not found else 0} passed, {1 if found else 0} failed")
        return 1 if found else 0
    failed = 0
    for what, copy, phrase in altered_copies(data):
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
    total = len(altered_copies(data))
    print(f"{total - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

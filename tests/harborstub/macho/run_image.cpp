// Runs the macOS image of harborstub here, doing for this one image what the
// macOS loader does: take the slice for this CPU from a universal file
// (x86-64 here, arm64 when built for aarch64 Linux and run under qemu),
// reserve __PAGEZERO, map the segments at a slide, apply the rebase opcodes,
// bind every import (lazy ones too, at once) to stand-ins of our own, set
// each segment's protection, and call the LC_MAIN entry on a fresh stack with
// argc, argv, envp and the apple strings, through a trampoline that checks
// the callee-saved registers come back intact. Both systems call these
// functions the same way (System V on x86-64, AAPCS64 on arm64), so the
// image's code runs as it is.
//
// The stand-ins: dlopen resolves "@rpath/" through the image's own LC_RPATH
// list, in order, with @executable_path the image's directory, and loads the
// first candidate that is a regular file and loads, skipping the others, as
// macOS's loader does, with this system's dlopen; the clock plays a script
// of call durations; the timebase query answers what the test says.
//
// Whatever this does not handle (chained fixups, weak binds, initializers,
// thread-local sections, any import but the four from libSystem, arm64e)
// is refused with a message, so a change in the linker's output cannot pass
// unnoticed.
//
// Usage: macho_run IMAGE [--slide HEX] [--durations T1,T2,...]
//                        [--timebase STATUS,NUMER,DENOM]
// Prints what happened, one fact a line; exits 0 when main returned, 2 when
// the image was refused.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void refuse(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::printf("refused: ");
  std::vprintf(format, args);
  std::printf("\n");
  va_end(args);
  std::fflush(stdout);
  std::exit(2);
}

template <typename T>
T at(const std::vector<uint8_t>& file, uint64_t offset) {
  if (offset + sizeof(T) > file.size()) refuse("a read at %#llx runs past the file", static_cast<unsigned long long>(offset));
  T v;
  std::memcpy(&v, file.data() + offset, sizeof v);
  return v;
}

struct Segment {
  std::string name;
  uint64_t vmaddr, vmsize, fileoff, filesize;
  uint32_t initprot;
};

struct Image {
  std::vector<uint8_t> file;
  std::vector<Segment> segments;
  std::vector<std::string> dylibs;  // ordinal i + 1
  std::vector<std::string> rpaths;
  uint32_t rebase_off = 0, rebase_size = 0, bind_off = 0, bind_size = 0;
  uint32_t lazy_off = 0, lazy_size = 0;
  uint64_t entryoff = 0;
  bool has_main = false;
  uint64_t label = 0;  // the REPL entry's address, unslid
};

#if defined(__aarch64__)
constexpr uint32_t kCpu = 0x0100000c;  // CPU_TYPE_ARM64
constexpr const char* kCpuName = "arm64";
#else
constexpr uint32_t kCpu = 0x01000007;  // CPU_TYPE_X86_64
constexpr const char* kCpuName = "x86-64";
#endif

constexpr uint32_t kSegment64 = 0x19, kDyldInfoOnly = 0x80000022, kLoadDylib = 0xc, kRpath = 0x8000001c,
                   kMain = 0x80000028, kSymtab = 0x2;
constexpr char kLabel[] = "__TF10harborstub9repl_mainFT_Si";

Image read_image(const char* path) {
  Image img;
  FILE* f = std::fopen(path, "rb");
  if (!f) refuse("cannot open %s", path);
  uint8_t chunk[65536];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) img.file.insert(img.file.end(), chunk, chunk + got);
  std::fclose(f);
  // A universal file: its slice for this CPU (the header is big-endian).
  if (img.file.size() >= 8 && __builtin_bswap32(at<uint32_t>(img.file, 0)) == 0xcafebabe) {
    const uint32_t count = __builtin_bswap32(at<uint32_t>(img.file, 4));
    std::vector<uint8_t> slice;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t entry = 8 + 20ull * i;
      const uint32_t cpu = __builtin_bswap32(at<uint32_t>(img.file, entry));
      const uint32_t subtype = __builtin_bswap32(at<uint32_t>(img.file, entry + 4)) & 0xffffff;
      const uint32_t offset = __builtin_bswap32(at<uint32_t>(img.file, entry + 8));
      const uint32_t size = __builtin_bswap32(at<uint32_t>(img.file, entry + 12));
      if (cpu != kCpu || (kCpu == 0x0100000c && subtype != 0)) continue;
      if (uint64_t{offset} + size > img.file.size()) refuse("the %s slice runs past the file", kCpuName);
      slice.assign(img.file.begin() + offset, img.file.begin() + offset + size);
      break;
    }
    if (slice.empty()) refuse("no plain %s slice in the universal file", kCpuName);
    img.file.swap(slice);
  }
  const auto& d = img.file;
  if (at<uint32_t>(d, 0) != 0xfeedfacf || at<uint32_t>(d, 4) != kCpu || at<uint32_t>(d, 12) != 2)
    refuse("not a %s Mach-O executable", kCpuName);
  if (kCpu == 0x0100000c && (at<uint32_t>(d, 8) & 0xffffff) != 0) refuse("arm64e: pointer authentication, not plain arm64");
  const uint32_t ncmds = at<uint32_t>(d, 16);
  uint64_t p = 32;
  for (uint32_t i = 0; i < ncmds; ++i) {
    const uint32_t cmd = at<uint32_t>(d, p), size = at<uint32_t>(d, p + 4);
    if (cmd == kSegment64) {
      Segment s;
      s.name.assign(reinterpret_cast<const char*>(&d[p + 8]), strnlen(reinterpret_cast<const char*>(&d[p + 8]), 16));
      s.vmaddr = at<uint64_t>(d, p + 24);
      s.vmsize = at<uint64_t>(d, p + 32);
      s.fileoff = at<uint64_t>(d, p + 40);
      s.filesize = at<uint64_t>(d, p + 48);
      s.initprot = at<uint32_t>(d, p + 60);
      const uint32_t nsects = at<uint32_t>(d, p + 64);
      for (uint32_t k = 0; k < nsects; ++k) {
        const uint64_t sect = p + 72 + 80 * k;
        const uint32_t type = at<uint32_t>(d, sect + 64) & 0xff;
        if (type == 0x9 || type == 0xa || type == 0x16) refuse("initializer or terminator section %.16s", &d[sect]);
        if (type >= 0x11 && type <= 0x15) refuse("thread-local section %.16s", &d[sect]);
      }
      img.segments.push_back(s);
    } else if (cmd == kDyldInfoOnly) {
      img.rebase_off = at<uint32_t>(d, p + 8);
      img.rebase_size = at<uint32_t>(d, p + 12);
      img.bind_off = at<uint32_t>(d, p + 16);
      img.bind_size = at<uint32_t>(d, p + 20);
      if (at<uint32_t>(d, p + 28) != 0) refuse("weak binds");
      img.lazy_off = at<uint32_t>(d, p + 32);
      img.lazy_size = at<uint32_t>(d, p + 36);
    } else if (cmd == kLoadDylib) {
      img.dylibs.emplace_back(reinterpret_cast<const char*>(&d[p + at<uint32_t>(d, p + 8)]));
    } else if (cmd == kRpath) {
      img.rpaths.emplace_back(reinterpret_cast<const char*>(&d[p + at<uint32_t>(d, p + 8)]));
    } else if (cmd == kMain) {
      img.entryoff = at<uint64_t>(d, p + 8);
      img.has_main = true;
    } else if (cmd == kSymtab) {
      const uint32_t symoff = at<uint32_t>(d, p + 8), nsyms = at<uint32_t>(d, p + 12), stroff = at<uint32_t>(d, p + 16);
      for (uint32_t k = 0; k < nsyms; ++k) {
        const uint64_t sym = symoff + 16ull * k;
        if (std::strcmp(reinterpret_cast<const char*>(&d[stroff + at<uint32_t>(d, sym)]), kLabel) == 0)
          img.label = at<uint64_t>(d, sym + 8);
      }
    } else if (cmd == 0x80000034) {
      refuse("chained fixups (LC_DYLD_CHAINED_FIXUPS)");
    } else if (cmd == 0x5) {
      refuse("LC_UNIXTHREAD: an entry this does not start");
    }
    p += size;
  }
  if (!img.has_main) refuse("no LC_MAIN");
  if (img.segments.empty() || img.segments[0].name != "__PAGEZERO") refuse("no __PAGEZERO first");
  if (img.segments.size() < 2 || img.segments[1].name != "__TEXT" || img.segments[1].fileoff != 0)
    refuse("__TEXT does not start the file");
  return img;
}

// ---- The stand-ins for libSystem ----

std::string image_dir;             // @executable_path
std::vector<std::string> rpaths;   // the image's LC_RPATH list
std::vector<uint64_t> durations;   // ticks of each call, in order; then 1
size_t clock_reads = 0;
uint64_t now = 1000;
int timebase_status = 0;
uint32_t timebase_numer = 1, timebase_denom = 1;
int timebase_queries = 0;

// A candidate of the run-path list, as macOS's loader takes one: a regular
// file that loads. Opened without blocking (a FIFO never answers).
void* load_candidate(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  void* handle = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) handle = ::dlopen(path.c_str(), RTLD_LAZY);
  close(fd);
  return handle;
}

void* stand_in_dlopen(const char* path, int mode) {
  std::printf("dlopen \"%s\" %d", path, mode);
  void* handle = nullptr;
  static const char kPrefix[] = "@rpath/";
  if (std::strncmp(path, kPrefix, sizeof kPrefix - 1) == 0) {
    for (const std::string& entry : rpaths) {
      std::string dir = entry;
      static const char kExe[] = "@executable_path";
      if (dir.compare(0, sizeof kExe - 1, kExe) == 0) dir = image_dir + dir.substr(sizeof kExe - 1);
      const std::string candidate = dir + "/" + (path + sizeof kPrefix - 1);
      handle = load_candidate(candidate);
      if (handle) {
        char real[PATH_MAX];
        std::printf(" -> %s", realpath(candidate.c_str(), real) ? real : candidate.c_str());
        break;
      }
    }
  }
  if (!handle) std::printf(" -> null");
  std::printf("\n");
  return handle;
}

struct Timebase {
  uint32_t numer, denom;
};

int stand_in_mach_timebase_info(Timebase* info) {
  ++timebase_queries;
  info->numer = timebase_numer;
  info->denom = timebase_denom;
  return timebase_status;
}

uint64_t stand_in_mach_absolute_time() {
  if (clock_reads == 200000) {
    std::printf("stopped: the settle loop did not end within %zu calls\n", clock_reads / 2);
    std::exit(3);
  }
  const size_t call = clock_reads / 2;
  if (clock_reads++ % 2 == 1) now += call < durations.size() ? durations[call] : 1;
  return now;
}

[[noreturn]] void stand_in_dyld_stub_binder() {
  std::printf("refused: dyld_stub_binder was reached: an import was left unbound\n");
  std::fflush(stdout);
  std::abort();
}

uint64_t stand_in(const Image& img, uint64_t ordinal, const std::string& name) {
  if (ordinal < 1 || ordinal > img.dylibs.size() || img.dylibs[ordinal - 1] != "/usr/lib/libSystem.B.dylib")
    refuse("an import of %s from library ordinal %llu, not libSystem", name.c_str(), static_cast<unsigned long long>(ordinal));
  if (name == "_dlopen") return reinterpret_cast<uint64_t>(&stand_in_dlopen);
  if (name == "_mach_timebase_info") return reinterpret_cast<uint64_t>(&stand_in_mach_timebase_info);
  if (name == "_mach_absolute_time") return reinterpret_cast<uint64_t>(&stand_in_mach_absolute_time);
  if (name == "dyld_stub_binder") return reinterpret_cast<uint64_t>(&stand_in_dyld_stub_binder);
  refuse("an import of %s, which this does not stand in for", name.c_str());
}

// ---- Loading ----

uint64_t uleb(const std::vector<uint8_t>& d, uint64_t& p, uint64_t end) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    if (p >= end) refuse("an opcode stream ends inside a number");
    const uint8_t b = d[p++];
    v |= uint64_t(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
}

int64_t sleb(const std::vector<uint8_t>& d, uint64_t& p, uint64_t end) {
  int64_t v = 0;
  int shift = 0;
  uint8_t b;
  do {
    if (p >= end) refuse("an opcode stream ends inside a number");
    b = d[p++];
    v |= int64_t(b & 0x7f) << shift;
    shift += 7;
  } while (b & 0x80);
  if (shift < 64 && (b & 0x40)) v |= -(int64_t(1) << shift);
  return v;
}

uint64_t* slot(const Image& img, uint64_t slide, uint64_t segment, uint64_t offset) {
  if (segment >= img.segments.size() || offset + 8 > img.segments[segment].vmsize)
    refuse("a fixup outside segment %llu", static_cast<unsigned long long>(segment));
  return reinterpret_cast<uint64_t*>(img.segments[segment].vmaddr + slide + offset);
}

int rebases = 0;

void rebase(const Image& img, uint64_t slide) {
  const auto& d = img.file;
  uint64_t p = img.rebase_off, end = p + img.rebase_size, segment = 0, offset = 0;
  auto one = [&] {
    *slot(img, slide, segment, offset) += slide;
    ++rebases;
  };
  while (p < end) {
    const uint8_t op = d[p] & 0xf0, imm = d[p] & 0x0f;
    ++p;
    switch (op) {
      case 0x00: return;
      case 0x10: if (imm != 1) refuse("a rebase of type %d", imm); break;
      case 0x20: segment = imm; offset = uleb(d, p, end); break;
      case 0x30: offset += uleb(d, p, end); break;
      case 0x40: offset += imm * 8ull; break;
      case 0x50: for (int i = 0; i < imm; ++i) one(), offset += 8; break;
      case 0x60: for (uint64_t n = uleb(d, p, end); n--;) one(), offset += 8; break;
      case 0x70: one(); offset += uleb(d, p, end) + 8; break;
      case 0x80: {
        const uint64_t n = uleb(d, p, end), skip = uleb(d, p, end);
        for (uint64_t i = 0; i < n; ++i) one(), offset += skip + 8;
        break;
      }
      default: refuse("rebase opcode %#x", op);
    }
  }
}

int binds = 0;

// Runs a bind opcode stream; a lazy one holds one bind an entry, each ended
// by DONE, and all of them are bound now.
void bind(const Image& img, uint64_t slide, uint32_t off, uint32_t size, bool lazy) {
  const auto& d = img.file;
  uint64_t p = off, end = p + size, segment = 0, offset = 0, ordinal = 0;
  int64_t addend = 0;
  std::string name;
  auto one = [&] {
    *slot(img, slide, segment, offset) = stand_in(img, ordinal, name) + static_cast<uint64_t>(addend);
    ++binds;
  };
  while (p < end) {
    const uint8_t op = d[p] & 0xf0, imm = d[p] & 0x0f;
    ++p;
    switch (op) {
      case 0x00: if (!lazy) return; break;
      case 0x10: ordinal = imm; break;
      case 0x20: ordinal = uleb(d, p, end); break;
      case 0x30: refuse("a bind to a special library ordinal");
      case 0x40:
        if (imm & 0x8) refuse("a non-weak definition bind");
        name.assign(reinterpret_cast<const char*>(&d[p]));
        p += name.size() + 1;
        break;
      case 0x50: if (imm != 1) refuse("a bind of type %d", imm); break;
      case 0x60: addend = sleb(d, p, end); break;
      case 0x70: segment = imm; offset = uleb(d, p, end); break;
      case 0x80: offset += uleb(d, p, end); break;
      case 0x90: one(); offset += 8; break;
      case 0xa0: one(); offset += uleb(d, p, end) + 8; break;
      case 0xb0: one(); offset += imm * 8ull + 8; break;
      case 0xc0: {
        const uint64_t n = uleb(d, p, end), skip = uleb(d, p, end);
        for (uint64_t i = 0; i < n; ++i) one(), offset += skip + 8;
        break;
      }
      default: refuse("bind opcode %#x", op);
    }
  }
}

// Maps `size` bytes at exactly `want`, or fails (null) where anything is
// mapped there already. Without MAP_FIXED_NOREPLACE (qemu 7.2's user mode
// refuses it), as a hint whose result is checked.
void* map_at(uint64_t want, uint64_t size, int prot, int flags) {
  void* const at = reinterpret_cast<void*>(want);
  void* got = mmap(at, size, prot, flags | MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED && errno == EINVAL) got = mmap(at, size, prot, flags | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (got == MAP_FAILED) return nullptr;
  if (got != at) {
    munmap(got, size);
    errno = EEXIST;
    return nullptr;
  }
  return got;
}

void reserve_pagezero(const Segment& zero, uint64_t slide) {
  // The least address this system maps: mmap_min_addr, and never below 64
  // KiB (qemu's user mode maps nothing there).
  uint64_t low = 0x10000;
  if (FILE* f = std::fopen("/proc/sys/vm/mmap_min_addr", "r")) {
    unsigned long long v;
    if (std::fscanf(f, "%llu", &v) == 1 && v > low) low = v;
    std::fclose(f);
  }
  const uint64_t from = zero.vmaddr + slide > low ? zero.vmaddr + slide : low, to = zero.vmaddr + slide + zero.vmsize;
  if (!map_at(from, to - from, PROT_NONE, MAP_NORESERVE)) {
    std::printf("pagezero not reserved: %s\n", std::strerror(errno));
  } else {
    std::printf("pagezero %#llx-%#llx\n", static_cast<unsigned long long>(from), static_cast<unsigned long long>(to));
  }
}

uint64_t page_size() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

void map_segments(const Image& img, uint64_t slide) {
  const uint64_t page = page_size();
  for (size_t i = 1; i < img.segments.size(); ++i) {
    const Segment& s = img.segments[i];
    const uint64_t size = (s.vmsize + page - 1) / page * page;
    // Exactly where the slide puts it, or nowhere: the slide is the test's.
    void* got = map_at(s.vmaddr + slide, size, PROT_READ | PROT_WRITE, 0);
    if (!got) refuse("cannot map %s at %#llx: %s", s.name.c_str(), static_cast<unsigned long long>(s.vmaddr + slide), std::strerror(errno));
    if (s.fileoff + s.filesize > img.file.size()) refuse("%s runs past the file", s.name.c_str());
    std::memcpy(got, img.file.data() + s.fileoff, s.filesize);
  }
}

void protect(const Image& img, uint64_t slide) {
  const uint64_t page = page_size();
  for (size_t i = 1; i < img.segments.size(); ++i) {
    const Segment& s = img.segments[i];
    // VM_PROT_READ, _WRITE and _EXECUTE are PROT_READ, _WRITE and _EXEC.
    char* const start = reinterpret_cast<char*>(s.vmaddr + slide);
    if (mprotect(start, (s.vmsize + page - 1) / page * page, static_cast<int>(s.initprot & 7)) != 0)
      refuse("cannot protect %s", s.name.c_str());
    // Code copied in is not yet what the instruction cache holds (on arm64).
    if (s.initprot & 4) __builtin___clear_cache(start, start + s.vmsize);
  }
}

// ---- Running ----

using Entry = int (*)(int, char**, char**, char**);
Entry entry;
char** entry_argv;
char** entry_apple;
int returned;
uint64_t clobbered;  // callee-saved registers the entry did not restore, a bit each
ucontext_t caller, callee;

}  // namespace

// Calls entry(argc, argv, envp, apple) with every callee-saved register set
// to a value of its own, and sets in *clobbered a bit for each that differs
// afterwards (the stack pointer too), restoring them all. Defined below.
extern "C" int checked_call(Entry entry, int argc, char** argv, char** envp, char** apple, uint64_t* clobbered);
extern "C" uint64_t checked_call_sp;
uint64_t checked_call_sp;

#if defined(__x86_64__)
// Bits: rbx, rbp, r12, r13, r14, r15, rsp.
constexpr const char* kSaved[] = {"rbx", "rbp", "r12", "r13", "r14", "r15", "rsp"};
__asm__(R"(
  .macro checked reg, value, bit
  xor %r11d, %r11d
  cmp $\value, %\reg
  setne %r11b
  shl $\bit, %r11
  or %r11, %r10
  .endm
  .text
  .globl checked_call
  .type checked_call, @function
checked_call:
  push %rbp
  push %rbx
  push %r12
  push %r13
  push %r14
  push %r15
  push %r9
  mov %rsp, checked_call_sp(%rip)
  mov %rdi, %rax
  mov %esi, %edi
  mov %rdx, %rsi
  mov %rcx, %rdx
  mov %r8, %rcx
  mov $0x1111, %rbx
  mov $0x2222, %rbp
  mov $0x1212, %r12
  mov $0x1313, %r13
  mov $0x1414, %r14
  mov $0x1515, %r15
  call *%rax
  xor %r10d, %r10d
  checked rbx, 0x1111, 0
  checked rbp, 0x2222, 1
  checked r12, 0x1212, 2
  checked r13, 0x1313, 3
  checked r14, 0x1414, 4
  checked r15, 0x1515, 5
  xor %r11d, %r11d
  cmp checked_call_sp(%rip), %rsp
  setne %r11b
  shl $6, %r11
  or %r11, %r10
  mov checked_call_sp(%rip), %rsp
  pop %r9
  mov %r10, (%r9)
  pop %r15
  pop %r14
  pop %r13
  pop %r12
  pop %rbx
  pop %rbp
  ret
  .size checked_call, .-checked_call
  .purgem checked
)");
#elif defined(__aarch64__)
// Bits: x19 to x29, d8 to d15, sp.
constexpr const char* kSaved[] = {"x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28",
                                  "x29", "d8",  "d9",  "d10", "d11", "d12", "d13", "d14", "d15", "sp"};
__asm__(R"(
  .macro set_d reg, value
  mov x9, #\value
  fmov \reg, x9
  .endm
  .macro checked_x reg, value, bit
  mov x9, #\value
  cmp \reg, x9
  cset x12, ne
  orr x11, x11, x12, lsl #\bit
  .endm
  .macro checked_d reg, value, bit
  fmov x13, \reg
  checked_x x13, \value, \bit
  .endm
  .text
  .globl checked_call
  .type checked_call, %function
checked_call:
  sub sp, sp, #176
  stp x29, x30, [sp, #0]
  stp x19, x20, [sp, #16]
  stp x21, x22, [sp, #32]
  stp x23, x24, [sp, #48]
  stp x25, x26, [sp, #64]
  stp x27, x28, [sp, #80]
  stp d8, d9, [sp, #96]
  stp d10, d11, [sp, #112]
  stp d12, d13, [sp, #128]
  stp d14, d15, [sp, #144]
  str x5, [sp, #160]
  mov x9, sp
  adrp x10, checked_call_sp
  str x9, [x10, :lo12:checked_call_sp]
  mov x16, x0
  mov w0, w1
  mov x1, x2
  mov x2, x3
  mov x3, x4
  mov x19, #0x1919
  mov x20, #0x2020
  mov x21, #0x2121
  mov x22, #0x2222
  mov x23, #0x2323
  mov x24, #0x2424
  mov x25, #0x2525
  mov x26, #0x2626
  mov x27, #0x2727
  mov x28, #0x2828
  mov x29, #0x2929
  set_d d8, 0x0808
  set_d d9, 0x0909
  set_d d10, 0x1010
  set_d d11, 0x1111
  set_d d12, 0x1212
  set_d d13, 0x1313
  set_d d14, 0x1414
  set_d d15, 0x1515
  blr x16
  mov x11, #0
  checked_x x19, 0x1919, 0
  checked_x x20, 0x2020, 1
  checked_x x21, 0x2121, 2
  checked_x x22, 0x2222, 3
  checked_x x23, 0x2323, 4
  checked_x x24, 0x2424, 5
  checked_x x25, 0x2525, 6
  checked_x x26, 0x2626, 7
  checked_x x27, 0x2727, 8
  checked_x x28, 0x2828, 9
  checked_x x29, 0x2929, 10
  checked_d d8, 0x0808, 11
  checked_d d9, 0x0909, 12
  checked_d d10, 0x1010, 13
  checked_d d11, 0x1111, 14
  checked_d d12, 0x1212, 15
  checked_d d13, 0x1313, 16
  checked_d d14, 0x1414, 17
  checked_d d15, 0x1515, 18
  adrp x10, checked_call_sp
  ldr x10, [x10, :lo12:checked_call_sp]
  mov x9, sp
  cmp x9, x10
  cset x12, ne
  orr x11, x11, x12, lsl #19
  mov sp, x10
  ldr x5, [sp, #160]
  str x11, [x5]
  ldp x29, x30, [sp, #0]
  ldp x19, x20, [sp, #16]
  ldp x21, x22, [sp, #32]
  ldp x23, x24, [sp, #48]
  ldp x25, x26, [sp, #64]
  ldp x27, x28, [sp, #80]
  ldp d8, d9, [sp, #96]
  ldp d10, d11, [sp, #112]
  ldp d12, d13, [sp, #128]
  ldp d14, d15, [sp, #144]
  add sp, sp, #176
  ret
  .size checked_call, .-checked_call
  .purgem set_d
  .purgem checked_x
  .purgem checked_d
)");
#endif

namespace {

void call_entry() { returned = checked_call(entry, 1, entry_argv, environ, entry_apple, &clobbered); }

}  // namespace

// A place for a debugger to stop once the image is mapped: its argument is
// the REPL entry's address.
extern "C" __attribute__((noinline)) void image_mapped(uint64_t label) { __asm__ volatile("" : : "r"(label)); }

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: macho_run IMAGE [--slide HEX] [--durations T1,T2,...] [--timebase S,N,D]\n");
    return 2;
  }
  uint64_t slide = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--slide") {
      slide = std::strtoull(argv[i + 1], nullptr, 16);
    } else if (opt == "--durations") {
      for (char* p = argv[i + 1]; *p;) {
        durations.push_back(std::strtoull(p, &p, 10));
        if (*p == ',') ++p;
      }
    } else if (opt == "--timebase") {
      if (std::sscanf(argv[i + 1], "%d,%u,%u", &timebase_status, &timebase_numer, &timebase_denom) != 3) return 2;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);

  char real[PATH_MAX];
  if (!realpath(argv[1], real)) refuse("cannot find %s", argv[1]);
  const Image img = read_image(real);
  image_dir = real;
  image_dir.erase(image_dir.rfind('/'));
  rpaths = img.rpaths;

  std::printf("slide %#llx\n", static_cast<unsigned long long>(slide));
  reserve_pagezero(img.segments[0], slide);
  map_segments(img, slide);
  rebase(img, slide);
  bind(img, slide, img.bind_off, img.bind_size, false);
  bind(img, slide, img.lazy_off, img.lazy_size, true);
  protect(img, slide);
  std::printf("rebases %d binds %d\n", rebases, binds);
  std::printf("label %#llx\n", static_cast<unsigned long long>(img.label + slide));
  image_mapped(img.label + slide);

  // Like the kernel and dyld: main(argc, argv, envp, apple) on a stack of its
  // own, 16-byte aligned.
  std::string path = real, apple0 = "executable_path=" + path;
  char* image_argv[] = {&path[0], nullptr};
  char* apple[] = {&apple0[0], nullptr};
  entry = reinterpret_cast<Entry>(img.segments[1].vmaddr + slide + img.entryoff);
  entry_argv = image_argv;
  entry_apple = apple;
  static std::vector<uint8_t> stack(1 << 20);
  getcontext(&callee);
  callee.uc_stack.ss_sp = stack.data();
  callee.uc_stack.ss_size = stack.size();
  callee.uc_link = &caller;
  makecontext(&callee, call_entry, 0);
  swapcontext(&caller, &callee);

  std::printf("timebase queries %d\n", timebase_queries);
  std::printf("clock reads %zu\n", clock_reads);
  std::printf("entry calls %zu\n", clock_reads / 2);
  std::printf("main returned %d\n", returned);
  if (!clobbered) {
    std::printf("registers intact\n");
  } else {
    std::printf("registers clobbered:");
    for (size_t i = 0; i < sizeof kSaved / sizeof *kSaved; ++i)
      if (clobbered >> i & 1) std::printf(" %s", kSaved[i]);
    std::printf("\n");
  }
  return 0;
}

// Runs the macOS image of harborstub here, doing for this one image what the
// macOS loader does: reserve __PAGEZERO, map the segments at a slide, apply
// the rebase opcodes, bind every import (lazy ones too, at once) to stand-ins
// of our own, set each segment's protection, and call the LC_MAIN entry on a
// fresh stack with argc, argv, envp and the apple strings. Both systems call
// these functions the System V way, so the image's code runs as it is.
//
// The stand-ins: dlopen resolves "@rpath/" through the image's own LC_RPATH
// list, in order, with @executable_path the image's directory, and opens the
// first file that exists with this system's dlopen; the clock plays a script
// of call durations; the timebase query answers what the test says.
//
// Whatever this does not handle (chained fixups, weak binds, initializers,
// thread-local sections, any import but the four from libSystem) is refused
// with a message, so a change in the linker's output cannot pass unnoticed.
//
// Usage: macho_run IMAGE [--slide HEX] [--durations T1,T2,...]
//                        [--timebase STATUS,NUMER,DENOM]
// Prints what happened, one fact a line; exits 0 when main returned, 2 when
// the image was refused.

#include <dlfcn.h>
#include <sys/mman.h>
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
  const auto& d = img.file;
  if (at<uint32_t>(d, 0) != 0xfeedfacf || at<uint32_t>(d, 4) != 0x01000007 || at<uint32_t>(d, 12) != 2)
    refuse("not an x86-64 Mach-O executable");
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
      if (access(candidate.c_str(), F_OK) != 0) continue;
      handle = ::dlopen(candidate.c_str(), RTLD_LAZY);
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

void reserve_pagezero(const Segment& zero, uint64_t slide) {
  uint64_t low = 0x10000;  // the least address this system maps, as a rule
  if (FILE* f = std::fopen("/proc/sys/vm/mmap_min_addr", "r")) {
    unsigned long long v;
    if (std::fscanf(f, "%llu", &v) == 1) low = v;
    std::fclose(f);
  }
  const uint64_t from = zero.vmaddr + slide > low ? zero.vmaddr + slide : low, to = zero.vmaddr + slide + zero.vmsize;
  void* got = mmap(reinterpret_cast<void*>(from), to - from, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED) {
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
    void* want = reinterpret_cast<void*>(s.vmaddr + slide);
    void* got = mmap(want, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != want) refuse("cannot map %s at %p: %s", s.name.c_str(), want, std::strerror(errno));
    if (s.fileoff + s.filesize > img.file.size()) refuse("%s runs past the file", s.name.c_str());
    std::memcpy(got, img.file.data() + s.fileoff, s.filesize);
  }
}

void protect(const Image& img, uint64_t slide) {
  const uint64_t page = page_size();
  for (size_t i = 1; i < img.segments.size(); ++i) {
    const Segment& s = img.segments[i];
    // VM_PROT_READ, _WRITE and _EXECUTE are PROT_READ, _WRITE and _EXEC.
    if (mprotect(reinterpret_cast<void*>(s.vmaddr + slide), (s.vmsize + page - 1) / page * page, static_cast<int>(s.initprot & 7)) != 0)
      refuse("cannot protect %s", s.name.c_str());
  }
}

// ---- Running ----

using Entry = int (*)(int, char**, char**, char**);
Entry entry;
char** entry_argv;
char** entry_apple;
int returned;
ucontext_t caller, callee;

void call_entry() { returned = entry(1, entry_argv, environ, entry_apple); }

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
  return 0;
}

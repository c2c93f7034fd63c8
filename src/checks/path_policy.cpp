#include "checks/path_policy.h"

#include <libgen.h>

#include <bitset>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/fail.h"
#include "sizes.h"

namespace {

// What realpath gave for a text earlier in this run.  Each step checks up to
// four names against one app directory, and the directory parts of those
// names are usually the same text as each other and as the parent; without
// this, every check would resolve the same directories again, one readlink
// per component each time.  A run lasts milliseconds and checks its names
// together, so an answer stays good for the run.  Failures are not kept:
// they end the run.
struct Resolved {
  std::string text;
  std::string resolved;
};
struct ResolvedCache {
  static constexpr std::size_t kMax = 8;
  Resolved entries[kMax];
  std::size_t count = 0;
};

// Made on first use, so that a run which checks no name pays nothing for it,
// neither at start nor at exit.
ResolvedCache& resolved_cache() {
  static ResolvedCache cache;
  return cache;
}

void remember(const char* text, const char* resolved) {
  ResolvedCache& cache = resolved_cache();
  for (std::size_t i = 0; i < cache.count; ++i) {
    if (cache.entries[i].text == text) return;
  }
  if (cache.count == ResolvedCache::kMax) return;
  cache.entries[cache.count++] = {text, resolved};
}

// realpath of `path` into `out` (PATH_MAX bytes), or null with errno set.
const char* resolve(const char* path, char* out) {
  const ResolvedCache& cache = resolved_cache();
  for (std::size_t i = 0; i < cache.count; ++i) {
    if (cache.entries[i].text == path) {
      std::memcpy(out, cache.entries[i].resolved.c_str(), cache.entries[i].resolved.size() + 1);
      return out;
    }
  }
  if (realpath(path, out) == nullptr) return nullptr;
  remember(path, out);
  // A resolved path resolves to itself: prepare passes the app directory it
  // resolved as the parent, and later steps the recorded one.
  remember(out, out);
  return out;
}

// ------------------------------------------------------------ name patterns
//
// The patterns are POSIX extended regular expressions, matched in the POSIX
// locale (a character is a byte; ranges are byte ranges; case matters) the
// way regexec matches them without REG_NEWLINE: anywhere in the name, with
// ^ only at its start and $ only at its end.  The C library's regcomp cost
// prepare about half a millisecond and some thirty freshly touched pages
// for the three patterns, in a step that takes a few milliseconds, so they
// are compiled here instead, into a small program run as a Thompson
// machine: time linear in the name, whatever the pattern.
//
// What is read: ordinary bytes, "." (any byte), "\" before one of
// .[]()*+?{}|^$\ (that byte itself), bracket expressions with ranges and
// "^" negation, "^" and "$" anchors, groups with "|" alternatives, and the
// repetitions *, + and ?.  Anything else (intervals, character classes
// and other bracket forms, back-references, empty alternatives, a
// repetition with nothing to repeat, an unbalanced parenthesis) is a bad
// pattern: the policy's own patterns need none of it, and refusing is safer
// than guessing.

using ByteSet = std::bitset<256>;

struct Node {
  enum Kind { bytes, line_start, line_end, sequence, alternatives, star, plus, optional } kind;
  ByteSet set;              // `bytes`: the bytes it takes
  std::vector<Node> parts;  // `sequence` and `alternatives`: in order; repetitions: one
};

struct Parser {
  std::string_view p;
  std::size_t i = 0;
  bool at_end() const { return i == p.size(); }
  char peek() const { return p[i]; }
};

bool parse_alternatives(Parser& in, Node& out);

constexpr std::string_view kSpecial = ".[]()*+?{}|^$\\";

// A bracket expression after its "[": the set of bytes it takes.
bool parse_bracket(Parser& in, ByteSet& set) {
  bool negate = false;
  if (!in.at_end() && in.peek() == '^') {
    negate = true;
    ++in.i;
  }
  bool first = true;
  for (;;) {
    if (in.at_end()) return false;
    const auto lo = static_cast<unsigned char>(in.p[in.i++]);
    if (lo == ']' && !first) break;
    first = false;
    if (lo == '[' && !in.at_end() && (in.peek() == ':' || in.peek() == '.' || in.peek() == '=')) return false;
    unsigned char hi = lo;
    if (in.i + 1 < in.p.size() && in.peek() == '-' && in.p[in.i + 1] != ']') {
      hi = static_cast<unsigned char>(in.p[in.i + 1]);
      in.i += 2;
      if (hi == '[' || hi < lo) return false;
    }
    for (unsigned c = lo; c <= hi; ++c) set.set(c);
  }
  if (negate) set.flip();
  set.reset(0);  // a name ends at its NUL
  return true;
}

bool parse_atom(Parser& in, Node& out) {
  const char c = in.p[in.i++];
  switch (c) {
    case '(':
      if (!parse_alternatives(in, out) || in.at_end() || in.peek() != ')') return false;
      ++in.i;
      return true;
    case '[':
      out.kind = Node::bytes;
      return parse_bracket(in, out.set);
    case '.':
      out.kind = Node::bytes;
      out.set.set();
      out.set.reset(0);
      return true;
    case '^':
      out.kind = Node::line_start;
      return true;
    case '$':
      out.kind = Node::line_end;
      return true;
    case '\\':
      if (in.at_end() || kSpecial.find(in.peek()) == std::string_view::npos) return false;
      out.kind = Node::bytes;
      out.set.set(static_cast<unsigned char>(in.p[in.i++]));
      return true;
    case ')':
    case ']':
    case '{':
    case '}':
    case '*':
    case '+':
    case '?':
    case '|':
      return false;
    default:
      out.kind = Node::bytes;
      out.set.set(static_cast<unsigned char>(c));
      return true;
  }
}

// One alternative: atoms, each with its repetitions.
bool parse_sequence(Parser& in, Node& out) {
  out.kind = Node::sequence;
  while (!in.at_end() && in.peek() != '|' && in.peek() != ')') {
    Node atom;
    if (!parse_atom(in, atom)) return false;
    while (!in.at_end() && (in.peek() == '*' || in.peek() == '+' || in.peek() == '?')) {
      const char r = in.p[in.i++];
      Node repeated;
      repeated.kind = r == '*' ? Node::star : r == '+' ? Node::plus : Node::optional;
      repeated.parts.push_back(std::move(atom));
      atom = std::move(repeated);
    }
    out.parts.push_back(std::move(atom));
  }
  return !out.parts.empty();
}

bool parse_alternatives(Parser& in, Node& out) {
  out.kind = Node::alternatives;
  for (;;) {
    Node alternative;
    if (!parse_sequence(in, alternative)) return false;
    out.parts.push_back(std::move(alternative));
    if (in.at_end() || in.peek() != '|') return true;
    ++in.i;
  }
}

// The machine's program.
struct Step {
  enum Op { take, fork, jump, at_start, at_end, match } op;
  std::size_t x = 0, y = 0;  // fork: both ways on; jump: where to
  ByteSet set;               // take: the bytes it takes
};
using Program = std::vector<Step>;

void emit(const Node& n, Program& prog) {
  const auto here = [&] { return prog.size(); };
  switch (n.kind) {
    case Node::bytes:
      prog.push_back({Step::take, 0, 0, n.set});
      return;
    case Node::line_start:
      prog.push_back({Step::at_start, 0, 0, {}});
      return;
    case Node::line_end:
      prog.push_back({Step::at_end, 0, 0, {}});
      return;
    case Node::sequence:
      for (const Node& part : n.parts) emit(part, prog);
      return;
    case Node::alternatives: {
      std::vector<std::size_t> jumps;
      for (std::size_t k = 0; k < n.parts.size(); ++k) {
        const bool last = k + 1 == n.parts.size();
        const std::size_t fork = here();
        if (!last) prog.push_back({Step::fork, fork + 1, 0, {}});
        emit(n.parts[k], prog);
        if (!last) {
          jumps.push_back(here());
          prog.push_back({Step::jump, 0, 0, {}});
          prog[fork].y = here();
        }
      }
      for (std::size_t j : jumps) prog[j].x = here();
      return;
    }
    case Node::star: {
      const std::size_t fork = here();
      prog.push_back({Step::fork, fork + 1, 0, {}});
      emit(n.parts[0], prog);
      prog.push_back({Step::jump, fork, 0, {}});
      prog[fork].y = here();
      return;
    }
    case Node::plus: {
      const std::size_t start = here();
      emit(n.parts[0], prog);
      prog.push_back({Step::fork, start, here() + 1, {}});
      return;
    }
    case Node::optional: {
      const std::size_t fork = here();
      prog.push_back({Step::fork, fork + 1, 0, {}});
      emit(n.parts[0], prog);
      prog[fork].y = here();
      return;
    }
  }
}

bool compile(std::string_view pattern, Program& prog) {
  Parser in{pattern};
  Node root;
  if (!parse_alternatives(in, root) || !in.at_end()) return false;
  prog.clear();
  emit(root, prog);
  prog.push_back({Step::match, 0, 0, {}});
  return true;
}

// Whether the program matches somewhere in `name`: every way through it is
// followed at once, one byte at a time, so no way is followed twice.
bool run(const Program& prog, std::string_view name) {
  std::vector<std::size_t> now, next;
  std::vector<std::size_t> seen(prog.size(), 0);
  std::size_t round = 0;
  bool matched = false;
  // Adds the thread at `pc`, standing before byte `pos`, following forks,
  // jumps and anchors to the steps that take a byte.
  const auto add = [&](auto& self, std::vector<std::size_t>& list, std::size_t pc, std::size_t pos) -> void {
    if (seen[pc] == round) return;
    seen[pc] = round;
    const Step& s = prog[pc];
    switch (s.op) {
      case Step::take:
        list.push_back(pc);
        return;
      case Step::fork:
        self(self, list, s.x, pos);
        self(self, list, s.y, pos);
        return;
      case Step::jump:
        self(self, list, s.x, pos);
        return;
      case Step::at_start:
        if (pos == 0) self(self, list, pc + 1, pos);
        return;
      case Step::at_end:
        if (pos == name.size()) self(self, list, pc + 1, pos);
        return;
      case Step::match:
        matched = true;
        return;
    }
  };
  ++round;
  add(add, now, 0, 0);
  for (std::size_t pos = 0; pos < name.size() && !matched; ++pos) {
    const auto byte = static_cast<unsigned char>(name[pos]);
    ++round;
    next.clear();
    for (std::size_t pc : now) {
      if (prog[pc].set.test(byte)) add(add, next, pc + 1, pos + 1);
    }
    add(add, next, 0, pos + 1);  // a match may also start after this byte
    now.swap(next);
  }
  return matched;
}

// Each pattern compiled once per process: a step matches up to four names,
// the fuzzer millions.  The policy has three patterns, so a handful of
// entries holds them all; another pattern is compiled for its match alone.
struct Compiled {
  std::string pattern;
  Program program;
};
struct CompiledCache {
  static constexpr std::size_t kMax = 4;
  Compiled entries[kMax];
  std::size_t count = 0;
};

CompiledCache& compiled_cache() {
  static CompiledCache cache;
  return cache;
}

}  // namespace

void validate_name(const char* path, const char* parent, const char* role_name,
                   const char* pattern) {
  if (path == nullptr || path[0] != '/') fail("refusing %s path: not absolute", role_name);

  // The base name and directory part are taken from fixed-size copies.  A
  // path that does not fit would be checked under a cut name while the moves
  // use the whole one, so it is refused before anything else looks at it.
  const std::size_t length = std::strlen(path);
  if (length >= kPathMax) fail("refusing %s path: too long", role_name);

  // basename and dirname may write into their argument: each gets a copy.
  char base_buf[kPathMax];
  std::memcpy(base_buf, path, length + 1);
  const char* base = basename(base_buf);

  char dir_buf[kPathMax];
  std::memcpy(dir_buf, path, length + 1);
  const char* dir = dirname(dir_buf);

  char resolved_dir[PATH_MAX];
  if (resolve(dir, resolved_dir) == nullptr)
    fail("cannot resolve %s directory %s: %s", role_name, dir, std::strerror(errno));

  char resolved_parent[PATH_MAX];
  if (resolve(parent, resolved_parent) == nullptr)
    fail("cannot resolve parent %s: %s", parent, std::strerror(errno));

  if (std::strcmp(resolved_dir, resolved_parent) != 0)
    fail("refusing %s path %s: outside the app directory %s", role_name, path, parent);

  switch (match_name(base, pattern)) {
    case NameMatch::match:
      return;
    case NameMatch::no_match:
      fail("refusing %s path %s: not this updater's %s name", role_name, base, role_name);
    case NameMatch::bad_pattern:
      fail("internal: bad pattern");
  }
}

NameMatch match_name(const char* base_name, const char* pattern) {
  CompiledCache& cache = compiled_cache();
  const Program* program = nullptr;
  for (std::size_t i = 0; i < cache.count && program == nullptr; ++i) {
    if (cache.entries[i].pattern == pattern) program = &cache.entries[i].program;
  }
  Program uncached;
  if (program == nullptr) {
    if (!compile(pattern, uncached)) return NameMatch::bad_pattern;
    if (cache.count < CompiledCache::kMax) {
      cache.entries[cache.count] = {pattern, std::move(uncached)};
      program = &cache.entries[cache.count++].program;
    } else {
      program = &uncached;
    }
  }
  // Without REG_NEWLINE's meaning: ^ and $ never match around a newline
  // inside the name, so "x\nOrvanta.app" cannot pass as the installed bundle.
  return run(*program, base_name) ? NameMatch::match : NameMatch::no_match;
}

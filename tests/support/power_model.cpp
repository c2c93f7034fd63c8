#include "support/power_model.h"

#include <fcntl.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The inode part of an object's name: the key of its entries' stream when it
// is a directory.
std::string inode_of(const std::string& object) { return object.substr(0, object.find('#')); }

std::string entries_stream(const std::string& dir) { return "entries " + dir; }
std::string object_stream(const std::string& object) { return "object " + object; }

// The stream a call belongs to; "" for a sync, which belongs to none.
std::string stream_of(const Op& op) {
  switch (op.kind) {
    case Op::Kind::create:
    case Op::Kind::rename:
    case Op::Kind::exchange:
    case Op::Kind::unlink:
      return entries_stream(op.dir);
    case Op::Kind::truncate:
    case Op::Kind::write:
    case Op::Kind::stamp:
      return object_stream(op.object);
    case Op::Kind::sync:
      return "";
  }
  return "";
}

void apply(Disk& d, const Op& op) {
  auto& entries = d.dirs[op.dir];
  auto missing = [&](const std::string& name) {
    return std::runtime_error("power model: no entry " + name + " for: " + op.text);
  };
  switch (op.kind) {
    case Op::Kind::create:
      entries[op.name] = op.object;
      d.files.try_emplace(op.object);
      break;
    case Op::Kind::truncate:
      d.files[op.object].clear();
      break;
    case Op::Kind::write: {
      std::string& content = d.files[op.object];
      const std::size_t end = static_cast<std::size_t>(op.offset) + op.data.size();
      if (content.size() < end) content.resize(end, '\0');
      content.replace(static_cast<std::size_t>(op.offset), op.data.size(), op.data);
      break;
    }
    case Op::Kind::rename: {
      if (op.name == op.to) break;
      auto it = entries.find(op.name);
      if (it == entries.end()) throw missing(op.name);
      entries[op.to] = it->second;
      entries.erase(op.name);
      break;
    }
    case Op::Kind::exchange: {
      auto a = entries.find(op.name);
      auto b = entries.find(op.to);
      if (a == entries.end()) throw missing(op.name);
      if (b == entries.end()) throw missing(op.to);
      std::swap(a->second, b->second);
      break;
    }
    case Op::Kind::unlink:
      entries.erase(op.name);
      break;
    case Op::Kind::stamp:
      ++d.stamps[op.object];
      break;
    case Op::Kind::sync:
      break;
  }
}

}  // namespace

Recording parse_effects(const Disk& start, const std::string& log) {
  Recording rec;
  rec.start = start;
  std::map<std::string, std::string> current;  // inode -> object now at it
  int created = 0;
  auto object_at = [&](const std::string& inode) {
    auto it = current.find(inode);
    return it == current.end() ? inode : it->second;
  };

  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      rec.marks.push_back({rec.ops.size(), line.substr(1)});
      continue;
    }
    const std::vector<std::string> f = split_tabs(line);
    auto need = [&](std::size_t n) {
      if (f.size() < n) throw std::runtime_error("power model: short effects line: " + line);
    };
    need(2);
    const std::string& cls = f[0];
    const long long result = std::stoll(f[1]);
    if (result < 0) continue;  // failed: changed nothing
    Op op{};
    op.text = line.size() > 160 ? line.substr(0, 160) + "..." : line;
    if (cls == "open") {
      need(7);
      const std::string& was = f[4];
      const std::string& now = f[5];
      const int flags = std::stoi(f[3]);
      if (was == "-") {
        op.kind = Op::Kind::create;
        op.dir = f[6];
        op.name = base_name(f[2]);
        op.object = now + "#" + std::to_string(++created);
        current[now] = op.object;
      } else if ((flags & O_TRUNC) != 0) {
        op.kind = Op::Kind::truncate;
        op.object = object_at(was);
      } else {
        continue;
      }
    } else if (cls == "write") {
      need(5);
      if (result == 0) continue;
      op.kind = Op::Kind::write;
      op.object = object_at(f[2]);
      op.offset = std::stoll(f[3]);
      op.data = unhex(f[4]);
    } else if (cls == "fsync" || cls == "dirsync") {
      need(4);
      if (f[3] == "1") continue;  // dropped: nothing reached the disk
      op.kind = Op::Kind::sync;
      op.object = object_at(f[2]);
    } else if (cls == "rename" || cls == "exchange") {
      need(7);
      if (f[4] != f[5])
        throw std::runtime_error("power model: a move between directories: " + line);
      op.kind = cls == "exchange" ? Op::Kind::exchange : Op::Kind::rename;
      op.dir = f[4];
      op.name = base_name(f[2]);
      op.to = base_name(f[3]);
    } else if (cls == "stamp") {
      need(4);
      op.kind = Op::Kind::stamp;
      op.object = object_at(f[3]);
    } else if (cls == "chmod") {
      // Modes are not modelled: every file the model lays out gets the one
      // mode the program gives its files.
      continue;
    } else if (cls == "unlink") {
      need(4);
      op.kind = Op::Kind::unlink;
      op.dir = f[3];
      op.name = base_name(f[2]);
    } else {
      throw std::runtime_error("power model: unknown call: " + line);
    }
    rec.ops.push_back(std::move(op));
  }
  return rec;
}

namespace {

// One odometer digit per stream whose later calls may be lost: how many of
// its calls reached the disk.
struct Digit {
  const std::vector<std::size_t>* calls;
  std::size_t low;
  std::size_t value;
};

// Steps the odometer; false once every combination has been seen.
bool advance(std::vector<Digit>& digits) {
  for (Digit& d : digits) {
    if (d.value < d.calls->size()) {
      ++d.value;
      return true;
    }
    d.value = d.low;
  }
  return false;
}

// Applies, in program order, the calls of `streams` that the digits keep
// (all calls of a stream without a digit: it is durable).
void apply_kept(Disk& d, const Recording& rec,
                const std::vector<std::pair<const std::vector<std::size_t>*, std::size_t>>& kept) {
  std::vector<std::size_t> calls;
  for (const auto& [list, n] : kept) calls.insert(calls.end(), list->begin(), list->begin() + n);
  std::sort(calls.begin(), calls.end());
  for (std::size_t i : calls) apply(d, rec.ops[i]);
}

}  // namespace

std::vector<Disk> disks_after(const Recording& rec, std::size_t k) {
  // Each stream's calls up to k, and how many of them a sync made durable.
  std::map<std::string, std::vector<std::size_t>> calls;
  std::map<std::string, std::size_t> durable;
  for (std::size_t i = 0; i < k; ++i) {
    const Op& op = rec.ops[i];
    if (op.kind != Op::Kind::sync) {
      calls[stream_of(op)].push_back(i);
      continue;
    }
    for (const std::string& s : {object_stream(op.object), entries_stream(inode_of(op.object))}) {
      auto it = calls.find(s);
      if (it != calls.end()) durable[s] = it->second.size();
    }
  }
  auto low_of = [&](const std::string& stream) {
    auto it = durable.find(stream);
    return it == durable.end() ? std::size_t{0} : it->second;
  };

  // The directories first; then, for each arrangement of names, the data
  // and times of the objects that some name leads to.  The content of a
  // file no name leads to cannot matter, and leaving it out keeps the
  // enumeration from multiplying by every old journal's lost writes.
  std::vector<Digit> entry_digits;
  std::vector<std::pair<const std::vector<std::size_t>*, std::size_t>> durable_entries;
  for (const auto& [stream, list] : calls) {
    if (stream.rfind("entries ", 0) != 0) continue;
    const std::size_t low = low_of(stream);
    if (low == list.size()) {
      durable_entries.push_back({&list, low});
    } else {
      entry_digits.push_back({&list, low, low});
    }
  }

  std::vector<Disk> disks;
  do {
    Disk names = rec.start;
    auto kept = durable_entries;
    for (const Digit& digit : entry_digits) kept.push_back({digit.calls, digit.value});
    apply_kept(names, rec, kept);

    std::set<std::string> named;
    for (const auto& [dir, entries] : names.dirs) {
      for (const auto& [name, object] : entries) named.insert(object);
    }
    std::vector<Digit> object_digits;
    std::vector<std::pair<const std::vector<std::size_t>*, std::size_t>> durable_objects;
    for (const auto& [stream, list] : calls) {
      if (stream.rfind("object ", 0) != 0) continue;
      if (named.count(stream.substr(sizeof "object " - 1)) == 0) continue;
      const std::size_t low = low_of(stream);
      if (low == list.size()) {
        durable_objects.push_back({&list, low});
      } else {
        object_digits.push_back({&list, low, low});
      }
    }
    do {
      Disk d = names;
      auto kept_objects = durable_objects;
      for (const Digit& digit : object_digits) kept_objects.push_back({digit.calls, digit.value});
      apply_kept(d, rec, kept_objects);
      disks.push_back(std::move(d));
    } while (advance(object_digits));
  } while (advance(entry_digits));
  return disks;
}

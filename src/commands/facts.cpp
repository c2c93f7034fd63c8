#include "commands/facts.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string_view>

#include "checks/path_policy.h"
#include "commands/build_fingerprint.h"
#include "journal/swap_record.h"
#include "platform/durable.h"

namespace {

constexpr const char* kSlotKeys[kSlots] = {key::kDest, key::kStaged, key::kBackup, key::kLeftover};
constexpr const Role* kSlotRoles[kSlots] = {&kDestRole, &kStagedRole, &kBackupRole, &kLeftoverRole};

// The app directory, opened once for the whole run.
std::optional<Refusal> open_app_dir(Facts& f, const char* parent) {
  char resolved[PATH_MAX];
  // Resolved (and kept) by the policy's checks of the names.
  if (resolve_once(parent, resolved) == nullptr) {
    return refusal("cannot resolve parent %s: %s", parent, std::strerror(errno));
  }
  if (app_dir_open(resolved, f.app) != 0) {
    return refusal("cannot open app directory %s: %s", parent, std::strerror(errno));
  }
  return std::nullopt;
}

// Each name's directory is the very directory opened: a symbolic link on
// the way that changed after the policy's resolve would otherwise move the
// run elsewhere.  The names of a journal usually share one directory text,
// which is looked at once.
std::optional<Refusal> in_app_dir(const Facts& f, Slot slot, const char* parent,
                                  std::string& checked_dir) {
  const char* path = f.at[slot].path;
  const std::string_view dir = dir_part(path);
  if (dir == checked_dir) return std::nullopt;
  if (!dir_part_is(path, f.app.id)) {
    return refusal("refusing %s path %s: outside the app directory %s", kSlotRoles[slot]->name,
                   path, parent);
  }
  checked_dir = dir;
  return std::nullopt;
}

void probe(const Facts& f, Seen& seen) {
  const bool inside = !seen.refused && !f.app_refused;
  if ((inside ? probe_at(f.app, seen.name.c_str(), seen.id) : probe_path(seen.path, seen.id)) ==
      0) {
    seen.probe_error = 0;
    seen.present_error = 0;
    return;
  }
  seen.probe_error = errno;
  // An entry that is not a directory is there all the same.  (By its name
  // alone no directory on the way can be missing: that answer only comes
  // from a whole path, which the presence test then asks again.)
  if (inside) {
    seen.present_error = seen.probe_error == ENOTDIR ? 0 : seen.probe_error;
  } else {
    seen.present_error = present_path(seen.path) == 0 ? 0 : errno;
  }
}

void read_values(const Facts& f, Seen& seen, bool birth) {
  seen.read = true;
  if (seen.probe_error != 0 || seen.refused || f.app_refused) return;
  if (birth) seen.birth = birth_text_at(f.app, seen.name.c_str());
  BundleValues values = values_at(f.app, seen.name.c_str(), seen.id);
  seen.identifier = std::move(values.identifier);
  seen.version = std::move(values.short_version);
}

}  // namespace

BundleValues values_at(const AppDir& app, const char* name, const DirIdentity& id) {
  // Read through the directory that was probed, opened again without
  // following a link and checked to be it, so that what a build says of
  // itself is said by that build.
  const int fd = open_bundle_at(app, name, id);
  if (fd < 0) return {};
  BundleValues values = bundle_values_at(fd);
  close(fd);
  return values;
}

const Seen& seen(const Facts& f, Slot slot) {
  if ((f.assumed_absent & (1u << slot)) == 0) return f.at[slot];
  // Nothing there, so nothing to read either.
  static Seen nothing[kSlots];
  nothing[slot].path = f.at[slot].path;
  nothing[slot].name = f.at[slot].name;
  nothing[slot].read = true;
  return nothing[slot];
}

void gather(Facts& f, const JournalTable& table, const char* journal_path, ReadMask reads) {
  f.table = &table;
  f.journal_path = journal_path;
  // Without a recorded app directory (a journal of an earlier version, or
  // edited), dest's own directory is the app directory.
  const char* parent = optional_value(table, key::kParent);
  std::string dest_dir;
  if (parent == nullptr) {
    const char* dest = optional_value(table, key::kDest);
    dest_dir = dir_part(dest != nullptr ? dest : ".");
    parent = dest_dir.c_str();
  }
  for (int slot = 0; slot < kSlots; ++slot) {
    Seen& s = f.at[slot];
    s.path = journal_text(table, kSlotKeys[slot]);
    if (s.path == nullptr) continue;
    s.refused = validate_name(s.path, parent, *kSlotRoles[slot]);
    if (!s.refused) s.name = entry_name(s.path);
  }
  f.app_refused = open_app_dir(f, parent);
  std::string checked_dir;
  for (int slot = 0; slot < kSlots; ++slot) {
    Seen& s = f.at[slot];
    if (!recorded(s)) continue;
    if (!s.refused && !f.app_refused)
      s.refused = in_app_dir(f, static_cast<Slot>(slot), parent, checked_dir);
    probe(f, s);
    if ((reads & read_of(static_cast<Slot>(slot))) != 0) {
      read_values(f, s, (reads & kReadBirths) != 0);
    }
  }
}

std::optional<Refusal> names_refused(const Facts& f, unsigned required) {
  for (int slot = 0; slot < kSlots; ++slot) {
    const Seen& s = f.at[slot];
    if (s.path == nullptr || ((required & (1u << slot)) == 0 && *s.path == '\0')) continue;
    if (s.refused) return s.refused;
    // Every name holds its own build: a journal that records one name for
    // two of them (edited; prepare never writes one) would have a step or
    // recover take one build for the other.
    for (int earlier = 0; earlier < slot; ++earlier) {
      if (recorded(f.at[earlier]) && !f.at[earlier].refused && f.at[earlier].name == s.name) {
        return refusal("refusing %s path %s: the journal records it as the %s path too",
                       kSlotRoles[slot]->name, s.path, kSlotRoles[earlier]->name);
      }
    }
  }
  return f.app_refused;
}
